/*
 * Checks the Windows Media reader, writer, tag code and stream callback from outside. Helpers have
 * ffmpeg make small tones, wave files and a video in a per-test directory, and each test then
 * compares our result with what ffprobe, ffmpeg's decoder or mutagen says of the same file.
 * Decoding runs asynchronously: a reader pushes PCM blocks into a capturing writer, and a test
 * waits for WM_MUSIC_FINISHED at the notify window before it looks at the data. Two tests need no
 * encoded file: one calls the shared callback directly, the other feeds format selection from a
 * scripted profile manager.
 */
#include "audio/MusicFactory.h"
#include "audio/WmaCallback.h"
#include "audio/WmaMusic.h"
#include "platform/core/Window.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

namespace {

class WmaMusic : public ::testing::Test {
protected:
    // googletest builds a new fixture object per test, so each test has its own CTempDir and names
    // such as "m.wma" can recur across tests. Within one test a repeated name overwrites the
    // earlier file, because ffmpeg gets -y.
    CTempDir m_tmp;
};

// A tone (stereo: two tones) encoded by ffmpeg; `extra` goes before the output name.
std::string MakeWma(const CTempDir& tmp, const std::string& name, int rate, int channels, double seconds,
                    const std::string& extra = "-b:a 128k")
{
    // In aevalsrc the bar separates channel expressions, so one expression gives mono and two give
    // stereo. The shell would take a bare bar as a pipe; the single quotes in the command prevent
    // that.
    std::string expr = channels == 1 ? "0.5*sin(2*PI*440*t)" : "0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)";
    std::string path = tmp.File(name);
    // `extra` goes into the shell command unquoted so that it can carry several options, such as a
    // bit rate plus metadata. Values with spaces would need quotes of their own. A failed encode
    // is recorded as a non-fatal failure and the path is returned anyway.
    std::string cmd = "ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + expr + ":s=" + std::to_string(rate) +
                      ":d=" + std::to_string(seconds) + "' -c:a wmav2 " + extra + " " + ShellQuote(path);
    EXPECT_EQ(RunCommand(cmd), 0) << cmd;
    return path;
}

// A small video file with its picture as the first stream and its sound as the second.
std::string MakeVideo(const CTempDir& tmp, const std::string& name)
{
    std::string path = tmp.File(name);
    // The two -map options fix the stream order, picture first. A reader that assumed the first
    // stream to be sound would fail on this file. The audio is 22050 Hz mono, which the
    // expectations in the tests repeat.
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:d=2 -f lavfi -i "
                      "'aevalsrc=0.5*sin(2*PI*440*t):s=22050:d=2' -map 0:v -map 1:a -c:v wmv2 -c:a wmav2 -b:a 64k " +
                      ShellQuote(path);
    EXPECT_EQ(RunCommand(cmd), 0) << cmd;
    return path;
}

// The source has one expression and -ac spreads it over the channels, so unlike the stereo file of
// MakeWma both sides carry the same tone.
std::string MakeWav(const CTempDir& tmp, const std::string& name, int rate, int channels, double seconds)
{
    std::string path = tmp.File(name);
    std::string cmd = "ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t):s=" + std::to_string(rate) +
                      ":d=" + std::to_string(seconds) + "' -ac " + std::to_string(channels) + " " + ShellQuote(path);
    EXPECT_EQ(RunCommand(cmd), 0) << cmd;
    return path;
}

// Every format tag ffprobe shows, by name.
std::map<std::string, std::string> ProbeTags(const std::string& path)
{
    std::string out;
    // The exit status is not looked at: a failed probe gives an empty map, and the comparisons of
    // the callers then fail.
    RunCommand("ffprobe -v error -show_entries format_tags -of default=nw=1 " + ShellQuote(path), &out);
    std::map<std::string, std::string> tags;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        // "TAG:title=Joined" has its first equals sign at 9, so the key is the 5 characters from
        // position 4 and the value is everything after the sign, further equals signs included.
        // Lines without the prefix are skipped, so a value with a line break keeps just its first
        // line.
        if (line.rfind("TAG:", 0) == 0 && eq != std::string::npos)
            tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
    return tags;
}

// Largest difference between two 16-bit sample streams of the same length.
int MaxDiff(const std::string& a, const std::string& b)
{
    int worst = 0;
    // Stops at the shorter input and ignores an odd last byte; empty input gives 0. Callers that
    // care about length must check it themselves.
    for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2) {
        std::int16_t x, y;
        std::memcpy(&x, a.data() + i, 2);
        std::memcpy(&y, b.data() + i, 2);
        // The subtraction is done in int, so even 32767 against -32768 gives 65535 without
        // overflow.
        worst = std::max(worst, std::abs(x - y));
    }
    return worst;
}

