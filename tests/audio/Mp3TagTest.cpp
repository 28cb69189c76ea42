// ID3 tags: written by us and read by mutagen and ffprobe, written by mutagen and read
// by us, the genre table, picture files, and damaged tags.
#include "audio/Id3Tag.h"
#include "audio/Mp3Music.h"
#include "audio/MusicFactory.h"
#include "audio/TempFiles.h"
#include "tests/audio/Mp3TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <zlib.h>

using namespace mp3test;

namespace {

// Every frame mutagen sees, as stored, one "ID=encoding|text" or "APIC=mime|type|hex" per line.
const char* kDumpScript = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
print("version=%d.%d" % t.version[:2])
for k in sorted(t.keys()):
    f = t[k]
    if f.FrameID == "APIC":
        print("APIC=%s|%d|%s" % (f.mime, f.type, f.data.hex()))
    elif hasattr(f, "text"):
        print("%s=%d|%s" % (f.FrameID, f.encoding, "/".join(str(x) for x in f.text)))
    else:
        print(f.FrameID)
)PY";

// Returns the version line first and then one line per frame in key order, so a caller can check
// single frames with HasLine or count the lines to prove that nothing else was stored.
std::vector<std::string> MutagenFrames(const std::string& mp3)
{
    return TextLines(RunPythonScript(kDumpScript, ShellQuote(mp3)));
}

// The added "=" matches only frames the dump prints with a value. A frame without text, apart from
// APIC, is printed as its bare id and is not found here.
bool HasFrame(const std::vector<std::string>& lines, const std::string& id) { return HasLineStarting(lines, id + "="); }

// A small real picture made by ffmpeg ("png" or "jpg").
std::string Picture(const std::string& ext)
{
    // The directory is local to this call, so the bytes are returned and not a path into it.
    CTempDir dir;
    std::string path = dir.File("p." + ext);
    RunCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=8x8 -frames:v 1 " + ShellQuote(path));
    return ReadFileBytes(path);
}
const std::string& Png()
{
    // A function-local static runs ffmpeg once per process, so each test compares against the same
    // bytes.
    static const std::string png = Picture("png");
    return png;
}
const std::string& Jpeg()
{
    static const std::string jpeg = Picture("jpg");
    return jpeg;
}

std::string UntaggedMp3(const CTempDir& dir, const std::string& name)
{
    // Only the path is kept between calls. The WAV itself lies in the directory of whichever
    // caller made it.
    static std::string wav;
    // When the directory that held the WAV is gone, the WAV is made again in the present caller's
    // directory. An empty path, which MakeWav returns on failure, also leads to a new attempt.
    // WritingFollowsLinksAndReportsFailures depends on this, because it expects tagsrc.wav in its
    // own directory.
    if (wav.empty() || !std::filesystem::exists(wav))
        wav = MakeWav(dir, "tagsrc.wav", 0.5);
    return Lame(wav, dir.File(name), "-b 64");
}

MUSIC_TAG ReadTag(const std::string& path)
{
    // A fresh object is used for each read, so the result comes from the file and not from fields
    // left by an earlier write.
    CMp3Music m(path.c_str());
    m.GetMusicTag();
    return m.m_music.tag;
}

bool WriteTag(const std::string& path, const MUSIC_TAG& tag)
{
    CMp3Music m(path.c_str());
    // The whole tag is replaced without reading the file first. Fields left empty by the caller
    // therefore count as cleared, and a default MUSIC_TAG removes the tags.
    m.m_music.tag = tag;
    return m.SetMusicTag();
}

}  // namespace

