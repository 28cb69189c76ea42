/*
 * Plays PCM buffers through ALSA, with a thread for each open device that copies, waits and hands
 * buffers back. The waveOut functions look a handle up in a registry and pass the call to its
 * Device, which changes its shared state under a mutex and wakes the thread through an eventfd.
 * The thread moves a buffer from the queue to the heard list once it is wholly copied, and posts
 * MM_WOM_DONE when the play position reaches its end. A caller opens, prepares and writes, then
 * resets or waits for its buffers before it closes.
 */
#include "platform/waveout/WaveOut.h"

#include "platform/core/Window.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kBufferUs = 500000;  // ALSA ring: short, so a reset drops little and latency stays low
constexpr unsigned kPeriodUs = 100000;
constexpr int kMaxWaitMs = 100;         // longest sleep while audio is still to be heard

// ALSA prints its own diagnostics to stderr; our callers report failures themselves.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Write, Reset and Close run on the callers' threads, the work on the stream on the device thread.
// That thread alone changes m_failed and m_heard, so it may read them without the lock, but it
// changes them under the lock because callers read them too.
class Device {
public:
    // Takes over pcm and wakeFd, which the destructor closes.
    Device(snd_pcm_t* pcm, HWND notify, unsigned frameBytes, unsigned rate, int wakeFd)
        : m_pcm(pcm), m_notify(notify), m_frameBytes(frameBytes), m_rate(rate), m_wakeFd(wakeFd)
    {
    }
    ~Device()
    {
        // The thread uses both the stream and the eventfd, so it has to end before either is
        // closed. After a successful Close there is nothing left to join.
        Stop();
        snd_pcm_close(m_pcm);
        ::close(m_wakeFd);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    void Start(HWAVEOUT id)
    {
        // Return puts the id into its messages, so it is set before the thread exists.
        m_id = id;
        m_thread = std::thread(&Device::Run, this);
    }

    MMRESULT Write(WAVEHDR* h)
    {
        std::lock_guard lock(m_mutex);
        // The checks and the push share one lock with the test in Close, so no buffer can enter a
        // queue that Close has just found empty.
        if (m_closing)
            return MMSYSERR_INVALHANDLE;
        if (m_failed)
            return MMSYSERR_NODRIVER;
        // A buffer written a second time still carries WHDR_DONE from its first round.
        h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        m_queue.push_back(h);
        Wake();
        return MMSYSERR_NOERROR;
    }

    MMRESULT Reset()
    {
        std::unique_lock lock(m_mutex);
        // The thread of a closing device may have ended already, and then nobody would answer the
        // wait below.
        if (m_closing)
            return MMSYSERR_INVALHANDLE;
        // Each caller waits for its own number. After 4 earlier resets this one takes 5 and
        // returns once m_resetsDone is 5 or more, so one DoReset can answer several callers.
        const std::uint64_t ticket = ++m_resetsAsked;
        Wake();
        m_cv.wait(lock, [&] { return m_resetsDone >= ticket; });
        return MMSYSERR_NOERROR;
    }

    MMRESULT Close()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_closing)
                return MMSYSERR_INVALHANDLE;
            // A buffer wholly copied to ALSA has left the queue but is still playing, so both
            // lists must be empty.
            if (!m_queue.empty() || !m_heard.empty())
                return WAVERR_STILLPLAYING;
            m_closing = true;  // no write can slip in from here on
        }
        // Outside the lock, since the thread needs the mutex to see m_stop and finish.
        Stop();
        return MMSYSERR_NOERROR;
    }

