// A reader that meets damaged data marks itself and says so once, naming the file and
// the decoder's error; files that the usual tools (and our own writers) make undamaged
// never mark their reader.
#include "audio/ApeMusic.h"
#include "audio/MusicFactory.h"
#include "tests/audio/Mp3TestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

using namespace mp3test;

namespace {

struct Maker {
    const char* name;
    const char* ext;
    std::function<bool(const std::string& wav, const std::string& out)> make;
};

bool Tool(const std::string& command) { return RunCommand(command + " >/dev/null 2>&1") == 0; }

bool ByFactory(const std::string& wav, const std::string& out, int type, const char* title = nullptr)
{
    MUSIC_STRUCT src;
    if (!ReadRecord(wav, src))
        return false;
    if (title) {  // an ID3 or comment tag in front of the audio
        src.tag.strTitle = title;
        src.tag.strArtist = "Someone";
    }
    return ConvertThroughFactory(src, out, type);
}

const Maker kMakers[] = {
    {"flac-tool", "flac", [](auto& w, auto& o) { return Tool("flac -s -f -o " + ShellQuote(o) + " " + ShellQuote(w)); }},
    {"flac-ffmpeg", "flac", [](auto& w, auto& o) { return !Ffmpeg(w, o, "-c:a flac").empty(); }},
    {"ape-ours", "ape", [](auto& w, auto& o) { return ByFactory(w, o, TYPE_APE); }},
    {"m4a-ffmpeg", "m4a", [](auto& w, auto& o) { return !Ffmpeg(w, o, "-c:a aac -b:a 128k").empty(); }},
    {"mp3-lame", "mp3", [](auto& w, auto& o) { return !Lame(w, o, "-b 128").empty(); }},
    {"mp3-lame-vbr", "mp3", [](auto& w, auto& o) { return !Lame(w, o, "-V 2 --tt Title --ta Artist").empty(); }},
    {"mp3-ffmpeg", "mp3", [](auto& w, auto& o) { return !Ffmpeg(w, o, "-c:a libmp3lame -b:a 192k").empty(); }},
    {"mp3-ours", "mp3", [](auto& w, auto& o) { return ByFactory(w, o, TYPE_MP3, "Tagged"); }},
    {"ogg-tool", "ogg", [](auto& w, auto& o) { return Tool("oggenc -Q -q 4 -o " + ShellQuote(o) + " " + ShellQuote(w)); }},
    {"ogg-ffmpeg", "ogg", [](auto& w, auto& o) { return !Ffmpeg(w, o, "-c:a libvorbis -q:a 4").empty(); }},
    {"ogg-ours", "ogg", [](auto& w, auto& o) { return ByFactory(w, o, TYPE_OGG, "Tagged"); }},
    {"wma-ffmpeg", "wma", [](auto& w, auto& o) { return !Ffmpeg(w, o, "-c:a wmav2 -b:a 128k").empty(); }},
    {"wma-ours", "wma", [](auto& w, auto& o) { return ByFactory(w, o, TYPE_WMA); }},
    {"m2a-ours", "m2a", [](auto& w, auto& o) { return ByFactory(w, o, TYPE_M2A, "Tagged"); }},
    {"wv-ffmpeg", "wv", [](auto& w, auto& o) { return !Ffmpeg(w, o, "-c:a wavpack").empty(); }},
    {"ac3-ffmpeg", "ac3", [](auto& w, auto& o) { return !Ffmpeg(w, o, "-c:a ac3 -b:a 192k").empty(); }},
    {"mpg-ffmpeg", "mpg", [](auto& w, auto& o) { return !Ffmpeg(w, o, "-c:a mp2 -b:a 192k -f mpeg").empty(); }},
};

struct Outcome {
    bool finished = false;
    bool readFailed = false;
    std::vector<std::string> messages;
    std::string pcm;  // what the reader delivered
};

// Decodes the file from startMs to its end into a capturing writer, as a job reads a source.
Outcome Decode(const std::string& path, std::int64_t startMs = 0)
{
    Outcome o;
    CReportCatcher ui;
    MUSIC_STRUCT rec;
    if (!ReadRecord(path, rec)) {
        ADD_FAILURE() << "unreadable: " << path;
        return o;
    }
    rec.format.llStartMs = startMs;
    rec.format.llConvertMs = rec.format.llLengthMs - startMs;
    CRecordingTarget target;
    CCaptureWriter w;
    w.m_music.format = rec.format;
    w.m_music.format.nBitsPerSample = 16;
    w.m_hNotifyWnd = target.Handle();
    w.m_bStopAtLength = false;
    w.InitWriter();
    CMusic* r = nullptr;
    InitSrcMusic(rec, &r);
    std::unique_ptr<CMusic> reader(r);
    if (!reader || !reader->StartConvert(&w)) {
        ADD_FAILURE() << "no start: " << path;
        return o;
    }
    o.finished = target.WaitFor(WM_MUSIC_FINISHED, std::chrono::seconds(60)).has_value();
    o.readFailed = reader->m_bReadFailed;
    reader.reset();
    o.messages = ui.Texts();
    o.pcm = w.Data();
    return o;
}

class DecodeError : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SetDefaultApeEncConfig();
        s_dir = new CTempDir;
        s_wav = MakeWav(*s_dir, "tone.wav", 6.0);
        ASSERT_FALSE(s_wav.empty());
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string Make(const Maker& m, const std::string& suffix = "")
    {
        std::string path = s_dir->File(std::string(m.name) + suffix + "." + m.ext);
        EXPECT_TRUE(m.make(s_wav, path)) << m.name;
        return path;
    }
    static CTempDir* s_dir;
    static std::string s_wav;
};