// Decodes a file with our reader into a capturing writer and waits for the end.
std::string ReadAll(const std::string& path, std::int64_t startMs = 0, int* closes = nullptr)
{
    // Declaration order matters: locals are destroyed in reverse, so the reader goes first and
    // neither the writer nor the notify window can vanish while it still uses them.
    CRecordingTarget target;
    CCaptureWriter w;
    w.m_hNotifyWnd = target.Handle();
    w.InitWriter();
    CWmaMusic reader(path.c_str());
    // The start position has to be in place before StartConvert, which takes no position argument.
    reader.m_music.format.llStartMs = startMs;
    // On a failed start the marker text comes back in place of PCM and *closes keeps the caller's
    // value, so callers should preset it to something other than the count they expect.
    if (!reader.StartConvert(&w))
        return "start failed";
    // This wait must come before Data and Closes are read, since the blocks arrive while this
    // thread waits.
    EXPECT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
    EXPECT_FALSE(reader.CancelConvert());  // released at the end
    if (closes)
        *closes = w.Closes();
    return w.Data();
}

TEST_F(WmaMusic, InfoMatchesFfprobeThroughTheFactory)
{
    struct Case {
        std::string path;
        int rate, channels;
    } cases[] = {
        {MakeWma(m_tmp, "s.wma", 44100, 2, 1.5, "-b:a 128k"), 44100, 2},
        {MakeWma(m_tmp, "m.wma", 22050, 1, 1.0, "-b:a 32k"), 22050, 1},
        {MakeWma(m_tmp, "a.asf", 32000, 2, 1.0, "-b:a 64k"), 32000, 2},
        {MakeVideo(m_tmp, "v.wmv"), 22050, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(c.path, rec));
        EXPECT_EQ(rec.format.nSampleRate, c.rate);
        EXPECT_EQ(rec.format.nChannels, c.channels);
        EXPECT_EQ(rec.format.nBitsPerSample, 16);
        // ffprobe reports bits per second and the record holds kbit/s, so 128000 must appear as
        // 128; the integer division drops any remainder.
        EXPECT_EQ(rec.format.nBitrate, std::atoi(ProbeAudio(c.path, "-show_entries stream=bit_rate -of csv=p=0").c_str()) / 1000);
        double seconds = std::atof(ProbeAudio(c.path, "-show_entries format=duration -of csv=p=0").c_str());
        EXPECT_NEAR(static_cast<double>(rec.format.llLengthMs), seconds * 1000, 100);
        EXPECT_EQ(rec.format.llConvertMs, rec.format.llLengthMs);
        EXPECT_EQ(rec.format.llStartMs, 0);
    }
}

TEST_F(WmaMusic, UnreadableFilesAreReportedAndReleased)
{
    CReportCatcher reports;
    std::string wav = MakeWav(m_tmp, "x.wav", 8000, 1, 0.2);
    std::string fake = m_tmp.File("fake.wma");
    // Wave bytes under a .wma name: the extension alone must not make the file acceptable. The
    // missing file has to give the same report.
    WriteFileBytes(fake, ReadFileBytes(wav));
    for (const std::string& path : {fake, m_tmp.File("missing.wma")}) {
        reports.Clear();
        CWmaMusic m(path.c_str());
        EXPECT_FALSE(m.GetMusicInfo());
        EXPECT_EQ(reports.Texts(), std::vector<std::string>{"Error while open wma file. - " + path})
            << path;
        EXPECT_FALSE(m.CancelConvert());
        CCaptureWriter w;
        EXPECT_FALSE(m.StartConvert(&w));
        // A start that fails must leave the writer unclosed, so the caller still has to deal with
        // it.
        EXPECT_EQ(w.Closes(), 0);
    }
}