private:
    struct Copied {
        WAVEHDR* header;
        snd_pcm_uframes_t end;  // frame count since the last prepare once its last frame is heard
    };

    void Wake()
    {
        // The eventfd keeps its count until it is read, so a wake sent before the thread reaches
        // poll still ends that poll at once.
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }

    void Stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            Wake();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    // Hands one buffer back; the receiver may free it at once, so it is not touched after.
    void Return(WAVEHDR* h)
    {
        // The flags are settled before the message goes out: its receiver may unprepare the header
        // at once, which is refused while WHDR_INQUEUE is set.
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        PostMessage(m_notify, MM_WOM_DONE, static_cast<WPARAM>(m_id), reinterpret_cast<LPARAM>(h));
    }

    // With the lock held: every buffer, heard or not, goes back in queue order.
    void ReturnAll()
    {
        for (const Copied& c : m_heard)
            Return(c.header);
        m_heard.clear();
        for (WAVEHDR* h : m_queue)
            Return(h);
        m_queue.clear();
        // The first buffer, perhaps copied in part, is gone, so the next one starts at its first
        // byte.
        m_offset = 0;
    }

    // Makes the failure final: m_failed is not cleared again, and later writes get
    // MMSYSERR_NODRIVER. It takes the lock itself, so it must not be called with the lock held.
    void Fail()
    {
        std::lock_guard lock(m_mutex);
        m_failed = true;
        ReturnAll();
    }

    // Everything written so far has been heard (an underrun); start again from frame 0.
    void AllHeard()
    {
        {
            std::lock_guard lock(m_mutex);
            for (const Copied& c : m_heard)
                Return(c.header);
            m_heard.clear();
        }
        // A buffer copied only in part stays queued and goes on from m_offset. If 600 of its 1000
        // frames were copied before the underrun, the other 400 are counted from zero and its end
        // becomes 400.
        m_written = 0;
        if (snd_pcm_prepare(m_pcm) < 0)
            Fail();
    }

    // Returns the buffers whose last frame has been heard; false when the device failed.
    bool CollectHeard(snd_pcm_uframes_t& played)
    {
        // The play position is what was written less what ALSA still holds. With 10000 frames
        // written and a delay of 4000, played is 6000: a buffer ending at 5000 goes back, one
        // ending at 8000 waits.
        played = m_written;
        snd_pcm_sframes_t delay = 0;
        int e = snd_pcm_delay(m_pcm, &delay);
        if (e == -EPIPE || snd_pcm_state(m_pcm) == SND_PCM_STATE_XRUN) {
            AllHeard();
            played = 0;
            return !m_failed;
        }
        if (e < 0) {
            if (snd_pcm_recover(m_pcm, e, 1) < 0) {
                Fail();
                return false;
            }
            AllHeard();
            played = 0;
            return !m_failed;
        }
        if (delay > 0)
            played = m_written - std::min<snd_pcm_uframes_t>(m_written, static_cast<snd_pcm_uframes_t>(delay));
        std::lock_guard lock(m_mutex);
        while (!m_heard.empty() && m_heard.front().end <= played) {
            Return(m_heard.front().header);
            m_heard.pop_front();
        }
        return true;
    }

    // Needs the lock held, so a buffer is either returned here or written after the reset and
    // played. The drop leaves the stream stopped, and it must be prepared again before it takes
    // new frames.
    void DoReset()
    {
        snd_pcm_drop(m_pcm);
        snd_pcm_prepare(m_pcm);
        m_written = 0;
        ReturnAll();
        m_resetsDone = m_resetsAsked;
        m_cv.notify_all();
    }

    // Each pass looks for a reset or a stop first, then returns heard buffers and copies what the
    // ring will take. Copying any frames starts a new pass, so a reset waits for one non-blocking
    // write at most. The thread sleeps only when the ring is full or nothing is queued.
    void Run()
    {
        std::vector<pollfd> fds;
        for (;;) {
            WAVEHDR* current = nullptr;
            bool waitingForAudio = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_resetsDone != m_resetsAsked) {
                    DoReset();
                    continue;
                }
                if (m_stop)
                    break;
                // The pointer stays good after the lock is released, as only this thread takes
                // buffers out of the queue.
                if (!m_queue.empty())
                    current = m_queue.front();
                waitingForAudio = !m_heard.empty();
            }

            snd_pcm_uframes_t played = 0;
            if (waitingForAudio && !CollectHeard(played))
                continue;

            bool needRoom = false;
            if (current && !m_failed) {
                // Whole frames only: 10 bytes of 4-byte frames play as 8.
                const DWORD length = current->dwBufferLength - current->dwBufferLength % m_frameBytes;
                if (m_offset >= length) {
                    // The buffer changes lists under one lock, so Close cannot find it in neither.
                    // A buffer without a whole frame comes here too, and its end is that of the
                    // audio before it.
                    std::lock_guard lock(m_mutex);
                    m_queue.pop_front();
                    m_heard.push_back({current, m_written});
                    m_offset = 0;
                    continue;
                }
                snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, current->lpData + m_offset, (length - m_offset) / m_frameBytes);
                if (n > 0) {
                    m_offset += static_cast<DWORD>(n) * m_frameBytes;
                    m_written += static_cast<snd_pcm_uframes_t>(n);
                    continue;
                }
                if (n == -EPIPE) {
                    AllHeard();
                    continue;
                }
                if (n != -EAGAIN && n != 0) {
                    if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0)
                        Fail();
                    continue;
                }
                // The ring is full; the buffer stays first in the queue and m_offset keeps its
                // place.
                needRoom = true;
            }

            // Sleep until there is room, the next buffer should have been heard, or we are woken.
            int timeout = -1;
            {
                std::lock_guard lock(m_mutex);
                if (!m_heard.empty()) {
                    const snd_pcm_uframes_t left = m_heard.front().end > played ? m_heard.front().end - played : 0;
                    // The added millisecond makes up for the rounding down. At 44100 Hz, 441
                    // frames left give 10 + 1 = 11 ms, while 22050 frames give 501, cut to 100.
                    timeout = static_cast<int>(std::clamp<std::uint64_t>(left * 1000 / m_rate + 1, 2, kMaxWaitMs));
                }
            }
            if (needRoom)
                timeout = timeout < 0 ? kMaxWaitMs : timeout;
            fds.assign(1, pollfd{m_wakeFd, POLLIN, 0});
            int pcmCount = 0;
            // The stream is polled only when there is something to copy; otherwise free room in
            // the ring would end every sleep at once.
            if (needRoom) {
                pcmCount = snd_pcm_poll_descriptors_count(m_pcm);
                if (pcmCount > 0) {
                    fds.resize(1 + pcmCount);
                    pcmCount = snd_pcm_poll_descriptors(m_pcm, fds.data() + 1, static_cast<unsigned>(pcmCount));
                }
            }
            ::poll(fds.data(), 1 + std::max(pcmCount, 0), timeout);
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                // Reading sets the count back to zero; left alone, it would end each later poll
                // immediately.
                [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
            }
            if (pcmCount > 0) {
                unsigned short revents = 0;
                snd_pcm_poll_descriptors_revents(m_pcm, fds.data() + 1, static_cast<unsigned>(pcmCount), &revents);
            }
        }
        // A closing device has nothing queued; a device being destroyed gives back what it holds.
        snd_pcm_drop(m_pcm);
        std::lock_guard lock(m_mutex);
        ReturnAll();
        m_resetsDone = m_resetsAsked;  // a reset that came with the close is answered too
        m_cv.notify_all();
    }

    snd_pcm_t* m_pcm;
    HWND m_notify;
    HWAVEOUT m_id = 0;
    const unsigned m_frameBytes;
    const unsigned m_rate;
    const int m_wakeFd;
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<WAVEHDR*> m_queue;  // written, not yet wholly copied to ALSA
    std::deque<Copied> m_heard;    // copied, waiting to be heard
    std::uint64_t m_resetsAsked = 0;
    std::uint64_t m_resetsDone = 0;
    bool m_stop = false;
    bool m_closing = false;
    bool m_failed = false;

    // The device thread's own.
    DWORD m_offset = 0;                 // bytes of the queue's first buffer copied to ALSA
    snd_pcm_uframes_t m_written = 0;    // frames copied since the last prepare
};