TEST(Mp3Tag, GenreTableAndPictureTypes)
{
    // The comparison is exact, so the space at the end of "Christian Rock " is part of the
    // expected table entry. Changing it there breaks this test.
    struct {
        int number;
        const char* name;
    } genres[] = {{0, "Blues"}, {17, "Rock"}, {79, "Hard Rock"}, {80, "Folk"}, {141, "Christian Rock "},
                  {144, "Trash Metal"}, {147, "Synthpop"}};
    for (const auto& g : genres)
        EXPECT_STREQ(Id3GenreNames[g.number], g.name);

    CImageMimeType mt;
    // The lookup ignores case, as image/TIFF shows, and a type that is unknown or empty gives an
    // empty extension.
    struct {
        const char* mime;
        const char* ext;
    } exts[] = {{"image/jpeg", "jpg"}, {"image/x-icon", "ico"}, {"image/TIFF", "tif"}, {"image/png", "png"},
                {"text/plain", ""},    {"", ""}};
    for (const auto& e : exts)
        EXPECT_EQ(mt.GetExtension(e.mime), e.ext) << e.mime;
    // Only a dot in the last path component starts an extension. In "/a.b/noext" the dot belongs
    // to the directory, so the answer is "image/" with no subtype.
    struct {
        const char* file;
        const char* mime;
    } mimes[] = {{"cover.PNG", "image/png"}, {"/a/b.jpg", "image/jpeg"}, {"x.jpe", "image/jpeg"},
                 {"x.tif", "image/tiff"},    {"x.ico", "image/x-icon"}, {"/a.b/noext", "image/"}};
    for (const auto& m : mimes)
        EXPECT_EQ(mt.GetMimeType(m.file), m.mime) << m.file;
}

TEST(Mp3Tag, OurTagsReadBackByMutagenAndFfprobe)
{
    CTempDir dir;
    std::string mp3 = UntaggedMp3(dir, "a.mp3");
    std::string audio = ReadFileBytes(mp3);
    std::string cover = dir.File("cover.png");
    WriteFileBytes(cover, Png());

    MUSIC_TAG tag;
    tag.strTitle = "Привет, мир — 日本 𝄞";  // beyond Latin-1, one character outside the BMP
    tag.strArtist = "Ärtist Ünïcode";       // fits Latin-1
    tag.strAlbum = "Album";
    // Only the number before the slash is written: "7/12" becomes a TRCK of "7", and reading it
    // back gives "7" too.
    tag.strTrack = "7/12";
    tag.strYear = "2001";
    tag.strGenre = "Rock";
    tag.strPicFile = cover;
    tag.bHasPic = true;
    ASSERT_TRUE(WriteTag(mp3, tag));

    auto frames = MutagenFrames(mp3);
    EXPECT_TRUE(HasLine(frames, "version=2.3"));
    // The number before the bar is the stored text encoding. It is chosen per frame: the title
    // needs 1, while the artist on the next line fits 0 and stays there.
    EXPECT_TRUE(HasLine(frames, "TIT2=1|" + tag.strTitle));  // UTF-16
    EXPECT_TRUE(HasLine(frames, "TPE1=0|" + tag.strArtist)); // Latin-1
    EXPECT_TRUE(HasLine(frames, "TALB=0|Album"));
    EXPECT_TRUE(HasLine(frames, "TRCK=0|7"));
    EXPECT_TRUE(HasLine(frames, "TYER=0|2001"));
    EXPECT_TRUE(HasLine(frames, "TCON=0|Rock"));
    EXPECT_TRUE(HasLine(frames, "APIC=image/png|3|" + Hex(Png())));

    std::string probe;
    // ffprobe serves as a second, independent reader. It reports the year under the key "date".
    RunCommand("ffprobe -v error -show_entries format_tags=title,artist,album,track,date,genre -of "
               "default=noprint_wrappers=1 " + ShellQuote(mp3),
               &probe);
    for (const char* line : {"TAG:title=Привет, мир — 日本 𝄞", "TAG:artist=Ärtist Ünïcode", "TAG:album=Album",
                             "TAG:track=7", "TAG:date=2001", "TAG:genre=Rock"})
        EXPECT_NE(probe.find(line), std::string::npos) << line << "\n" << probe;

    // The audio between the tags is untouched, and we read back what we wrote.
    std::string tagged = ReadFileBytes(mp3);
    // This must hold before the offsets below are computed, since they are unsigned and would wrap
    // around in a shorter file. It also shows that there is a tag in front besides the 128 bytes
    // at the end.
    ASSERT_GT(tagged.size(), audio.size() + 128);
    EXPECT_EQ(tagged.compare(tagged.size() - 128, 3, "TAG"), 0);
    // The audio must end right where the 128-byte tag begins. With 4000 bytes of audio in a
    // 5000-byte file, the compared part starts at 5000 - 128 - 4000 = 872.
    EXPECT_EQ(tagged.substr(tagged.size() - 128 - audio.size(), audio.size()), audio);
    MUSIC_TAG back = ReadTag(mp3);
    EXPECT_EQ(back.strTitle, tag.strTitle);
    EXPECT_EQ(back.strArtist, tag.strArtist);
    EXPECT_EQ(back.strTrack, "7");
    EXPECT_EQ(back.strGenre, "Rock");
    ASSERT_TRUE(back.bHasPic);
    // Reading puts the embedded picture into a file of its own, and strPicFile now names that file
    // and not the cover used for writing.
    EXPECT_EQ(ReadFileBytes(back.strPicFile), Png());
    EXPECT_EQ(back.nPicSize, static_cast<int>(Png().size()));
}

