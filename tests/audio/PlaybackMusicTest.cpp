#include "audio/MusicFactory.h"
#include "audio/PlaybackMusic.h"
#include "platform/core/Window.h"
#include "tests/platform/waveout/ClockPcm.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr UINT WM_RUN_HERE = WM_USER + 1;  // the test window runs its stored call

// Stands in for the main window: on its own thread it hands every heard buffer back to
// the current sink, as the window's MM_WOM_DONE handler does, and keeps the sink's messages.
class CPlayWindow {
public:
    HWND Handle() const { return m_thread.Handle(); }
    // Once this returns, the handler no longer uses the earlier sink.
    void SetSink(CPlaybackMusic* sink)
    {
        std::lock_guard lock(m_mutex);
        m_sink = sink;
    }
    // Runs `call` on the window's thread, between the messages already posted and later ones.
    void RunHere(std::function<void()> call)
    {
        {
            std::lock_guard lock(m_mutex);
            m_call = std::move(call);
        }
        PostMessage(Handle(), WM_RUN_HERE, 0, 0);
    }
    bool WaitFinished() { return Wait([&] { return m_finished > 0; }); }
    bool WaitPermille(int p) { return Wait([&] { return m_permille >= p; }); }
    bool WaitReturned(int n) { return Wait([&] { return m_returned >= n; }); }
    int Finished() { return Get(m_finished); }
    int Permille() { return Get(m_permille); }
    int Returned() { return Get(m_returned); }

private:
    void Handle(const MSG& m)
    {
        std::function<void()> call;
        if (m.message == WM_RUN_HERE) {
            std::lock_guard lock(m_mutex);
            call.swap(m_call);
        }
        if (call)
            call();
        {
            std::lock_guard lock(m_mutex);
            if (m.message == MM_WOM_DONE)
                CPlaybackMusic::ReturnBuffer(m_sink, m.wParam, m.lParam);
            m_returned += m.message == MM_WOM_DONE;
            m_finished += m.message == WM_MUSIC_FINISHED;
            if (m.message == WM_MUSIC_PROGRESS)
                m_permille = std::max(m_permille, static_cast<int>(m.wParam));
        }
        m_cv.notify_all();
    }
    template <typename P>
    bool Wait(P done)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 20s, done);
    }
    int Get(const int& v)
    {
        std::lock_guard lock(m_mutex);
        return v;
    }

    CPlaybackMusic* m_sink = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::function<void()> m_call;
    int m_returned = 0, m_finished = 0, m_permille = 0;
    CMessageThread m_thread{[this](const MSG& m) { Handle(m); }};  // last: joined first
};

std::string Le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string Le32(std::uint32_t v) { return Le16(v) + Le16(v >> 16); }

std::string WavFile(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, const std::string& pcm)
{
    const std::string fmt = Le16(1) + Le16(channels) + Le32(rate) + Le32(rate * channels * bits / 8) +
                            Le16(channels * bits / 8) + Le16(bits);
    const std::string body = "WAVEfmt " + Le32(16) + fmt + "data" + Le32(static_cast<std::uint32_t>(pcm.size())) + pcm;
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::int16_t Sample16(const std::string& pcm, std::size_t index)
{
    return static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * index]) | static_cast<unsigned char>(pcm[2 * index + 1]) << 8);
}

// Six channels heard as two: each side is its own front channel plus half of the other four.
std::string FoldSix(const std::string& pcm)
{
    std::string out;
    for (std::size_t frame = 0; frame < pcm.size() / 12; ++frame) {
        int others = 0;
        for (int c = 2; c < 6; ++c)
            others += Sample16(pcm, frame * 6 + c);
        for (int side = 0; side < 2; ++side)
            out += Le16(static_cast<std::uint16_t>((2 * Sample16(pcm, frame * 6 + side) + others) / 6));
    }
    return out;
}

// One playback as the application runs it: a reader converting into a sink whose window
// is the test window.
struct CPlayback {
    CPlayWindow window;
    std::unique_ptr<CPlaybackMusic> sink;
    std::unique_ptr<CMusic> reader;

    ~CPlayback()
    {
        reader.reset();  // joins its thread before the sink goes
        window.SetSink(nullptr);
        sink.reset();
    }