struct Registry {
    std::mutex mutex;
    std::map<HWAVEOUT, std::shared_ptr<Device>> devices;
    // Starts at 1, as waveOutOpen stores 0 for a failed open.
    HWAVEOUT next = 1;
};

Registry& TheRegistry()
{
    static Registry r;
    return r;
}

// The shared pointer keeps the device alive for the caller even if another thread closes it and
// takes it out of the map meanwhile.
std::shared_ptr<Device> Find(HWAVEOUT h)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.devices.find(h);
    return it == r.devices.end() ? nullptr : it->second;
}

// 24-bit samples are packed into three bytes, which agrees with the nBlockAlign test in
// waveOutOpen: stereo makes 2 * 24 / 8 = 6 bytes a frame.
bool AlsaFormat(unsigned bits, snd_pcm_format_t& out)
{
    switch (bits) {
    case 8: out = SND_PCM_FORMAT_U8; return true;
    case 16: out = SND_PCM_FORMAT_S16_LE; return true;
    case 24: out = SND_PCM_FORMAT_S24_3LE; return true;
    case 32: out = SND_PCM_FORMAT_S32_LE; return true;
    default: return false;
    }
}

// A name the configuration defines, whose hardware is missing, means no driver; a name
// nobody defines is a device that does not exist.
bool IsDefinedPcm(const std::string& name)
{
    // Arguments are cut off before the lookup: "hw:1,0" is searched as "pcm.hw".
    std::string base = name.substr(0, name.find(':'));
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0 || !top)
        return false;
    snd_config_t* node = nullptr;
    bool found = snd_config_search(top, ("pcm." + base).c_str(), &node) == 0;
    snd_config_unref(top);
    return found;
}

