#include "audio/ApeMusic.h"
#include "audio/Mp3Music.h"
#include "audio/MusicFactory.h"
#include "audio/OggMusic.h"
#include "audio/TagPicture.h"
#include "audio/NameRule.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(MusicFactory, CodesOutsideTheTableMakeNothing)
{
    for (int type : {MUSIC_TYPE_NONE, 29, -1, 1000}) {
        MUSIC_STRUCT rec;
        rec.strPath = "/nowhere/x.wav";
        rec.nType = type;
        rec.strName = "kept";
        rec.format.llLengthMs = 5;
        EXPECT_FALSE(CMusicFactory().GetMusicInfo(rec)) << type;
        EXPECT_EQ(rec.strName, "kept");
        EXPECT_EQ(rec.format.llLengthMs, 5);
        EXPECT_FALSE(CMusicFactory().SetMusicTag(rec)) << type;
        CMusic* out = reinterpret_cast<CMusic*>(&rec);  // must be overwritten with nothing
        InitSrcMusic(rec, &out);
        EXPECT_EQ(out, nullptr) << type;
        EXPECT_EQ(CreateWriterMusic(rec), nullptr) << type;
        EXPECT_FALSE(HasReaderForType(type) || HasWriterForType(type) || HasTagWriterForType(type));
    }
}

TEST(MusicFactory, ReadingAgainResetsTheRangeAndKeepsPathAndType)
{
    CReportCatcher ui;
    CTempDir tmp;
    std::string path = tmp.File("Some Song.wav");
    ASSERT_EQ(RunCommand("ffmpeg -v error -f lavfi -i sine=d=0.8 -c:a pcm_s16le " + ShellQuote(path)), 0);
    MUSIC_STRUCT rec;
    rec.strPath = path;
    rec.nType = TYPE_WAV;
    ASSERT_TRUE(CMusicFactory().GetMusicInfo(rec));
    EXPECT_EQ(rec.format.llLengthMs, 800);
    EXPECT_EQ(rec.strName, "Some Song");  // no tag: the file title

    // A trimmed item with a CUE track's tags.
    rec.format.llStartMs = 300;
    rec.format.llConvertMs = 200;
    rec.tag.strTitle = "Track";
    rec.strName = "Track";
    ASSERT_TRUE(CMusicFactory().GetMusicInfo(rec));
    EXPECT_EQ(rec.format.llStartMs, 0);
    EXPECT_EQ(rec.format.llConvertMs, 800);
    EXPECT_EQ(rec.tag.strTitle, "");  // the file's own (empty) tag replaces it
    EXPECT_EQ(rec.strName, "Some Song");
    EXPECT_EQ(rec.strPath, path);
    EXPECT_EQ(rec.nType, TYPE_WAV);

    // The wav row serves all four roles; its tag writer leaves the file alone.
    std::string before = ReadFileBytes(path);
    rec.tag.strArtist = "A";
    EXPECT_TRUE(CMusicFactory().SetMusicTag(rec));
    EXPECT_EQ(ReadFileBytes(path), before);
    CMusic* reader = nullptr;
    InitSrcMusic(rec, &reader);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->m_music.tag.strArtist, "A");  // a copy of the whole record
    delete reader;
    CMusic* writer = CreateWriterMusic(rec);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->m_music.strPath, path);
    delete writer;

    // A failed read leaves the record as it was.
    std::remove(path.c_str());
    MUSIC_STRUCT copy = rec;
    copy.format.llStartMs = 300;
    EXPECT_FALSE(CMusicFactory().GetMusicInfo(copy));
    EXPECT_EQ(copy.format.llStartMs, 300);
    EXPECT_EQ(copy.tag.strArtist, "A");
    EXPECT_EQ(ui.Texts().size(), 1u);
}