    // A sink for the item as the application makes one.
    void MakeSink(const MUSIC_STRUCT& item)
    {
        sink = std::make_unique<CPlaybackMusic>("");
        sink->m_music = item;
        sink->m_music.format.llLengthMs = item.format.llConvertMs;
        if (item.nType == TYPE_WAV)
            sink->m_music.format.nBitsPerSample = 16;
        sink->m_hNotifyWnd = window.Handle();
        window.SetSink(sink.get());
    }

    bool Start(const MUSIC_STRUCT& item)
    {
        MakeSink(item);
        CMusic* r = nullptr;
        InitSrcMusic(item, &r);
        reader.reset(r);
        return reader && sink->InitWriter() && reader->StartConvert(sink.get());
    }
};

class PlaybackMusic : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_clock.Loaded()) << m_clock.Error();
        m_clock.Clear();
        setenv("AUDIODEV", "tmclock", 1);
    }
    void TearDown() override { unsetenv("AUDIODEV"); }

    MUSIC_STRUCT WriteItem(const std::string& name, std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                           const std::string& pcm)
    {
        const std::string path = m_dir.File(name);
        WriteFileBytes(path, WavFile(rate, channels, bits, pcm));
        MUSIC_STRUCT rec;
        EXPECT_TRUE(ReadRecord(path, rec));
        return rec;
    }

    CClockPcm& m_clock = CClockPcm::Instance();
    CTempDir m_dir;
    CReportCatcher m_reports;
};

}  // namespace