TEST(Mp3Tag, MutagenTagsReadByUs)
{
    CTempDir dir;
    std::string jpeg = dir.File("in.jpg");
    WriteFileBytes(jpeg, Jpeg());
    // The frames use the four encodings 0 to 3 between them, and the genre is given as a number in
    // parentheses. The year is added as TDRC for both versions, and must be read as 1999 either
    // way.
    const char* script = R"PY(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TDRC, TCON, APIC, COMM
t = ID3()
t.add(TIT2(encoding=1, text="Ελληνικά τίτλος"))
t.add(TPE1(encoding=2, text="Исполнитель"))
t.add(TALB(encoding=3, text="Albüm 日本"))
t.add(TRCK(encoding=0, text="3/12"))
t.add(TDRC(encoding=0, text="1999"))
t.add(TCON(encoding=0, text="(17)"))
t.add(COMM(encoding=0, lang="eng", desc="", text="kept"))
t.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=open(sys.argv[2], "rb").read()))
t.save(sys.argv[1], v2_version=int(sys.argv[3]))
)PY";
    for (int version : {4, 3}) {
        SCOPED_TRACE(version);
        std::string mp3 = UntaggedMp3(dir, "m" + std::to_string(version) + ".mp3");
        // The arguments are the MP3, the picture and the major version, in the order the script
        // reads them from sys.argv.
        RunPythonScript(script, ShellQuote(mp3) + " " + ShellQuote(jpeg) + " " + std::to_string(version));

        MUSIC_STRUCT rec;
        rec.strPath = mp3;
        rec.nType = TYPE_MP3;
        // This goes through the factory, which picks the reader from nType, so nType and strPath
        // must be set first.
        ASSERT_TRUE(CMusicFactory().GetMusicInfo(rec));
        EXPECT_EQ(rec.tag.strTitle, "Ελληνικά τίτλος");
        EXPECT_EQ(rec.tag.strArtist, "Исполнитель");
        EXPECT_EQ(rec.tag.strAlbum, "Albüm 日本");
        EXPECT_EQ(rec.tag.strTrack, "3/12");
        EXPECT_EQ(rec.tag.strYear, "1999");
        EXPECT_EQ(rec.tag.strGenre, "Rock");
        ASSERT_TRUE(rec.tag.bHasPic);
        // This is a reference into the record, not a copy, so the last check of the loop uses the
        // path the record holds by then.
        const std::string& pic = rec.tag.strPicFile;
        std::filesystem::path p(pic);
        EXPECT_EQ(p.parent_path(), std::filesystem::temp_directory_path());
        EXPECT_EQ(p.filename().string().rfind("Converter", 0), 0u) << pic;
        EXPECT_EQ(p.extension(), ".jpg");
        struct stat st {};
        ASSERT_EQ(stat(pic.c_str(), &st), 0);
        // The extracted picture may be read and written by its owner only, although it lies in the
        // shared temporary directory.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(ReadFileBytes(pic), Jpeg());
        // The extracted file holds nothing but the picture, so the offset is 0 and the size is
        // that of the whole file.
        EXPECT_EQ(rec.tag.nPicOffset, 0);
        EXPECT_EQ(rec.tag.nPicSize, static_cast<int>(Jpeg().size()));

        // Writing one field back keeps the version and the frames we do not manage.
        rec.tag.strAlbum = "New";
        ASSERT_TRUE(CMusicFactory().SetMusicTag(rec));
        auto frames = MutagenFrames(mp3);
        EXPECT_TRUE(HasLine(frames, "version=2." + std::to_string(version)));
        // The new text fits Latin-1, so the frame is written with encoding 0 whatever encoding the
        // old album had.
        EXPECT_TRUE(HasLine(frames, "TALB=0|New"));
        EXPECT_TRUE(HasLine(frames, "COMM=0|kept"));
        EXPECT_TRUE(HasLine(frames, "TIT2=1|Ελληνικά τίτλος"));
        // The script stored "(17)", but the record holds the resolved name, and the name is what
        // gets written back.
        EXPECT_TRUE(HasLine(frames, "TCON=0|Rock"));

        // The clean-up has to come after SetMusicTag, because the picture is written from the file
        // that strPicFile names.
        RemoveEngineTempFiles();
        EXPECT_FALSE(std::filesystem::exists(pic));
    }
}