TEST_F(WmaMusic, DecodedPcmMatchesFfmpegFromEachStartPosition)
{
    std::string stereo = MakeWma(m_tmp, "s.wma", 44100, 2, 3.0);
    std::string video = MakeVideo(m_tmp, "v.wmv");
    struct Case {
        std::string path;
        int rate, channels;
        std::int64_t startMs;
    } cases[] = {
        {stereo, 44100, 2, 0}, {stereo, 44100, 2, 1000}, {stereo, 44100, 2, 1750}, {video, 22050, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " from " + std::to_string(c.startMs) + " ms");
        const std::string full = DecodeS16(c.path);
        const size_t frame = static_cast<size_t>(c.channels) * 2;
        // The division comes before the multiplication by the frame size, so the cut falls on a
        // whole frame. For 1750 ms at 44100 Hz stereo that is 77175 frames of 4 bytes, or 308700
        // bytes. startMs is 64-bit, which keeps the product from overflowing int.
        const size_t skip = static_cast<size_t>(c.startMs * c.rate / 1000) * frame;
        ASSERT_GT(full.size(), skip);
        std::string expected = full.substr(skip);
        int closes = 0;
        std::string got = ReadAll(c.path, c.startMs, &closes);
        EXPECT_EQ(closes, 1);
        // The same decoder: lengths agree to within a block, samples closely.
        EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(expected.size()), 2048.0 * frame);
        // Both streams are cut to the common length before comparing, since the lengths may differ
        // by up to 2048 frames. The first samples must line up: a start that is off by even a few
        // frames would push a 440 Hz tone far beyond a difference of 2.
        size_t common = std::min(got.size(), expected.size());
        EXPECT_LE(MaxDiff(got.substr(0, common), expected.substr(0, common)), 2);
    }
}

TEST_F(WmaMusic, DamagedFilesEndCleanly)
{
    CReportCatcher reports;
    std::string path = MakeWma(m_tmp, "d.wma", 44100, 2, 1.0);
    const std::string whole = ReadFileBytes(path);
    std::string flipped = whole;
    // The first third stays intact, and after it every 97th byte is changed. XOR with a non-zero
    // value is certain to alter the byte, whatever it held.
    for (size_t i = whole.size() / 3; i < whole.size(); i += 97)
        flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    const std::string variants[] = {whole.substr(0, 40), whole.substr(0, whole.size() / 2), flipped};
    for (const std::string& bytes : variants) {
        SCOPED_TRACE(bytes.size());
        std::string file = m_tmp.File("damaged.wma");
        WriteFileBytes(file, bytes);
        CWmaMusic probe(file.c_str());
        // Damage may be caught either here, with a report, or not at all. A file whose info is
        // still readable must decode to an end with a single close.
        if (!probe.GetMusicInfo()) {
            EXPECT_FALSE(reports.Texts().empty());
            continue;
        }
        int closes = 0;
        std::string pcm = ReadAll(file, 0, &closes);
        EXPECT_EQ(closes, 1);
        // One second of 16-bit stereo at 44100 Hz is 176400 bytes; the extra 8192 allow 2048 more
        // frames. More than that would mean damaged data had made the decoder run on.
        EXPECT_LE(pcm.size(), 44100u * 4 + 8192u);
    }
}

TEST_F(WmaMusic, DecodingStopsOnCancelOrRefusalAndClosesOnce)
{
    std::string path = MakeWma(m_tmp, "long.wma", 44100, 2, 3.0);
    {
        // A writer that cancels its reader from inside the first block.
        struct Canceller : CCaptureWriter {
            CMusic* reader = nullptr;
            bool WriteSamples(const void* data, std::uint64_t bytes) override
            {
                // The reader is still inside its call to this method, so CancelConvert must not
                // wait for the current block to finish, or it would never return. The block is
                // still stored below, which makes the first write count.
                if (Writes() == 0)
                    reader->CancelConvert();
                return CCaptureWriter::WriteSamples(data, bytes);
            }
        };
        CRecordingTarget target;
        Canceller w;
        w.m_hNotifyWnd = target.Handle();
        CWmaMusic reader(path.c_str());
        // Must be set before StartConvert, because the first block already uses the pointer.
        w.reader = &reader;
        ASSERT_TRUE(reader.StartConvert(&w));
        ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
        // One further block is tolerated after the cancel; the whole 3 seconds would take many
        // more.
        EXPECT_LE(w.Writes(), 2);
        EXPECT_EQ(w.Closes(), 1);
        EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 1);
    }
    // A writer expecting 0.5 s refuses the block that completes it.
    ASSERT_NO_FATAL_FAILURE(ExpectStopAtWriterRefusal<CWmaMusic>(path, 16384u));
    {
        // Dropping a reader mid-decode stops and joins its thread.
        CCaptureWriter w;
        {
            // The inner scope ends right after the start, with no wait, so the destructor runs
            // while decoding may still be going on. The writer lives in the outer scope because
            // the thread can write to it until the join.
            CWmaMusic reader(path.c_str());
            ASSERT_TRUE(reader.StartConvert(&w));
        }
        EXPECT_LE(w.Closes(), 1);
    }
}