MMRESULT OpenError(int e, const std::string& name)
{
    switch (-e) {
    case ENOENT: return IsDefinedPcm(name) ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
    case ENODEV:
    case ENXIO: return MMSYSERR_NODRIVER;
    case EBUSY:
    case EAGAIN: return MMSYSERR_ALLOCATED;
    case ENOMEM: return MMSYSERR_NOMEM;
    default: return MMSYSERR_ERROR;
    }
}

// Sets the format; false when the device cannot play it.
bool Configure(snd_pcm_t* pcm, snd_pcm_format_t format, unsigned channels, unsigned rate)
{
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    // The rate must match exactly, so a device without it is refused here rather than played at
    // the wrong speed.
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, format) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, channels) < 0 ||
        snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) < 0)
        return false;
    unsigned bufferUs = kBufferUs, periodUs = kPeriodUs;
    // The nearest times the device offers will do, so these results are not checked.
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr);
    if (snd_pcm_hw_params(pcm, hw) < 0)
        return false;

    snd_pcm_uframes_t period = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) == 0) {
        snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);  // play as soon as anything is there
        // Room is reported to the poll in Run once a whole period is free, not for every few
        // frames.
        snd_pcm_sw_params_set_avail_min(pcm, sw, period ? period : 1);
        snd_pcm_sw_params(pcm, sw);
    }
    return snd_pcm_prepare(pcm) == 0;
}

}  // namespace

MMRESULT waveOutOpen(HWAVEOUT* out, UINT deviceId, const WAVEFORMATEX* format, HWND notifyWnd, DWORD flags)
{
    if (!out || !format)
        return MMSYSERR_INVALPARAM;
    *out = 0;
    if (deviceId != WAVE_MAPPER)
        return MMSYSERR_BADDEVICEID;
    // Played buffers come back only through the window; without one they could never be freed.
    if ((flags & ~(CALLBACK_WINDOW | WAVE_ALLOWSYNC)) != 0 || !(flags & CALLBACK_WINDOW) || !notifyWnd)
        return MMSYSERR_INVALPARAM;

    snd_pcm_format_t alsaFormat;
    const WAVEFORMATEX& f = *format;
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels < 1 || f.nChannels > 2 || f.nSamplesPerSec == 0 ||
        !AlsaFormat(f.wBitsPerSample, alsaFormat) || f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8)
        return WAVERR_BADFORMAT;

    static std::once_flag quiet;
    // The handler belongs to the whole process, so it is set once and not for each device.
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });

    const char* env = std::getenv("AUDIODEV");
    const std::string name = env && *env ? env : "default";
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a full ring makes snd_pcm_writei return -EAGAIN instead of holding the
    // thread where no wake could reach it.
    int e = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (e < 0)
        return OpenError(e, name);
    if (!Configure(pcm, alsaFormat, f.nChannels, f.nSamplesPerSec)) {
        snd_pcm_close(pcm);
        return WAVERR_BADFORMAT;
    }
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        snd_pcm_close(pcm);
        return MMSYSERR_NOMEM;
    }

    auto device = std::make_shared<Device>(pcm, notifyWnd, f.nBlockAlign, f.nSamplesPerSec, wake);
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const HWAVEOUT id = r.next++;
    try {
        device->Start(id);
    } catch (const std::system_error&) {
        return MMSYSERR_NOMEM;  // the device closes the stream on destruction
    }
    r.devices[id] = device;
    *out = id;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header)
{
    if (!Find(device))
        return MMSYSERR_INVALHANDLE;
    // A null data pointer is accepted only with a length of zero.
    if (!header || (!header->lpData && header->dwBufferLength))
        return MMSYSERR_INVALPARAM;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT, WAVEHDR* header)
{
    // Needs nothing of the device, which may have been closed since it handed the buffer back.
    if (!header)
        return MMSYSERR_INVALPARAM;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header)
{
    auto d = Find(device);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (!header)
        return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    return d->Write(header);
}

MMRESULT waveOutReset(HWAVEOUT device)
{
    auto d = Find(device);
    return d ? d->Reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutClose(HWAVEOUT device)
{
    auto d = Find(device);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    MMRESULT r = d->Close();
    if (r == MMSYSERR_NOERROR) {
        // The device is still held by d here, so its destructor runs at the return, after the
        // registry's lock is released.
        Registry& reg = TheRegistry();
        std::lock_guard lock(reg.mutex);
        reg.devices.erase(device);
    }
    return r;
}