TEST(Mp3Tag, GenreNumbersBecomeNamesOnlyInsideTheTable)
{
    CTempDir dir;
    std::string mp3 = UntaggedMp3(dir, "g.mp3");
    // Only a number in parentheses that the table covers is replaced: 147 is, while 148 and 255
    // stay as they were stored. A bare "17" is plain text, and "(0)Blues" gives "Blues" without
    // the prefix.
    struct {
        const char* stored;
        const char* read;
    } cases[] = {{"(17)", "Rock"},   {"(147)", "Synthpop"}, {"(148)", "(148)"}, {"(255)", "(255)"},
                 {"(0)Blues", "Blues"}, {"Jazz", "Jazz"},   {"17", "17"},       {"(x)", "(x)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        MUSIC_TAG t;
        t.strTitle = "t";
        t.strGenre = c.stored;
        ASSERT_TRUE(WriteTag(mp3, t));
        EXPECT_EQ(ReadTag(mp3).strGenre, c.read);
    }
}

TEST(Mp3Tag, ClearedFieldsAndTrackNumbersLeaveNoOldFrames)
{
    CTempDir dir;
    // The option v1=2 makes mutagen add a version 1 tag even where none existed, so the old values
    // sit at both ends of the file before our write.
    const char* script = R"PY(
import sys
from mutagen.id3 import ID3, TIT2, TALB, TRCK, TYER, TCON
t = ID3()
t.add(TIT2(encoding=0, text="Old title"))
t.add(TALB(encoding=0, text="Old album"))
t.add(TRCK(encoding=0, text="5"))
t.add(TYER(encoding=0, text="1980"))
t.add(TCON(encoding=0, text="Pop"))
t.save(sys.argv[1], v2_version=3, v1=2)
)PY";
    struct Case {
        const char* track;
        // Zero, negative and non-numeric tracks give no frame, and " 09" loses its space and
        // leading zero. 300 does not fit the one-byte track of a version 1 tag, yet TRCK must
        // carry it in full.
        const char* written;  // "" = no TRCK frame
    } cases[] = {{"0", ""}, {"300", "300"}, {"abc", ""}, {"", ""}, {"7/12", "7"}, {" 09", "9"}, {"-3", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track);
        std::string mp3 = UntaggedMp3(dir, "c.mp3");
        RunPythonScript(script, ShellQuote(mp3));
        MUSIC_STRUCT rec;
        rec.strPath = mp3;
        rec.nType = TYPE_MP3;
        ASSERT_TRUE(CMusicFactory().GetMusicInfo(rec));
        ASSERT_EQ(rec.tag.strTrack, "05");  // the name rule pads the record's track
        rec.tag.strAlbum.clear();
        rec.tag.strYear.clear();
        rec.tag.strTrack = c.track;
        ASSERT_TRUE(CMusicFactory().SetMusicTag(rec));
        // mutagen merges the version 1 tag too, so a stale value there would show.
        auto frames = MutagenFrames(mp3);
        EXPECT_FALSE(HasFrame(frames, "TALB"));
        EXPECT_FALSE(HasFrame(frames, "TYER"));
        // The year is checked under a second id because mutagen can present a year taken from a
        // version 1 tag as TDRC.
        EXPECT_FALSE(HasFrame(frames, "TDRC"));
        EXPECT_TRUE(HasLine(frames, "TIT2=0|Old title"));
        if (*c.written) {
            EXPECT_TRUE(HasLine(frames, std::string("TRCK=0|") + c.written));
        } else {
            EXPECT_FALSE(HasFrame(frames, "TRCK"));
        }
        MUSIC_TAG back = ReadTag(mp3);
        EXPECT_EQ(back.strAlbum, "");
        // ReadTag does not go through the factory, so the track comes back unpadded: "7/12" was
        // written as "7" and is read as "7", not "07".
        EXPECT_EQ(back.strTrack, c.written);
    }
}