TEST(PlaybackFormat, DeviceTakesTheSourceFormatWithAtMostTwoChannels)
{
    struct Case {
        int rate, channels, bits;
        unsigned deviceChannels, blockAlign, bytesPerSecond;
    } cases[] = {
        {44100, 1, 16, 1, 2, 88200},
        {44100, 2, 16, 2, 4, 176400},
        {48000, 6, 16, 2, 4, 192000},
        {22050, 2, 8, 2, 2, 44100},
        {96000, 2, 24, 2, 6, 576000},
    };
    for (const Case& c : cases) {
        MUSIC_FORMAT f;
        f.nSampleRate = c.rate;
        f.nChannels = c.channels;
        f.nBitsPerSample = c.bits;
        const WAVEFORMATEX w = CPlaybackMusic::DeviceFormat(f);
        EXPECT_EQ(w.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(w.nChannels, c.deviceChannels) << c.channels;
        EXPECT_EQ(w.nSamplesPerSec, static_cast<unsigned>(c.rate));
        EXPECT_EQ(w.wBitsPerSample, c.bits);
        EXPECT_EQ(w.nBlockAlign, c.blockAlign) << c.channels;
        EXPECT_EQ(w.nAvgBytesPerSec, c.bytesPerSecond) << c.channels;
        EXPECT_EQ(w.cbSize, 18);
    }
}

TEST(PlaybackFormat, ReaderSleepsOnlyTheAudioQueuedBeyondOneSecond)
{
    struct Case {
        int rate, channels, bits;
        std::int32_t queuedBytes;
        std::int64_t sleepMs;
    } cases[] = {
        {44100, 2, 16, 220500, 250},  // 1,250 ms queued
        {44100, 2, 16, 176400, 0},    // exactly one second
        {44100, 1, 16, 176400, 1000},
        {48000, 6, 16, 384000, 1000}, // the queue holds two-channel blocks
        {0, 2, 16, 220500, 0},        // no format: no division by zero
    };
    for (const Case& c : cases) {
        CPlaybackMusic sink("");
        sink.m_music.format.nSampleRate = c.rate;
        sink.m_music.format.nChannels = c.channels;
        sink.m_music.format.nBitsPerSample = c.bits;
        sink.m_nQueuedBytes = c.queuedBytes;
        EXPECT_EQ(sink.ThrottleMs(), c.sleepMs) << c.rate << " " << c.channels << " " << c.queuedBytes;
    }
}

TEST_F(PlaybackMusic, PlaysAWavItemAsTheDeviceHearsIt)
{
    const std::string stereo = Noise(176400, 1), mono = Noise(44100, 2), six = Noise(6 * 2 * 22050, 3);
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::uint16_t channels, bits;
        std::string pcm;
        unsigned deviceChannels;
        std::function<std::string(const std::string& path)> expected;
    } cases[] = {
        {"stereo.wav", 44100, 2, 16, stereo, 2, [&](const std::string&) { return stereo; }},
        {"mono.wav", 22050, 1, 16, mono, 1, [&](const std::string&) { return mono; }},
        {"six.wav", 22050, 6, 16, six, 2, [&](const std::string&) { return FoldSix(six); }},
        // Other widths reach the 16-bit sink converted by the reader, as ffmpeg converts them.
        {"eight.wav", 22050, 2, 8, Noise(44100, 4), 2, DecodeS16},
        {"wide.wav", 22050, 2, 24, Noise(6 * 22050, 5), 2, DecodeS16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_clock.Clear();
        m_clock.SetFree(true);
        const MUSIC_STRUCT item = WriteItem(c.name, c.rate, c.channels, c.bits, c.pcm);
        CPlayback play;
        ASSERT_TRUE(play.Start(item));
        ASSERT_TRUE(play.window.WaitFinished());
        EXPECT_EQ(m_clock.Heard(), c.expected(item.strPath));
        EXPECT_EQ(m_clock.Channels(), c.deviceChannels);
        EXPECT_EQ(m_clock.Rate(), c.rate);
        EXPECT_EQ(play.window.Permille(), 1000);
        // Every buffer came back ahead of the finished message.
        EXPECT_EQ(play.sink->m_nPendingBuffers, 0);
        EXPECT_EQ(play.sink->m_nQueuedBytes, 0);
        EXPECT_EQ(play.sink->m_hWaveOut, 0u);
    }
    EXPECT_TRUE(m_reports.Texts().empty());
}

TEST_F(PlaybackMusic, LastBlockPastTheLengthStillPlaysBeforeTheEnd)
{
    CPlayback play;
    MUSIC_STRUCT item;
    item.format = {44100, 2, 1411, 16, 0, 500, 500};
    play.MakeSink(item);
    ASSERT_TRUE(play.sink->InitWriter());

    // Blocks that split frames; the length (88,200 bytes) is passed by the fifth.
    const std::string pcm = Noise(5 * 20001);
    int accepted = 0;
    for (std::size_t at = 0; at < pcm.size(); at += 20001) {
        if (!play.sink->WriteSamples(pcm.data() + at, 20001))
            break;
        ++accepted;
    }
    EXPECT_EQ(accepted, 4);

    // Nothing has been heard yet when the reader closes; the close waits for the device.
    std::thread reader([&] { play.sink->CloseWriter(); });
    m_clock.SetFree(true);
    reader.join();
    ASSERT_TRUE(play.window.WaitFinished());
    EXPECT_EQ(m_clock.Heard(), pcm.substr(0, pcm.size() - pcm.size() % 4));
    EXPECT_EQ(play.window.Finished(), 1);
    EXPECT_EQ(play.sink->m_nPendingBuffers, 0);
}

TEST_F(PlaybackMusic, StopSilencesTheDeviceAtOnce)
{
    const std::string pcm = Noise(2 * 176400);
    const MUSIC_STRUCT item = WriteItem("two-seconds.wav", 44100, 2, 16, pcm);
    CPlayback play;
    ASSERT_TRUE(play.Start(item));
    // Nothing is heard, so the reader stops a little over one second ahead and sleeps.
    ASSERT_TRUE(play.window.WaitPermille(550));
    m_clock.Allow(11025);  // a quarter of a second is heard
    ASSERT_TRUE(play.window.WaitReturned(1));

    play.sink->CancelConvert();
    play.reader->CancelConvert();
    ASSERT_TRUE(play.window.WaitFinished());
    m_clock.Allow(100000);
    const std::string heard = m_clock.Heard();
    EXPECT_GE(heard.size(), 32768u);
    EXPECT_LE(heard.size(), 44100u);
    EXPECT_EQ(heard, pcm.substr(0, heard.size()));
    EXPECT_LT(play.window.Permille(), 1000);
    EXPECT_EQ(play.window.Finished(), 1);
    EXPECT_EQ(play.sink->m_nPendingBuffers, 0);
    EXPECT_EQ(play.sink->m_nQueuedBytes, 0);
    EXPECT_EQ(m_clock.PendingBytes(), 0u);
}

TEST_F(PlaybackMusic, DeviceThatCannotOpenIsReportedAndNothingPlays)
{
    struct Case {
        const char* device;
        int bits;
        bool window;
        const char* text;
    } cases[] = {
        {"tm-no-such-device", 16, true, "Specified device identifier is out of range. - "},
        {"hw:29", 16, true, "No device driver is present. - "},
        {"tmclock", 12, true, "Attempted to open with an unsupported waveform-audio format. - "},
        {"tmclock", 16, false, "WaveOutOpen failed. unknown error. - "},
    };
    for (const Case& c : cases) {
        setenv("AUDIODEV", c.device, 1);
        m_reports.Clear();
        CPlayback play;
        MUSIC_STRUCT item;
        item.format = {44100, 2, 1411, c.bits, 0, 1000, 1000};
        play.MakeSink(item);
        if (!c.window)
            play.sink->m_hNotifyWnd = 0;
        EXPECT_FALSE(play.sink->InitWriter()) << c.text;
        EXPECT_EQ(m_reports.Boxes(), std::vector<std::string>{c.text});
        const std::string block(4096, '\0');
        EXPECT_FALSE(play.sink->WriteSamples(block.data(), block.size())) << c.text;
        EXPECT_EQ(play.window.Returned(), 0);
    }
    EXPECT_TRUE(m_clock.Heard().empty());
}

// A reader that ends on the window's thread (as MP3 readers do): the close returns at
// once although nothing has been heard yet; the queue plays out, then the finished
// message comes and every buffer is counted and freed.
TEST_F(PlaybackMusic, CloseOnTheWindowThreadNeverWaitsForTheDevice)
{
    m_clock.SetFree(false);
    CPlayback play;
    MUSIC_STRUCT item;
    item.format = {44100, 2, 1411, 16, 0, 1000, 1000};
    play.MakeSink(item);
    ASSERT_TRUE(play.sink->InitWriter());
    const std::string pcm = Noise(3 * 32768);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(play.sink->WriteSamples(pcm.data() + i * 32768, 32768));

    play.window.RunHere([&] { play.sink->CloseWriter(); });
    EXPECT_EQ(play.window.Finished(), 0);
    EXPECT_TRUE(m_clock.Heard().empty());
    m_clock.SetFree(true);
    ASSERT_TRUE(play.window.WaitFinished());
    ASSERT_TRUE(play.window.WaitReturned(3));
    EXPECT_EQ(m_clock.Heard(), pcm);
    EXPECT_EQ(play.sink->m_nPendingBuffers, 0);
    EXPECT_EQ(play.sink->m_nQueuedBytes, 0);
}

// A playback closed while playing: the device hands the dropped buffers back to a window
// that never gets to them. The sink frees them itself when it goes; a late hand-back
// (to no sink, or to the next one) touches nothing and counts nothing off.
TEST_F(PlaybackMusic, BuffersNeverHandedBackAreFreedByTheSink)
{
    CRecordingTarget unhandled;
    MUSIC_STRUCT item;
    item.format = {44100, 2, 1411, 16, 0, 1000, 1000};
    auto sink = std::make_unique<CPlaybackMusic>("");
    sink->m_music = item;
    sink->m_hNotifyWnd = unhandled.Handle();
    ASSERT_TRUE(sink->InitWriter());
    const std::string pcm = Noise(3 * 8192);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sink->WriteSamples(pcm.data() + i * 8192, 8192));
    sink->CancelConvert();
    sink->CloseWriter();
    sink.reset();
    std::vector<MSG> late;
    for (const MSG& m : unhandled.Messages())
        if (m.message == MM_WOM_DONE)
            late.push_back(m);
    ASSERT_EQ(late.size(), 3u);

    CPlayback next;
    next.MakeSink(item);
    ASSERT_TRUE(next.sink->InitWriter());
    CPlaybackMusic::ReturnBuffer(nullptr, late[0].wParam, late[0].lParam);
    CPlaybackMusic::ReturnBuffer(next.sink.get(), late[0].wParam, late[0].lParam);
    EXPECT_EQ(next.sink->m_nPendingBuffers, 0);
    EXPECT_EQ(next.sink->m_nQueuedBytes, 0);
}