// The callback on its own, with a context that has no reader: the end statuses close
// the writer once, foreign outputs and unreadable buffers never reach it.
TEST_F(WmaMusic, CallbackClosesOnceAndFiltersOutputs)
{
    struct BadBuffer : INSSBuffer {
        HRESULT GetBufferAndLength(BYTE**, DWORD*) override { return E_FAIL; }
    };
    struct GoodBuffer : INSSBuffer {
        BYTE bytes[4] = {1, 2, 3, 4};
        HRESULT GetBufferAndLength(BYTE** b, DWORD* n) override
        {
            *b = bytes;
            *n = 4;
            return S_OK;
        }
    };
    CRecordingTarget target;
    CCaptureWriter w;
    w.m_hNotifyWnd = target.Handle();
    CWmaMusic m("none.wma");
    // These two assignments put the object by hand into the state the callback needs: a
    // destination, and output 1 as the audio. No thread or file is involved, so each call below
    // acts synchronously and can be checked at once.
    m.m_pDstMusic = &w;
    m.m_nAudioOutput = 1;
    GoodBuffer good;
    BadBuffer bad;
    EXPECT_EQ(g_wmaCallback.OnSample(0, 0, 0, 0, &good, &m), S_OK);  // the video
    EXPECT_EQ(g_wmaCallback.OnSample(1, 0, 0, 0, &bad, &m), E_UNEXPECTED);
    EXPECT_EQ(g_wmaCallback.OnSample(1, 0, 0, 0, &good, &m), S_OK);
    EXPECT_EQ(w.Data(), std::string("\x01\x02\x03\x04", 4));
    QWORD clock = m.m_cnsClock;
    EXPECT_EQ(g_wmaCallback.OnTime(0, &m), S_OK);  // released: only the clock moves
    EXPECT_EQ(m.m_cnsClock, clock + WM_UNITS_PER_SECOND);
    // All three statuses can follow one another for a single file. The first detaches and closes
    // the writer, and the other two must find nothing left to close or announce.
    for (WMT_STATUS s : {WMT_END_OF_FILE, WMT_STOPPED, WMT_CLOSED})
        EXPECT_EQ(g_wmaCallback.OnStatus(s, S_OK, WMT_TYPE_DWORD, nullptr, &m), S_OK);
    EXPECT_EQ(w.Closes(), 1);
    EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 1);
    EXPECT_EQ(g_wmaCallback.OnSample(1, 0, 0, 0, &good, &m), S_OK);  // no writer any more
    EXPECT_EQ(w.Data().size(), 4u);
}

TEST_F(WmaMusic, WavConvertsToWmaAtTheRequestedBitRate)
{
    struct Case {
        int rate, channels, kbps;
    } cases[] = {{44100, 2, 128}, {44100, 2, 64}, {22050, 1, 32},
                 // what the encoder takes beyond the runtime's classic formats
                 {48000, 2, 320}, {44100, 2, 56}, {24000, 1, 112}, {8000, 1, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + " at " + std::to_string(c.kbps));
        std::string wav = MakeWav(m_tmp, "in.wav", c.rate, c.channels, 1.0);
        // The name carries just the bit rate, so the two 32 kbit/s cases share a file and the
        // later one replaces the earlier.
        std::string out = m_tmp.File("out" + std::to_string(c.kbps) + ".wma");
        MUSIC_STRUCT src;
        ASSERT_TRUE(ReadRecord(wav, src));
        ASSERT_TRUE(ConvertThroughFactory(src, out, TYPE_WMA, c.kbps));
        EXPECT_EQ(ProbeAudio(out, "-show_entries stream=codec_name,sample_rate,channels,bit_rate -of csv=p=0"),
                  "wmav2," + std::to_string(c.rate) + "," + std::to_string(c.channels) + "," +
                      std::to_string(c.kbps * 1000));
        double seconds = std::atof(ProbeAudio(out, "-show_entries format=duration -of csv=p=0").c_str());
        EXPECT_NEAR(seconds, 1.0, 0.1);
        // And back through our own reader: a tone, not silence.
        MUSIC_STRUCT back;
        ASSERT_TRUE(ReadRecord(out, back));
        std::string pcm = ReadAll(out);
        // Compared with zero bytes, MaxDiff returns the peak absolute sample.
        EXPECT_GT(MaxDiff(pcm, std::string(pcm.size(), '\0')), 8000);
    }
}