TEST(Mp3Tag, APictureAloneIsWrittenAndAnEmptyRecordRemovesTheTags)
{
    CTempDir dir;
    std::string mp3 = UntaggedMp3(dir, "p.mp3");
    const std::string untagged = ReadFileBytes(mp3);
    std::string cover = dir.File("c.jpg");
    WriteFileBytes(cover, Jpeg());

    MUSIC_TAG onlyPicture;
    onlyPicture.bHasPic = true;
    onlyPicture.strPicFile = cover;
    ASSERT_TRUE(WriteTag(mp3, onlyPicture));
    auto frames = MutagenFrames(mp3);
    EXPECT_TRUE(HasLine(frames, "APIC=image/jpeg|3|" + Hex(Jpeg())));
    // A count of two proves that empty text fields produce no frames.
    EXPECT_EQ(frames.size(), 2u);  // the version line and the picture

    ASSERT_TRUE(WriteTag(mp3, MUSIC_TAG{}));
    // Removal must restore the file byte for byte, with no padding or version 1 tag left behind.
    EXPECT_EQ(ReadFileBytes(mp3), untagged);

    // A picture inside a larger file (as an MP4 record carries it) is cut out of it.
    std::string container = dir.File("holder.m4a");
    // The picture starts at byte 100 and is followed by 30 other bytes, so a wrong offset or size
    // would change the APIC data. The expected type is image/png although the file is called
    // holder.m4a, so it cannot come from the name.
    WriteFileBytes(container, std::string(100, 'm') + Png() + std::string(30, 'z'));
    MUSIC_TAG inside;
    inside.bHasPic = true;
    inside.strPicFile = container;
    inside.nPicOffset = 100;
    inside.nPicSize = static_cast<int>(Png().size());
    ASSERT_TRUE(WriteTag(mp3, inside));
    EXPECT_TRUE(HasLine(MutagenFrames(mp3), "APIC=image/png|3|" + Hex(Png())));
}