// A job shorter than one encoder frame still gives every target a file that reads back
// (by our own readers, as the length check does, and by ffprobe) at about its length.
TEST(MusicFactory, EveryWriterMakesAReadableFileOfATenMillisecondSource)
{
    CReportCatcher ui;
    CTempDir tmp;
    SetDefaultMp3EncConfig();
    SetDefaultOggEncConfig();
    SetDefaultApeEncConfig();
    for (int rate : {44100, 22050}) {
        std::string wav = tmp.File("short" + std::to_string(rate) + ".wav");
        const std::string make = "ffmpeg -v error -f lavfi -i sine=d=0.01:r=" + std::to_string(rate) + " -ac 2 ";
        ASSERT_EQ(RunCommand(make + ShellQuote(wav)), 0);
        MUSIC_STRUCT src;
        ASSERT_TRUE(ReadRecord(wav, src));
        ASSERT_EQ(src.format.llLengthMs, 10);
        for (int type : {TYPE_WAV, TYPE_MP3, TYPE_WMA, TYPE_OGG, TYPE_APE, TYPE_M2A, TYPE_MP2}) {
            std::string out = tmp.File("out" + std::to_string(rate) + "." + MusicExtensions[type]);
            SCOPED_TRACE(out);
            ui.Clear();
            MUSIC_STRUCT back;
            EXPECT_TRUE(ConvertThroughFactory(src, out, type, 64) && ReadRecord(out, back));
            EXPECT_EQ(ui.Texts(), std::vector<std::string>{});
            EXPECT_GT(back.format.llLengthMs, 0);
            EXPECT_LT(back.format.llLengthMs, 300);
            EXPECT_NE(ProbeAudio(out, "-show_entries stream=codec_name -of csv=p=0"), "");
        }
    }
}

// Every tag writer with a picture stores it (a cover larger than the 16-bit fields most
// tags are made of, as real covers are), reads it back into a file of its own, and
// removes it for a record without one. mutagen sees the picture we wrote.
TEST(MusicFactory, CoverPicturesGoInAndOutOfEveryPictureTag)
{
    CReportCatcher ui;
    CTempDir tmp;
    // The engine never decodes the picture: JPEG-looking bytes do.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200000, 'j');
    WriteFileBytes(tmp.File("cover.jpg"), jpeg);
    const struct {
        const char* ext;
        const char* codec;
        int type;
    } formats[] = {
        {"mp3", "libmp3lame", TYPE_MP3},
        {"m4a", "aac", TYPE_M4A},
        {"wma", "wmav2", TYPE_WMA},
        {"ogg", "libvorbis", TYPE_OGG},
    };
    // The bytes of the picture data each format keeps, as mutagen reads them.
    const char* kPictureSize = R"(import sys, base64, mutagen
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
t = f.tags
if 'APIC:' in t: print(len(t['APIC:'].data))
elif 'covr' in t: print(len(bytes(t['covr'][0])))
elif 'WM/Picture' in t:
    v = t['WM/Picture'][0].value
    print(int.from_bytes(v[1:5], 'little'))
else: print(len(Picture(base64.b64decode(t['metadata_block_picture'][0])).data))
)";
    for (const auto& f : formats) {
        SCOPED_TRACE(f.ext);
        const std::string path = tmp.File(std::string("song.") + f.ext);
        ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i sine=d=0.3 -c:a " + std::string(f.codec) +
                             " -metadata title=Song " + ShellQuote(path)),
                  0);
        EXPECT_EQ(MaxPictureSizeForType(f.type), MAX_TAG_PICTURE_BYTES);
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(path, rec));
        EXPECT_FALSE(rec.tag.bHasPic);
        rec.tag.bHasPic = true;
        rec.tag.strPicFile = tmp.File("cover.jpg");
        rec.tag.nPicOffset = 0;
        rec.tag.nPicSize = static_cast<std::int32_t>(jpeg.size());
        ASSERT_TRUE(CMusicFactory().SetMusicTag(rec));

        MUSIC_STRUCT back;
        ASSERT_TRUE(ReadRecord(path, back));
        ASSERT_TRUE(back.tag.bHasPic);
        EXPECT_EQ(ReadFileBytes(back.tag.strPicFile).substr(back.tag.nPicOffset, back.tag.nPicSize), jpeg);
        EXPECT_EQ(back.tag.strTitle, "Song");
        EXPECT_EQ(RunPythonScript(kPictureSize, ShellQuote(path)), std::to_string(jpeg.size()) + "\n");

        back.tag.bHasPic = false;
        back.tag.strPicFile.clear();
        ASSERT_TRUE(CMusicFactory().SetMusicTag(back));
        ASSERT_TRUE(ReadRecord(path, back));
        EXPECT_FALSE(back.tag.bHasPic);
        EXPECT_EQ(back.tag.strTitle, "Song");
    }
    EXPECT_EQ(MaxPictureSizeForType(TYPE_FLAC), 0u);
    EXPECT_EQ(MaxPictureSizeForType(TYPE_WMV), 0u);
}