TEST_F(WmaMusic, NoFormatWithinTheBitRateFailsWithoutAFile)
{
    CReportCatcher reports;
    std::string out = m_tmp.File("bad.wma");
    const std::string all = "For 44100 Hz stereo the encoder takes 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 256 or 320 kbit/s.";
    struct Case {
        // 129 kbit/s is close to 128 but still 1000 bit/s away, too far for format selection to
        // accept, so a near miss is refused and not rounded.
        int rate, kbps;
        std::string advice;
    } cases[] = {{44100, 7, all}, {44100, 129, all}, {44100, 0, all}, {96000, 128, "The encoder takes no 96000 Hz stereo source."}};
    for (const Case& c : cases) {
        reports.Clear();
        MUSIC_STRUCT dst;
        dst.strPath = out;
        dst.nType = TYPE_WMA;
        dst.format.nSampleRate = c.rate;
        dst.format.nChannels = 2;
        dst.format.nBitsPerSample = 16;
        dst.format.nBitrate = c.kbps;
        std::unique_ptr<CMusic> w(CreateWriterMusic(dst));
        ASSERT_TRUE(w);
        EXPECT_FALSE(w->InitWriter());
        EXPECT_EQ(reports.Texts(), std::vector<std::string>{"Gen Profile Failed. Try using lower or higher bitrate. " +
                                                            c.advice + " - " + out});
        // `test -e` exits with 1 when the path does not exist. Every case uses the same path, so a
        // file left by one would also fail the cases after it.
        EXPECT_EQ(RunCommand("test -e " + ShellQuote(out)), 1);
    }
}

// Offers a fixed list of audio formats, failing at a chosen index.
class CFakeProfileManager : public IWMProfileManager {
public:
    std::vector<WAVEFORMATEX> formats;
    // A negative value matches no valid index, so no query fails.
    int failAt = -1;
    HRESULT CreateEmptyProfile(DWORD, std::unique_ptr<WmProfile>*) override { return E_NOTIMPL; }
    HRESULT GetCodecInfoCount(WmMajorType, DWORD* count) override
    {
        *count = 1;
        return S_OK;
    }
    HRESULT GetCodecFormatCount(WmMajorType, DWORD, DWORD* count) override
    {
        *count = static_cast<DWORD>(formats.size());
        return S_OK;
    }
    // The format index is used without a range check, so the caller must stay below the count
    // given by GetCodecFormatCount.
    HRESULT GetCodecFormat(WmMajorType, DWORD, DWORD format, WmStreamConfig* config) override
    {
        if (static_cast<int>(format) == failAt)
            return E_OUTOFMEMORY;
        config->type.majortype = WmMajorType::Audio;
        config->type.wfx = formats[format];
        return S_OK;
    }
};

WAVEFORMATEX Wma2(std::uint32_t bits, std::uint32_t rate, std::uint16_t channels, std::uint16_t block,
                  std::uint16_t tag = WAVE_FORMAT_WMAUDIO2)
{
    // The structure stores bytes per second, so bit rates move in steps of 8. 128248 becomes 16031
    // bytes and comes back exact, 248 off the request; the next step, 128256, is 256 off and falls
    // outside the limit.
    return WAVEFORMATEX{tag, channels, rate, bits / 8, block, 16, 10};
}