TEST(Mp3Tag, HostilePictureTypeNeverShapesTheFileName)
{
    CTempDir dir;
    std::string mp3 = UntaggedMp3(dir, "h.mp3");
    std::string data = dir.File("d.bin");
    WriteFileBytes(data, Png());
    // Path parts, a missing subtype and an overlong one must each give a file with no extension,
    // directly in the temporary directory. The picture data is still extracted in full.
    for (const char* mime : {"image/../../x", "image/", "image/png/../../y", "image/toolongext"}) {
        SCOPED_TRACE(mime);
        RunPythonScript("import sys\nfrom mutagen.id3 import ID3, APIC\nt = ID3()\n"
                  "t.add(APIC(encoding=0, mime=sys.argv[2], type=3, desc='', data=open(sys.argv[3],'rb').read()))\n"
                  "t.save(sys.argv[1])\n",
                  ShellQuote(mp3) + " " + ShellQuote(mime) + " " + ShellQuote(data));
        MUSIC_TAG t = ReadTag(mp3);
        ASSERT_TRUE(t.bHasPic);
        std::filesystem::path p(t.strPicFile);
        EXPECT_EQ(p.parent_path(), std::filesystem::temp_directory_path());
        EXPECT_EQ(p.extension(), "");
        EXPECT_EQ(ReadFileBytes(t.strPicFile), Png());
    }
    RemoveEngineTempFiles();
}

namespace {

// Spreads the low 28 bits over four bytes of 7 bits each, keeping each top bit clear; higher bits
// are dropped. For example, 300 = 2 * 128 + 44 becomes 00 00 02 2C.
std::string Syncsafe(std::uint32_t v)
{
    return {static_cast<char>(v >> 21 & 0x7F), static_cast<char>(v >> 14 & 0x7F), static_cast<char>(v >> 7 & 0x7F),
            static_cast<char>(v & 0x7F)};
}

// Plain big-endian, used for the frame sizes of version 2.3, whereas the 2.4 case below needs
// Syncsafe. 500 becomes 00 00 01 F4.
std::string Be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Puts a zero byte after an FF that could otherwise be taken for the start of an MPEG sync or for
// an already inserted zero. The title 00 FF E9 2D 54 becomes 00 FF 00 E9 2D 54, so 5 bytes grow to
// 6.
std::string Unsync(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        // An FF at the very end gets the zero as well, since the byte that will follow it is not
        // known here.
        if (static_cast<unsigned char>(s[i]) == 0xFF && (i + 1 == s.size() || static_cast<unsigned char>(s[i + 1]) >= 0xE0 || s[i + 1] == 0))
            out += '\0';
    }
    return out;
}

// The size field counts the body alone, without the ten header bytes. Unsync must already have
// been applied to the body if the flags announce it.
std::string Tag(int version, int flags, const std::string& body)
{
    return "ID3" + std::string(1, static_cast<char>(version)) + std::string(1, '\0') +
           std::string(1, static_cast<char>(flags)) + Syncsafe(static_cast<std::uint32_t>(body.size())) + body;
}

}  // namespace

