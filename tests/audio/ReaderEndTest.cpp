// Where every reader type starts and stops, against ffmpeg's own decode of the same file:
// a whole conversion runs to the source's real end (also where the header's length is
// only an estimate), and a range stops exactly at its start plus its length.
#include "audio/ApeMusic.h"
#include "audio/MusicFactory.h"
#include "tests/audio/Mp3TestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace mp3test;

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrameBytes = kChannels * 2;

// Loud noise, then two tones with a little noise: a VBR encoder spends far more on the
// first frames than on the rest, so a length guessed from them falls well short.
std::string Signal(double seconds)
{
    auto channel = [](const char* tone, int seed) {
        std::string noise = "(random(" + std::to_string(seed) + ")*2-1)";
        return std::string("if(lt(t\\,0.6)\\,0.6*") + noise + "\\," + tone + "+0.03*" + noise + ")";
    };
    return "-f lavfi -i 'aevalsrc=" + channel("0.4*sin(2*PI*440*t)", 0) + "|" + channel("0.3*sin(2*PI*660*t)", 1) +
           ":s=" + std::to_string(kRate) + ":d=" + std::to_string(seconds) + "'";
}

struct Kind {
    const char* name;
    const char* ext;
    // How the file is made from the WAV of the signal ("" for the WAV itself).
    std::function<bool(const std::string& wav, const std::string& out)> make;
    bool exactSeek = true;  // a range decodes to the very samples of a whole decode
};

bool ByFfmpeg(const std::string& wav, const std::string& out, const std::string& options)
{
    return !Ffmpeg(wav, out, options).empty();
}

bool ByFactory(const std::string& wav, const std::string& out, int type)
{
    MUSIC_STRUCT src;
    return ReadRecord(wav, src) && ConvertThroughFactory(src, out, type);
}

const Kind kKinds[] = {
    {"wav", "wav", nullptr},
    {"mp3-cbr", "mp3", [](auto& w, auto& o) { return ByFfmpeg(w, o, "-c:a libmp3lame -b:a 128k"); }},
    // VBR without a Xing or VBRI header: the demuxer can only guess the length.
    {"mp3-vbr-bare", "mp3", [](auto& w, auto& o) { return ByFfmpeg(w, o, "-c:a libmp3lame -q:a 2 -write_xing 0"); }},
    {"ogg", "ogg", [](auto& w, auto& o) { return ByFfmpeg(w, o, "-c:a libvorbis -q:a 4"); }},
    {"ape", "ape", [](auto& w, auto& o) { return ByFactory(w, o, TYPE_APE); }},
    {"wma", "wma", [](auto& w, auto& o) { return ByFfmpeg(w, o, "-c:a wmav2 -b:a 128k"); }},
    {"flac", "flac", [](auto& w, auto& o) { return ByFfmpeg(w, o, "-c:a flac"); }},
    {"m4a", "m4a", [](auto& w, auto& o) { return ByFfmpeg(w, o, "-c:a aac -b:a 128k"); }, false},
    {"wv", "wv", [](auto& w, auto& o) { return ByFfmpeg(w, o, "-c:a wavpack"); }},
    {"ac3", "ac3", [](auto& w, auto& o) { return ByFfmpeg(w, o, "-c:a ac3 -b:a 192k"); }, false},
    // Musepack's header gives its length in whole blocks of 64 frames.
    {"mpc", "mpc", [](auto& w, auto& o) {
         return RunCommand("mpcenc --silent --overwrite " + ShellQuote(w) + " " + ShellQuote(o)) == 0;
     }},
};

class ReaderEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SetDefaultApeEncConfig();
        s_dir = new CTempDir;
        s_wav = s_dir->File("signal.wav");
        ASSERT_EQ(RunCommand("ffmpeg -v error -y " + Signal(4.0) + " -c:a pcm_s16le " + ShellQuote(s_wav)), 0);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
        s_paths.clear();
    }
    static std::string Source(const Kind& k)
    {
        if (!k.make)
            return s_wav;
        auto it = s_paths.find(k.name);
        if (it != s_paths.end())
            return it->second;
        std::string path = s_dir->File(std::string(k.name) + "." + k.ext);
        EXPECT_TRUE(k.make(s_wav, path)) << k.name;
        return s_paths[k.name] = path;
    }
    // The record of the kind's source as the list reads it; false (a failure) when unreadable.
    static bool Record(const Kind& k, MUSIC_STRUCT& rec)
    {
        if (ReadRecord(Source(k), rec))
            return true;
        ADD_FAILURE() << "unreadable";
        return false;
    }
    // Converts rec into a WAV as a job does; its samples.
    static std::string Convert(const MUSIC_STRUCT& rec, const std::string& name)
    {
        std::string out = s_dir->File(name + ".out.wav");
        EXPECT_TRUE(ConvertThroughFactory(rec, out, TYPE_WAV)) << name;
        return DecodeS16(out);
    }
    static CTempDir* s_dir;
    static std::string s_wav;
    static std::map<std::string, std::string> s_paths;
    CReportCatcher m_ui;
};

CTempDir* ReaderEnd::s_dir = nullptr;
std::string ReaderEnd::s_wav;
std::map<std::string, std::string> ReaderEnd::s_paths;

}  // namespace

TEST_F(ReaderEnd, WholeConversionsEndWhereFfmpegsDecodeEnds)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        MUSIC_STRUCT rec;
        if (!Record(k, rec))
            continue;
        const std::string reference = DecodeS16(rec.strPath);
        const std::int64_t frames = static_cast<std::int64_t>(reference.size() / kFrameBytes);
        EXPECT_GT(frames, 0);
        // The listed length is the real one, give or take a codec's delay and padding.
        EXPECT_NEAR(rec.format.llLengthMs, frames * 1000 / kRate, 50);

        const std::string pcm = Convert(rec, k.name);
        EXPECT_EQ(static_cast<std::int64_t>(pcm.size() / kFrameBytes), frames);
        PcmMatch m = ComparePcm(reference, pcm, kChannels, 0);
        EXPECT_LE(m.maxDiff, 1) << "differs from ffmpeg's decode";
    }
}

TEST_F(ReaderEnd, RangesStopExactlyAtStartPlusLength)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        MUSIC_STRUCT rec;
        if (!Record(k, rec))
            continue;
        rec.format.llStartMs = 1000;
        rec.format.llConvertMs = 1000;
        // The same second of ffmpeg's decode of the whole file.
        const std::string reference = DecodeS16(rec.strPath).substr(kRate * kFrameBytes, kRate * kFrameBytes);

        const std::string pcm = Convert(rec, std::string(k.name) + "-range");
        EXPECT_EQ(pcm.size(), reference.size());
        // Compared where both decoders have settled: after a seek an AAC decoder starts
        // afresh, and a raw AC-3 stream is timed by its bit rate.
        const size_t half = reference.size() / 2;
        PcmMatch m = ComparePcm(reference.substr(half), pcm.substr(std::min(half, pcm.size())), kChannels, 2000);
        if (k.exactSeek) {
            EXPECT_EQ(m.shiftFrames, 0);
            EXPECT_LE(m.maxDiff, 1) << "differs from ffmpeg's decode of the same stretch";
        } else {
            EXPECT_LE(std::abs(m.shiftFrames), 16);
        }
    }
}

// A range that starts at the source's end (the length dialog's slider moved there) gives
// nothing, and says nothing.
TEST_F(ReaderEnd, ARangeStartingAtTheEndGivesNothingQuietly)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        MUSIC_STRUCT rec;
        if (!Record(k, rec))
            continue;
        rec.format.llStartMs = rec.format.llLengthMs;
        rec.format.llConvertMs = 0;
        const std::string pcm = Convert(rec, std::string(k.name) + "-at-end");
        EXPECT_LE(pcm.size(), static_cast<size_t>(kRate / 20 * kFrameBytes));
        EXPECT_TRUE(m_ui.Texts().empty()) << m_ui.Texts().front();
    }
}