TEST_F(WmaMusic, ProfileTakesTheLargestBlockWithin249BitsPerSecond)
{
    WMA_AUDIO_REQUEST want;
    want.nBitrate = 128000;
    want.wFormatTag = WAVE_FORMAT_WMAUDIO2;
    want.nSampleRate = 44100;
    want.nChannels = 2;
    struct Case {
        std::vector<WAVEFORMATEX> formats;
        int failAt;
        HRESULT result;
        // In the second case index 1 wins with block 300 although index 2 matches the bit rate
        // exactly: within the limit, closeness does not count. In the third case index 1 beats an
        // equal block at index 0, so the search replaces its choice on a tie.
        int winner;  // index into formats
    } cases[] = {
        // 250 bit/s off either way, another rate, channel count or tag: no candidate.
        {{Wma2(128256, 44100, 2, 9000), Wma2(127744, 44100, 2, 9000), Wma2(128000, 48000, 2, 9000),
          Wma2(128000, 44100, 1, 9000), Wma2(128000, 44100, 2, 9000, 0x0160)},
         -1, WM_E_NO_AUDIO_FORMAT, -1},
        // 248 bit/s off still counts; the largest block wins.
        {{Wma2(128248, 44100, 2, 100), Wma2(127752, 44100, 2, 300), Wma2(128000, 44100, 2, 200)}, -1, S_OK, 1},
        // Equal blocks: the later one.
        {{Wma2(128000, 44100, 2, 300), Wma2(128128, 44100, 2, 300), Wma2(128000, 44100, 2, 100)}, -1, S_OK, 1},
        // A failing query ends the search with its result.
        {{Wma2(128000, 44100, 2, 300), Wma2(128000, 44100, 2, 300)}, 1, E_OUTOFMEMORY, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        CFakeProfileManager manager;
        manager.formats = c.formats;
        manager.failAt = c.failAt;
        WmProfile profile;
        EXPECT_EQ(CWmaMusic::CreateAudioStream(want, &profile, &manager), c.result);
        if (c.winner < 0) {
            // In the failing case index 0 had already qualified. The profile must stay empty all
            // the same, so a stream may be added only once the whole search has succeeded.
            EXPECT_TRUE(profile.streams.empty());
            continue;
        }
        ASSERT_EQ(profile.streams.size(), 1u);
        const WmStreamConfig& s = profile.streams[0];
        const WAVEFORMATEX& w = c.formats[static_cast<size_t>(c.winner)];
        EXPECT_EQ(s.type.wfx.nAvgBytesPerSec, w.nAvgBytesPerSec);
        EXPECT_EQ(s.type.wfx.nBlockAlign, w.nBlockAlign);
        // The stream takes its rate from the chosen format and not from the request: the winner of
        // the second case gives 15969 * 8 = 127752, not 128000.
        EXPECT_EQ(s.dwBitrate, w.nAvgBytesPerSec * 8);
        EXPECT_EQ(s.type.lSampleSize, w.nBlockAlign);
        EXPECT_EQ(s.wStreamNumber, 1);
        EXPECT_EQ(s.strName, "Audio Stream");
        EXPECT_EQ(s.strConnection, "Audio");
    }
}

TEST_F(WmaMusic, GenreNumbersOutsideTheListLeaveTheGenreAlone)
{
    std::string path = MakeWma(m_tmp, "g.wma", 22050, 1, 0.5, "-b:a 32k");
    // 0 is a real genre and not a sign for "none", and 125 is the last one known. 0xFFFFFFFF reads
    // as -1 when taken as signed, so a check of the upper bound alone would let it through to the
    // list.
    for (std::uint32_t id : {0u, 125u, 126u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        std::unique_ptr<IWMMetadataEditor> editor;
        ASSERT_EQ(WMCreateEditor(&editor), S_OK);
        ASSERT_EQ(editor->Open(path), S_OK);
        BYTE value[4];
        std::memcpy(value, &id, 4);
        // Stream number 0 addresses the file as a whole. Each pass overwrites the value the
        // previous one left in the same file.
        ASSERT_EQ(editor->QueryHeaderInfo()->SetAttribute(0, "WM/GenreID", WMT_TYPE_DWORD, value, 4), S_OK);
        ASSERT_EQ(editor->Flush(), S_OK);
        ASSERT_EQ(editor->Close(), S_OK);
        CWmaMusic m(path.c_str());
        // A marker set beforehand tells "left alone" apart from "cleared".
        m.m_music.tag.strGenre = "before";
        ASSERT_TRUE(m.GetMusicTag());
        EXPECT_EQ(m.m_music.tag.strGenre, id == 0 ? "Blues" : id == 125 ? "Dance Hall" : "before");
    }
}

TEST_F(WmaMusic, JoinedSourcesMakeOneFile)
{
    std::string wav = MakeWav(m_tmp, "in.wav", 44100, 2, 1.0);
    std::string out = m_tmp.File("joined.wma");
    MUSIC_STRUCT src;
    ASSERT_TRUE(ReadRecord(wav, src));
    MUSIC_STRUCT dst = src;
    dst.strPath = out;
    dst.nType = TYPE_WMA;
    dst.format.nBitrate = 128;
    // The length covers all three one-second sources, where the copied record has that of one.
    dst.format.llLengthMs = 3000;
    dst.tag.strTitle = "Joined";
    CRecordingTarget target;
    std::unique_ptr<CMusic> w(CreateWriterMusic(dst));
    ASSERT_TRUE(w);
    w->m_hNotifyWnd = target.Handle();
    ASSERT_TRUE(w->InitWriter());
    for (int i = 0; i < 3; ++i) {
        // Must be set before the reader starts. While it is false the writer stays usable after a
        // source ends, so the next reader can append; the last pass sets it and completes the
        // file.
        w->m_bFinalize = i == 2;
        CMusic* r = nullptr;
        InitSrcMusic(src, &r);
        std::unique_ptr<CMusic> reader(r);
        ASSERT_TRUE(reader->StartConvert(w.get()));
        // Each source must finish before the next starts, both to keep the order and because the
        // reader is destroyed at the end of the pass, which would stop it mid-decode.
        ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED, std::chrono::seconds(30)).has_value());
    }
    double seconds = std::atof(ProbeAudio(out, "-show_entries format=duration -of csv=p=0").c_str());
    EXPECT_NEAR(seconds, 3.0, 0.15);
    EXPECT_EQ(ProbeTags(out)["title"], "Joined");
}