TEST(Mp3Tag, VersionsEncodingsAndDamagedTags)
{
    CTempDir dir;
    const std::string audio = ReadFileBytes(UntaggedMp3(dir, "base.mp3"));
    // The explicit length is needed because the first byte, the encoding number, is zero and would
    // end a C string at once.
    const std::string title = std::string("\x00\xFF\xE9-T", 5);  // Latin-1 "ÿé-T": needs unsynchronisation
    const std::string titleUtf8 = "ÿé-T";
    std::string deflated(128, '\0');
    uLongf deflatedLen = deflated.size();
    // deflatedLen goes in as the room available and comes out as the bytes used, which is why the
    // buffer is cut to it afterwards.
    compress(reinterpret_cast<Bytef*>(deflated.data()), &deflatedLen, reinterpret_cast<const Bytef*>(title.data()),
             title.size());
    deflated.resize(deflatedLen);

    struct Case {
        const char* name;
        // Sizes must count any extra fields before the text. The compressed frame adds 4 bytes for
        // the unpacked length, and the 2.4 frame is 6 + 4 = 10 bytes long. The damaged entries
        // break one thing each, such as a frame that claims 500 bytes where 5 follow.
        std::string tag;
        // An empty string means the frame must be passed over without a title. The other entries
        // point into titleUtf8, which has to outlive this table.
        const char* expectedTitle;
    } cases[] = {
        {"2.2", Tag(2, 0, std::string("TT2\0\0\x05", 6) + title), titleUtf8.c_str()},
        {"2.3 unsynchronised", Tag(3, 0x80, Unsync("TIT2" + Be32(5) + std::string(2, '\0') + title)), titleUtf8.c_str()},
        {"2.3 compressed frame",
         Tag(3, 0, "TIT2" + Be32(static_cast<std::uint32_t>(deflated.size() + 4)) + std::string("\0\x80", 2) +
                       Be32(5) + deflated),
         titleUtf8.c_str()},
        {"2.4 frame unsynchronised with length",
         Tag(4, 0, "TIT2" + Syncsafe(static_cast<std::uint32_t>(Unsync(title).size() + 4)) + std::string("\0\x03", 2) +
                       Syncsafe(5) + Unsync(title)),
         titleUtf8.c_str()},
        {"2.3 extended header",
         Tag(3, 0x40, Be32(6) + std::string(6, '\0') + "TIT2" + Be32(5) + std::string(2, '\0') + title), titleUtf8.c_str()},
        {"size beyond the file", "ID3\x03" + std::string(2, '\0') + Syncsafe(0x0FFFFFFF) + "TIT2", ""},
        {"frame beyond the tag", Tag(3, 0, "TIT2" + Be32(500) + std::string(2, '\0') + title), ""},
        {"garbage frame id", Tag(3, 0, std::string("\x01\x02\x03\x04", 4) + Be32(1) + std::string(3, '\0')), ""},
        {"empty frame", Tag(3, 0, "TIT2" + Be32(0) + std::string(2, '\0')), ""},
        {"encrypted frame", Tag(3, 0, "TIT2" + Be32(6) + std::string("\0\x40", 2) + "\x01" + title), ""},
        {"picture without data", Tag(3, 0, "APIC" + Be32(3) + std::string(2, '\0') + std::string(3, '\0')), ""},
        {"truncated header", std::string("ID3\x03\x00", 5), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string mp3 = dir.File("t.mp3");
        WriteFileBytes(mp3, c.tag + audio);
        MUSIC_TAG t = ReadTag(mp3);
        EXPECT_EQ(t.strTitle, c.expectedTitle);
        EXPECT_FALSE(t.bHasPic);
        // Writing keeps every byte that was not a tag we understood.
        t.strArtist = "A";
        ASSERT_TRUE(WriteTag(mp3, t));
        std::string after = ReadFileBytes(mp3);
        // The audio is searched for and not compared at a fixed place, because the tag in front
        // differs in length from case to case.
        EXPECT_NE(after.find(audio), std::string::npos);
        EXPECT_EQ(ReadTag(mp3).strArtist, "A");
    }
}

TEST(Mp3Tag, WritingFollowsLinksAndReportsFailures)
{
    CTempDir dir;
    std::string mp3 = UntaggedMp3(dir, "real.mp3");
    std::string link = dir.File("link.mp3");
    std::filesystem::create_symlink(mp3, link);
    MUSIC_TAG t;
    t.strTitle = "Through a link";
    ASSERT_TRUE(WriteTag(link, t));
    // Replacing the link itself with a new file would leave the title readable through it but the
    // real file unchanged, so both the link and its target are checked.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadTag(mp3).strTitle, "Through a link");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        left.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"link.mp3", "real.mp3", "tagsrc.wav"}));  // no temporary left

    // The catcher must exist before the failing write in order to receive its report. The
    // comparison below also requires exactly one message, ending in the path.
    CReportCatcher catcher;
    std::string missing = dir.File("gone/a.mp3");
    EXPECT_FALSE(WriteTag(missing, t));
    EXPECT_EQ(catcher.Texts(),
              (std::vector<std::string>{"Can't open the file. - " + missing}));
}
