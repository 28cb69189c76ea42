/*
 * Tests the waveOut calls against ALSA outputs chosen through AUDIODEV, which has to be set before
 * waveOutOpen. Tests that compare exact output bytes write to a raw file; those that depend on
 * when sound is heard use the tmclock device and grant it frames. Finished buffers come back as
 * MM_WOM_DONE messages to a recording window, and Done() takes the next one, so the order of
 * return is checked along with the header flags.
 */
#include "platform/waveout/WaveOut.h"

#include "platform/core/Window.h"
#include "tests/platform/waveout/ClockPcm.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Derives the block align and byte rate from the other values: 44100 Hz, 2 channels and 16 bits
// give 2 * 16 / 8 = 4 bytes a frame and 176400 bytes a second. Nothing is validated, so refused
// formats can be built too.
WAVEFORMATEX Pcm(unsigned rate, unsigned channels, unsigned bits)
{
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<std::uint16_t>(channels);
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = static_cast<std::uint16_t>(bits);
    f.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Sets AUDIODEV for one test and restores it afterwards.
class CAudioDev {
public:
    explicit CAudioDev(const std::string& name)
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // m_had tells a variable that was unset from one that was empty.
        if (const char* old = std::getenv("AUDIODEV"))
            m_old = old, m_had = true;
        setenv("AUDIODEV", name.c_str(), 1);
    }
    ~CAudioDev()
    {
        if (m_had)
            setenv("AUDIODEV", m_old.c_str(), 1);
        else
            unsetenv("AUDIODEV");
    }
private:
    std::string m_old;
    bool m_had = false;
};

// Buffers the test owns; the device only borrows them.
struct Buffers {
    std::vector<std::string> data;
    std::vector<WAVEHDR> headers;
    // Each header points into the string of the same index, so data must not be resized or changed
    // while a header is in use, and a copy of the struct would still point into the original.
    Buffers(const std::vector<std::string>& blocks) : data(blocks), headers(blocks.size())
    {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            headers[i].lpData = data[i].data();
            headers[i].dwBufferLength = static_cast<DWORD>(data[i].size());
        }
    }
};

// Gives the header carried in lParam of the next done message, or null if none came, so a
// comparison with the expected header fails cleanly.
WAVEHDR* Done(CRecordingTarget& window)
{
    auto m = window.WaitFor(MM_WOM_DONE);
    return m ? reinterpret_cast<WAVEHDR*>(m->lParam) : nullptr;
}

class WaveOutClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running with unbound functions.
        ASSERT_TRUE(m_clock.Loaded()) << m_clock.Error();
        m_clock.Clear();
    }
    // Initialised before any test opens a device, so ALSA_CONFIG_PATH already names the
    // configuration. The instance is shared by the whole process, which is why SetUp clears what
    // earlier tests left.
    CClockPcm& m_clock = CClockPcm::Instance();
    CAudioDev m_dev{"tmclock"};
    CRecordingTarget m_window;
};

}  // namespace

TEST(WaveOut, OpenRefusals)
{
    CTempDir dir;
    const std::string file = "file:FILE=" + dir.File("out.raw") + ",FORMAT=raw";
    CRecordingTarget window;
    WAVEFORMATEX badTag = Pcm(44100, 2, 16);
    badTag.wFormatTag = 3;
    WAVEFORMATEX badAlign = Pcm(44100, 2, 16);
    // A frame of 2 channels at 16 bits is 4 bytes, so 2 contradicts the other fields.
    badAlign.nBlockAlign = 2;
    // Each row spoils one thing. The format rows use the file device, so that the device itself is
    // no reason for refusal.
    struct Case {
        const char* what;
        std::string device;
        WAVEFORMATEX format;
        HWND notify;
        MMRESULT expected;
    } cases[] = {
        {"unknown device name", "tm-no-such-device", Pcm(44100, 2, 16), window.Handle(), MMSYSERR_BADDEVICEID},
        {"defined device, no hardware", "hw:29", Pcm(44100, 2, 16), window.Handle(), MMSYSERR_NODRIVER},
        {"12-bit samples", file, Pcm(44100, 2, 12), window.Handle(), WAVERR_BADFORMAT},
        {"three channels", file, Pcm(44100, 3, 16), window.Handle(), WAVERR_BADFORMAT},
        {"no channels", file, Pcm(44100, 0, 16), window.Handle(), WAVERR_BADFORMAT},
        {"not PCM", file, badTag, window.Handle(), WAVERR_BADFORMAT},
        {"block align not the frame size", file, badAlign, window.Handle(), WAVERR_BADFORMAT},
        {"no window to hand buffers back to", file, Pcm(44100, 2, 16), 0, MMSYSERR_INVALPARAM},
    };
    for (const Case& c : cases) {
        CAudioDev dev(c.device);
        // Starts nonzero so that the check for 0 shows that a refused open clears the handle.
        HWAVEOUT h = 99;
        EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &c.format, c.notify, CALLBACK_WINDOW | WAVE_ALLOWSYNC), c.expected) << c.what;
        EXPECT_EQ(h, 0u) << c.what;
    }
    EXPECT_TRUE(window.Messages().empty());
}