TEST_F(WmaMusic, TagsWeWriteAreReadByFfprobeAndUs)
{
    std::string path = MakeWma(m_tmp, "t.wma", 44100, 2, 1.0);
    const std::string before = DecodeS16(path);
    struct Case {
        std::string genre;
        std::string genreId;  // what ffprobe shows for WM/GenreID
    } cases[] = {{"Jazz", "8"}, {"Dance Hall", "125"}, {"jazz", ""}, {"Chillwave", ""}};
    // An empty genreId means the attribute is absent, since looking up a missing key in the map
    // yields an empty string. "jazz" has none because the match with the genre list is
    // case-sensitive; its text is still stored and read back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.genre);
        std::string file = m_tmp.File("t-" + std::to_string(&c - cases) + ".wma");
        // A fresh copy per case, so a number written for "Jazz" cannot linger in the file used for
        // "jazz".
        WriteFileBytes(file, ReadFileBytes(path));
        MUSIC_STRUCT rec;
        rec.strPath = file;
        rec.nType = TYPE_WMA;
        rec.tag.strTitle = "Tïtle ♪";
        rec.tag.strArtist = "Artist";
        rec.tag.strAlbum = "Album";
        rec.tag.strTrack = "7";
        rec.tag.strYear = "2001";
        rec.tag.strGenre = c.genre;
        ASSERT_TRUE(CMusicFactory().SetMusicTag(rec));
        auto tags = ProbeTags(file);
        EXPECT_EQ(tags["title"], "Tïtle ♪");
        EXPECT_EQ(tags["artist"], "Artist");
        EXPECT_EQ(tags["album"], "Album");
        EXPECT_EQ(tags["track"], "7");
        EXPECT_EQ(tags["WM/Year"], "2001");
        EXPECT_EQ(tags["genre"], c.genre);
        EXPECT_EQ(tags["WM/GenreID"], c.genreId);
        // Rewriting the header must not touch the audio. EXPECT_EQ would print both PCM strings on
        // a mismatch.
        EXPECT_TRUE(DecodeS16(file) == before);
        CWmaMusic reader(file.c_str());
        ASSERT_TRUE(reader.GetMusicTag());
        const MUSIC_TAG& got = reader.m_music.tag;
        EXPECT_EQ(got.strTitle, "Tïtle ♪");
        EXPECT_EQ(got.strArtist, "Artist");
        EXPECT_EQ(got.strAlbum, "Album");
        EXPECT_EQ(got.strTrack, "7");
        EXPECT_EQ(got.strYear, "2001");
        EXPECT_EQ(got.strGenre, c.genre);
    }
}

TEST_F(WmaMusic, TagsWrittenByFfmpegAreRead)
{
    struct Case {
        std::string metadata;
        std::string title, artist, album, track, year, genre;
    } cases[] = {
        {"-metadata title=T -metadata artist=A -metadata album=Al -metadata track=3 -metadata WM/Year=1999 "
         "-metadata genre=Rock",
         "T", "A", "Al", "3", "1999", "Rock"},
        // Fallbacks: "WM/Title" without "Title", "WM/AlbumArtist" without "Author", a
        // textual "WM/GenreID" without "WM/Genre".
        {"-metadata WM/Title=Wt -metadata album_artist=Aa -metadata WM/GenreID=Pop", "Wt", "Aa", "", "", "", "Pop"},
        // With "Title" present "WM/Title" is not read.
        {"-metadata title=T -metadata WM/Title=Other", "T", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metadata);
        std::string path = MakeWma(m_tmp, "m.wma", 22050, 1, 0.5, "-b:a 32k " + c.metadata);
        CWmaMusic m(path.c_str());
        ASSERT_TRUE(m.GetMusicTag());
        const MUSIC_TAG& t = m.m_music.tag;
        // Fields without a source must come back empty, so each comparison also shows that no
        // other attribute leaked into the field.
        EXPECT_EQ(t.strTitle, c.title);
        EXPECT_EQ(t.strArtist, c.artist);
        EXPECT_EQ(t.strAlbum, c.album);
        EXPECT_EQ(t.strTrack, c.track);
        EXPECT_EQ(t.strYear, c.year);
        EXPECT_EQ(t.strGenre, c.genre);
    }
}

