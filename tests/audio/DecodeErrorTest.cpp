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