TEST(WaveOut, PlaysBuffersInOrderAndHandsEachBack)
{
    CTempDir dir;
    CAudioDev dev("file:FILE=" + dir.File("out.raw") + ",FORMAT=raw");
    CRecordingTarget window;
    const WAVEFORMATEX format = Pcm(22050, 2, 16);
    HWAVEOUT h = 0;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &format, window.Handle(), CALLBACK_WINDOW), MMSYSERR_NOERROR);

    // The last block ends inside a frame: only its whole frames are played.
    Buffers b({Noise(4000, 1), Noise(17640, 2), Noise(4003, 3)});
    // The header has not been prepared yet. The refusal must leave it fit for the loop below,
    // which prepares and queues it normally.
    EXPECT_EQ(waveOutWrite(h, &b.headers[0]), WAVERR_UNPREPARED);
    for (WAVEHDR& w : b.headers) {
        ASSERT_EQ(waveOutPrepareHeader(h, &w), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &w), MMSYSERR_NOERROR);
    }
    for (WAVEHDR& w : b.headers) {
        WAVEHDR* back = Done(window);
        ASSERT_EQ(back, &w);
        // Handing back sets the done flag and clears the queue flag, while the prepared flag stays
        // until the header is unprepared.
        EXPECT_EQ(back->dwFlags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
        EXPECT_EQ(window.Messages().back().wParam, h);
        EXPECT_EQ(waveOutUnprepareHeader(h, back), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    // Read only after the close, when the output is complete. A frame is 4 bytes, so the last
    // block of 4003 holds 1000 whole frames and its final 3 bytes are not played.
    EXPECT_EQ(ReadFileBytes(dir.File("out.raw")), b.data[0] + b.data[1] + b.data[2].substr(0, 4000));

    // The handle is dead, but a buffer handed back can still be unprepared.
    b.headers[0].dwFlags = WHDR_DONE | WHDR_PREPARED;
    // The prepared flag was set again by hand, so it is the dead handle and not the header that
    // gets this write refused.
    EXPECT_EQ(waveOutWrite(h, &b.headers[0]), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutUnprepareHeader(h, &b.headers[0]), MMSYSERR_NOERROR);
    EXPECT_EQ(b.headers[0].dwFlags, WHDR_DONE);
}

TEST_F(WaveOutClock, BufferComesBackOnceHeardAndResetDropsTheRest)
{
    const WAVEFORMATEX format = Pcm(8000, 1, 16);
    HWAVEOUT h = 0;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &format, m_window.Handle(), CALLBACK_WINDOW), MMSYSERR_NOERROR);
    EXPECT_EQ(m_clock.Channels(), 1u);
    EXPECT_EQ(m_clock.Rate(), 8000u);

    Buffers b({Noise(2000, 4), Noise(2000, 5), Noise(2000, 6)});  // 1000 frames each
    for (WAVEHDR& w : b.headers) {
        ASSERT_EQ(waveOutPrepareHeader(h, &w), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &w), MMSYSERR_NOERROR);
    }
    // The first buffer and half the second are heard: only the first comes back.
    m_clock.Allow(1500);
    // Of the 1500 frames, 1000 finish the first buffer and at most 500 go to the second, which
    // stays queued and so blocks both unprepare and close.
    ASSERT_EQ(Done(m_window), &b.headers[0]);
    EXPECT_EQ(m_window.Count(MM_WOM_DONE), 1);
    EXPECT_EQ(waveOutUnprepareHeader(h, &b.headers[1]), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);

    // Reset: silent at once, and everything queued is back before it returns.
    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    // Count includes the message already taken by Done(): one from before the reset and two from
    // it.
    EXPECT_EQ(m_window.Count(MM_WOM_DONE), 3);
    EXPECT_EQ(Done(m_window), &b.headers[1]);
    EXPECT_EQ(Done(m_window), &b.headers[2]);
    EXPECT_EQ(b.headers[2].dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    const std::string heard = m_clock.Heard();
    EXPECT_EQ(heard.substr(0, 2000), b.data[0]);
    // A frame is 2 bytes here, so 1500 frames allow 3000 bytes. The reset may come before the last
    // 500 frames are taken, so any size from 2000 to 3000 is right, as long as the tail matches
    // the start of the second block.
    EXPECT_LE(heard.size(), 3000u);
    EXPECT_EQ(heard.substr(2000), b.data[1].substr(0, heard.size() - 2000));
    // With credit to spare, leftovers of the dropped buffers would now be heard and spoil the
    // comparison further down. The same credit lets the next buffer play.
    m_clock.Allow(10000);
    EXPECT_EQ(m_clock.PendingBytes(), 0u);

    // The device plays on after a reset.
    Buffers more({Noise(2000, 7)});
    ASSERT_EQ(waveOutPrepareHeader(h, &more.headers[0]), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &more.headers[0]), MMSYSERR_NOERROR);
    ASSERT_EQ(Done(m_window), &more.headers[0]);
    EXPECT_EQ(m_clock.Heard(), heard + more.data[0]);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOutClock, KeepsPlayingAcrossAnUnderrun)
{
    // Has to follow SetUp, whose Clear() turns free running off. From here on no Allow() is
    // needed.
    m_clock.SetFree(true);
    const WAVEFORMATEX format = Pcm(44100, 2, 16);
    HWAVEOUT h = 0;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &format, m_window.Handle(), CALLBACK_WINDOW), MMSYSERR_NOERROR);
    Buffers b({Noise(8000, 8), Noise(8000, 9)});
    // Each buffer is heard before the next one comes: the device runs dry in between.
    for (WAVEHDR& w : b.headers) {
        ASSERT_EQ(waveOutPrepareHeader(h, &w), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &w), MMSYSERR_NOERROR);
        // Waiting here before the next write is what creates the gap.
        ASSERT_EQ(Done(m_window), &w);
    }
    // The two blocks must join exactly, with nothing lost, repeated or inserted where the device
    // ran dry.
    EXPECT_EQ(m_clock.Heard(), b.data[0] + b.data[1]);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}