// A cover past 16 bits lives in the metadata library object: one another program put
// there is read, and kept with the records of other streams when our tags change.
TEST_F(WmaMusic, LargePicturesLiveInTheMetadataLibrary)
{
    std::string path = MakeWma(m_tmp, "big.wma", 44100, 2, 1.0);
    const std::string audio = DecodeS16(path);
    // The picture value is a type byte, a 4-byte little-endian length, the MIME type and an empty
    // description, both UTF-16 with a double zero at the end, and then the image. The 4 marker
    // bytes plus 150000 make 150004, which no 16-bit length can hold.
    RunPythonScript(R"(import sys
from mutagen.asf import ASF, ASFByteArrayAttribute, ASFUnicodeAttribute
jpeg = b'\xff\xd8\xff\xe0' + b'j' * 150000
mime = 'image/jpeg'.encode('utf-16-le') + b'\0\0'
f = ASF(sys.argv[1])
f['WM/Picture'] = [ASFByteArrayAttribute(b'\x03' + len(jpeg).to_bytes(4, 'little') + mime + b'\0\0' + jpeg)]
f['WM/StreamNote'] = [ASFUnicodeAttribute('of stream 1', stream=1)]
f.save()
)",
                    ShellQuote(path));
    CWmaMusic reader(path.c_str());
    ASSERT_TRUE(reader.GetMusicTag());
    MUSIC_TAG tag = reader.m_music.tag;
    ASSERT_TRUE(tag.bHasPic);
    EXPECT_EQ(tag.nPicSize, 150004);
    // The tag refers to the picture by file name and offset and does not carry its bytes, so the
    // offset has to point just past the descriptive fields, at the image itself.
    EXPECT_EQ(ReadFileBytes(tag.strPicFile).substr(tag.nPicOffset, 4), "\xFF\xD8\xFF\xE0");

    MUSIC_STRUCT rec;
    rec.strPath = path;
    rec.nType = TYPE_WMA;
    rec.tag = tag;
    rec.tag.strTitle = "Kept cover";
    ASSERT_TRUE(CMusicFactory().SetMusicTag(rec));
    // Checks the stored length and the last five bytes, so a cover cut short would show. The final
    // 1 in the expected text is the stream number of the note, which must not turn into a
    // file-wide attribute.
    EXPECT_EQ(RunPythonScript(R"(import sys
from mutagen.asf import ASF
f = ASF(sys.argv[1])
v = f['WM/Picture'][0].value
print(f['Title'][0], int.from_bytes(v[1:5], 'little'), v[-5:], f['WM/StreamNote'][0], f['WM/StreamNote'][0].stream)
)",
                              ShellQuote(path)),
              "Kept cover 150004 b'jjjjj' of stream 1 1\n");
    EXPECT_TRUE(DecodeS16(path) == audio);
    CWmaMusic again(path.c_str());
    ASSERT_TRUE(again.GetMusicTag());
    EXPECT_EQ(again.m_music.tag.nPicSize, 150004);
}

TEST_F(WmaMusic, TagWritingLeavesFilesAloneWhenItNeedNotOrCannot)
{
    CReportCatcher reports;
    std::string path = MakeWma(m_tmp, "k.wma", 22050, 1, 0.5, "-b:a 32k -metadata title=Keep");
    const std::string original = ReadFileBytes(path);
    {
        CWmaMusic m(path.c_str());  // all six empty: nothing to write
        EXPECT_TRUE(m.SetMusicTag());
        EXPECT_EQ(ReadFileBytes(path), original);
    }
    // A header whose size or object lengths lie is refused and left as it is.
    struct Damage {
        size_t offset;
        std::uint8_t value;
    } damages[] = {{16, 0xFF}, {24, 0x7F}, {30 + 16, 0x01}, {30 + 23, 0x40}};
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.offset);
        std::string bad = original;
        bad[d.offset] = static_cast<char>(d.value);
        std::string file = m_tmp.File("bad.wma");
        WriteFileBytes(file, bad);
        reports.Clear();
        CWmaMusic m(file.c_str());
        // Without a non-empty field SetMusicTag would return true before it ever examined the
        // header.
        m.m_music.tag.strTitle = "New";
        EXPECT_FALSE(m.SetMusicTag());
        EXPECT_EQ(reports.Texts(), std::vector<std::string>{"Failed to Open file with Editor. - " + file});
        EXPECT_EQ(ReadFileBytes(file), bad);
    }
}

}  // namespace