CTempDir* DecodeError::s_dir = nullptr;
std::string DecodeError::s_wav;

// Bytes of noise over the middle of the file: several frames' worth of damaged audio.
void Damage(const std::string& path)
{
    std::string bytes = ReadFileBytes(path);
    ASSERT_GT(bytes.size(), 20000u);
    std::uint32_t x = 12345;
    const size_t at = bytes.size() / 2;
    for (size_t i = at; i < at + 6000; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 16);
    }
    WriteFileBytes(path, bytes);
}

bool Names(const std::vector<std::string>& messages, const std::string& path)
{
    for (const std::string& m : messages)
        if (m.find(path) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// Read whole, and from a start inside the file (a track of a CUE sheet, say).
TEST_F(DecodeError, UndamagedFilesFromEveryToolLeaveTheReaderUnmarked)
{
    for (const Maker& m : kMakers) {
        const std::string path = Make(m);
        for (std::int64_t startMs : {0, 2500}) {
            Outcome o = Decode(path, startMs);
            EXPECT_TRUE(o.finished) << m.name << " from " << startMs;
            EXPECT_FALSE(o.readFailed) << m.name << " from " << startMs;
            EXPECT_TRUE(o.messages.empty()) << m.name << ": " << (o.messages.empty() ? "" : o.messages[0]);
        }
    }
}

TEST_F(DecodeError, DamagedFilesMarkTheReaderAndSayItOnceWithTheFile)
{
    for (const Maker& m : kMakers) {
        const std::string path = Make(m, "-damaged");
        Damage(path);
        Outcome o = Decode(path);
        EXPECT_TRUE(o.finished) << m.name;  // the writer is still closed
        EXPECT_TRUE(o.readFailed) << m.name;
        ASSERT_EQ(o.messages.size(), 1u) << m.name;
        EXPECT_TRUE(Names(o.messages, path)) << m.name << ": " << o.messages[0];
        EXPECT_NE(o.messages[0].find("rror"), std::string::npos) << m.name << ": " << o.messages[0];
    }
}

// Files as everyday tools leave them: MP3 pieces whose header counts its own frame, MP3
// with tags or padding between or after the frames, Ogg Vorbis links of other lengths,
// channel counts and rates one after another, and an Ogg file whose last pages are gone.
// Each is read whole, in the first link's format; only the cut one is damaged.
TEST_F(DecodeError, EverydayMp3AndOggFilesGiveAllTheyHold)
{
    const std::string dir = s_dir->Path();
    auto sh = [&](const std::string& command) {
        ASSERT_EQ(RunCommand("cd " + ShellQuote(dir) + " && (" + command + ") >/dev/null 2>&1"), 0) << command;
    };
    auto sine = [&](const char* name, double seconds, int rate, int channels) {
        ASSERT_FALSE(MakeWav(*s_dir, name, seconds, rate, channels).empty()) << name;
    };
    sine("s3.wav", 3.0, 44100, 2);
    sine("s01.wav", 0.1, 44100, 2);
    sine("m2.wav", 2.0, 44100, 1);
    sine("s2.wav", 2.0, 44100, 2);
    sine("k48.wav", 2.0, 48000, 2);
    sine("six.wav", 2.0, 44100, 6);
    sh("lame --quiet -b 128 s3.wav whole.mp3 && mp3splt -q -o splt_@n whole.mp3 0.00 0.01.50 EOF");
    sh("lame --quiet --add-id3v2 --tt One s3.wav a.mp3 && lame --quiet --add-id3v2 --tt Two s3.wav b.mp3");
    sh("cat a.mp3 b.mp3 > joined.mp3 && mp3wrap wrap.mp3 a.mp3 b.mp3");
    sh("cp whole.mp3 zeros.mp3 && head -c 1024 /dev/zero >> zeros.mp3");
    // Lyrics3 v2: its fields, their size in six digits, its end mark; an ID3v1 tag after it.
    sh("cp whole.mp3 lyrics.mp3 && printf 'LYRICSBEGININD0000210LYR00011Hello world000040LYRICS200' >> lyrics.mp3"
       " && { printf TAG; head -c 125 /dev/zero; } >> lyrics.mp3");
    sh("oggenc -Q --serial 11 -o s01.ogg s01.wav && oggenc -Q --serial 12 -o s2.ogg s2.wav");
    sh("oggenc -Q --serial 13 -o m2.ogg m2.wav && oggenc -Q --serial 14 -o k48.ogg k48.wav");
    sh("oggenc -Q --serial 15 -o six.ogg six.wav");
    sh("cat s01.ogg s2.ogg > short-first.ogg && cat m2.ogg s2.ogg > mono-stereo.ogg && cat s2.ogg k48.ogg > rates.ogg");
    sh("cat s2.ogg six.ogg > stereo-six.ogg");
    {  // the last page gone
        std::string file = ReadFileBytes(dir + "/s2.ogg");
        const size_t last = file.rfind("OggS");
        ASSERT_NE(last, std::string::npos);
        WriteFileBytes(dir + "/page-cut.ogg", file.substr(0, last));
    }
    constexpr std::int64_t kByFfmpeg = -1;
    const struct {
        const char* file;
        bool damaged;
        std::int64_t frames;  // kByFfmpeg: as many as ffmpeg decodes
        int channels;
    } cases[] = {
        {"splt_1.mp3", false, kByFfmpeg, 2},
        {"splt_2.mp3", false, kByFfmpeg, 2},
        {"joined.mp3", false, kByFfmpeg, 2},
        {"wrap_MP3WRAP.mp3", false, kByFfmpeg, 2},
        {"zeros.mp3", false, 3 * 44100, 2},
        {"lyrics.mp3", false, 3 * 44100, 2},
        {"short-first.ogg", false, 4410 + 2 * 44100, 2},
        {"mono-stereo.ogg", false, 4 * 44100, 1},
        {"rates.ogg", false, 4 * 44100, 2},
        {"stereo-six.ogg", false, 4 * 44100, 2},
        {"page-cut.ogg", true, kByFfmpeg, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir + "/" + c.file;
        Outcome o = Decode(path);
        EXPECT_TRUE(o.finished);
        EXPECT_EQ(o.readFailed, c.damaged) << (o.messages.empty() ? "" : o.messages[0]);
        EXPECT_EQ(o.messages.size(), c.damaged ? 1u : 0u);
        const std::int64_t frames = static_cast<std::int64_t>(o.pcm.size()) / (2 * c.channels);
        if (c.frames == kByFfmpeg) {
            const std::string reference = DecodeS16(path);
            EXPECT_EQ(frames, static_cast<std::int64_t>(reference.size()) / (2 * c.channels));
            EXPECT_LE(ComparePcm(reference, o.pcm, c.channels, 0).maxDiff, 1) << "differs from ffmpeg's decode";
        } else {
            EXPECT_NEAR(frames, c.frames, 2);  // a rate converted may end a frame either way
        }
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(path, rec));
        EXPECT_EQ(rec.format.nChannels, c.channels);
        // An MP3's listed length may count a header frame or two that decode to nothing.
        EXPECT_NEAR(rec.format.llLengthMs, frames * 1000 / rec.format.nSampleRate, 60) << "the listed length";
    }
}
