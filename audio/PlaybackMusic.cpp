#include "audio/PlaybackMusic.h"

#include "audio/ChannelFold.h"
#include "platform/core/Tick.h"

#include <algorithm>
#include <climits>
#include <thread>
#include <new>

namespace {

constexpr std::int64_t kAheadMs = 1000;      // audio kept queued ahead of what is heard
constexpr int kReturnWaits = 51;             // after a reset: 10 ms waits for the buffers to come back
constexpr std::int64_t kDrainSlackMs = 1000; // beyond the queued audio, before giving up on a drain

int DeviceChannels(int channels) { return CChannelFold::OutputChannels(channels); }

}  // namespace

CPlaybackMusic::CPlaybackMusic(const char* path) : CMusic(path) {}

CPlaybackMusic::~CPlaybackMusic()
{
    if (m_drainThread.joinable()) {
        m_bAbandon = true;
        CancelConvert();
        m_drainThread.join();
    }
    // An owner that gives up after InitWriter (its reader did not start) never calls CloseWriter.
    if (HWAVEOUT device = m_hWaveOut.exchange(0)) {
        waveOutReset(device);
        waveOutClose(device);
    }
    // The device is closed and touches none of them any more.
    std::lock_guard lock(m_queuedMutex);
    for (const auto& [header, device] : m_queued)
        FreeBuffer(device, header);
}

WAVEFORMATEX CPlaybackMusic::DeviceFormat(const MUSIC_FORMAT& f)
{
    WAVEFORMATEX w;
    const int channels = DeviceChannels(f.nChannels);
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = static_cast<std::uint16_t>(std::max(channels, 0));
    w.nSamplesPerSec = static_cast<std::uint32_t>(std::max(f.nSampleRate, 0));
    w.wBitsPerSample = static_cast<std::uint16_t>(std::clamp(f.nBitsPerSample, 0, 0xFFFF));
    w.nBlockAlign = static_cast<std::uint16_t>(w.wBitsPerSample / 8 * w.nChannels);
    w.nAvgBytesPerSec = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w.wBitsPerSample) * w.nSamplesPerSec / 8 * w.nChannels);
    w.cbSize = 18;
    return w;
}

std::int64_t CPlaybackMusic::QueuedMs() const
{
    const MUSIC_FORMAT& f = m_music.format;
    const std::int64_t channels = DeviceChannels(f.nChannels);
    if (channels <= 0 || f.nBitsPerSample <= 0 || f.nSampleRate <= 0)
        return 0;
    return static_cast<std::int64_t>(m_nQueuedBytes.load()) * 8000 / channels / f.nBitsPerSample / f.nSampleRate;
}

std::int64_t CPlaybackMusic::ThrottleMs() const
{
    const std::int64_t queuedMs = QueuedMs();
    return queuedMs > kAheadMs ? queuedMs - kAheadMs : 0;
}

bool CPlaybackMusic::InitWriter()
{
    if (HWAVEOUT old = m_hWaveOut.exchange(0)) {
        waveOutReset(old);
        waveOutClose(old);
    }
    m_bStop = false;
    m_partial.clear();
    m_nPendingBuffers = 0;
    m_nQueuedBytes = 0;

    const WAVEFORMATEX format = DeviceFormat(m_music.format);
    HWAVEOUT device = 0;
    MMRESULT r = waveOutOpen(&device, WAVE_MAPPER, &format, m_hNotifyWnd, CALLBACK_WINDOW | WAVE_ALLOWSYNC);
    if (r != MMSYSERR_NOERROR) {
        switch (r) {
        case MMSYSERR_BADDEVICEID: ShowMusicError("Specified device identifier is out of range."); break;
        case MMSYSERR_ALLOCATED: ShowMusicError("Specified resource is already allocated."); break;
        case MMSYSERR_NODRIVER: ShowMusicError("No device driver is present."); break;
        case MMSYSERR_NOMEM: ShowMusicError("Unable to allocate or lock memory."); break;
        case WAVERR_BADFORMAT: ShowMusicError("Attempted to open with an unsupported waveform-audio format."); break;
        case WAVERR_SYNC:
            ShowMusicError("The device is synchronous but waveOutOpen was called without using the WAVE_ALLOWSYNC flag.");
            break;
        default: ShowMusicError("WaveOutOpen failed. unknown error."); break;
        }
        return false;
    }
    m_hQueuedOn = device;
    m_hWaveOut = device;
    StartProgress();
    return true;
}

bool CPlaybackMusic::QueueFrames(const unsigned char* data, std::size_t frames)
{
    const MUSIC_FORMAT& f = m_music.format;
    const int width = f.nBitsPerSample / 8;
    const std::uint64_t length = static_cast<std::uint64_t>(frames) * DeviceChannels(f.nChannels) * width;
    if (length == 0)
        return true;
    if (length > static_cast<std::uint64_t>(INT32_MAX))  // the counters and the hand-back are 32-bit
        return false;
    auto* block = new (std::nothrow) char[length];
    auto* header = block ? new (std::nothrow) WAVEHDR{} : nullptr;
    if (!header) {
        delete[] block;
        return false;
    }
    if (f.nChannels > 2)
        CChannelFold::FoldToStereo(data, frames, f.nChannels, width, reinterpret_cast<unsigned char*>(block));
    else
        std::copy(data, data + length, block);
    header->lpData = block;
    header->dwBufferLength = static_cast<DWORD>(length);

    const HWAVEOUT device = m_hWaveOut.load();
    // Counted and listed before the write: the window may hand the buffer back before it returns.
    ++m_nPendingBuffers;
    m_nQueuedBytes += static_cast<std::int32_t>(length);
    {
        std::lock_guard lock(m_queuedMutex);
        m_queued.emplace(header, device);
    }
    waveOutPrepareHeader(device, header);
    if (waveOutWrite(device, header) != MMSYSERR_NOERROR) {
        // Not queued, so never handed back: it is ours to free.
        TakeBack(device, header);
        --m_nPendingBuffers;
        m_nQueuedBytes -= static_cast<std::int32_t>(length);
        FreeBuffer(device, header);
        return false;
    }
    return true;
}

bool CPlaybackMusic::WriteSamples(const void* data, std::uint64_t bytes)
{
    const HWAVEOUT device = m_hWaveOut.load();
    if (!device) {
        ShowMusicError("Must InitWriter before WriteSamples.");
        return false;
    }
    if (m_bStop)
        return false;

    const MUSIC_FORMAT& f = m_music.format;
    const std::size_t frameBytes = static_cast<std::size_t>(f.nChannels) * (f.nBitsPerSample / 8);
    if (frameBytes == 0)
        return false;  // the record lost its format after the device opened
    // A frame split between two blocks is joined before it is queued.
    std::vector<unsigned char> joined;
    std::size_t frames = 0;
    const unsigned char* in = JoinFrames(m_partial, joined, data, static_cast<std::size_t>(bytes), frameBytes, frames);
    if (!QueueFrames(in, frames))
        return false;
    if (m_bStop) {
        waveOutReset(device);  // a stop raced with this block: it must not sound
        return false;
    }

    if (!UpdateProgress(bytes))
        return false;  // what is queued still plays
    if (std::int64_t ms = ThrottleMs())
        SleepUnlessStopped(std::chrono::milliseconds(ms));
    return !m_bStop;
}

void CPlaybackMusic::OnBufferDone(int bytes)
{
    m_nQueuedBytes -= bytes;
    --m_nPendingBuffers;
}

bool CPlaybackMusic::CancelConvert()
{
    {
        std::lock_guard lock(m_stopMutex);
        m_bStop = true;
    }
    m_stopCv.notify_all();
    if (HWAVEOUT device = m_hWaveOut.load())
        waveOutReset(device);
    return true;
}

bool CPlaybackMusic::SleepUnlessStopped(std::chrono::milliseconds time)
{
    std::unique_lock lock(m_stopMutex);
    return m_stopCv.wait_for(lock, time, [&] { return m_bStop.load(); });
}

CMusic::CloseResult CPlaybackMusic::CloseOutput()
{
    if (!m_bFinalize)
        return CloseResult::Done;
    // The queued audio plays out on a thread of the sink's own: the caller may be the
    // window's thread (an MP3 reader ends there), which must never wait for the device.
    if (m_drainThread.joinable())
        m_drainThread.join();
    // That thread posts the finished message, after which the sink may be deleted: it
    // waits until the thread object is stored, so that the deletion finds it to join.
    std::lock_guard lock(m_drainStart);
    m_drainThread = std::thread([this] {
        { std::lock_guard started(m_drainStart); }
        Drain();
    });
    return CloseResult::Deferred;
}

void CPlaybackMusic::Drain()
{
    if (HWAVEOUT device = m_hWaveOut.load()) {
        // The end of an item: what is queued is played out, then the device closes.
        bool closed = false;
        if (!m_bStop) {
            const std::int64_t limitMs = std::max<std::int64_t>(QueuedMs(), 0) + kDrainSlackMs;
            const DWORD start = GetTickCount();
            for (;;) {
                const MMRESULT r = waveOutClose(device);
                if (r != WAVERR_STILLPLAYING) {
                    closed = r == MMSYSERR_NOERROR;
                    break;
                }
                if (static_cast<std::int64_t>(GetTickCount() - start) > limitMs ||
                    SleepUnlessStopped(std::chrono::milliseconds(10)))
                    break;
            }
        }
        if (!closed)
            waveOutReset(device);
        // The window counts the returned buffers off; a sink being deleted waits for none.
        for (int i = 0; i < kReturnWaits && m_nPendingBuffers > 0 && !m_bAbandon; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!closed)
            waveOutClose(device);
        m_hWaveOut = 0;
    }
    PostDeferredFinish();  // the last use of this sink on this thread
}

void CPlaybackMusic::FreeBuffer(HWAVEOUT device, WAVEHDR* header)
{
    waveOutUnprepareHeader(device, header);
    delete[] header->lpData;
    delete header;
}

void CPlaybackMusic::ReturnBuffer(CPlaybackMusic* sink, WPARAM wParam, LPARAM lParam)
{
    const auto device = static_cast<HWAVEOUT>(wParam);
    auto* header = reinterpret_cast<WAVEHDR*>(lParam);
    if (!header)
        return;
    // A buffer the sink does not hold was freed by the sink that queued it; the header
    // may be gone or hold a newer buffer, so it is not touched.
    if (!sink || !sink->TakeBack(device, header))
        return;
    // A buffer of an earlier device must not be counted off the one now running.
    if (device && sink->m_hQueuedOn == device)
        sink->OnBufferDone(static_cast<int>(header->dwBufferLength));
    FreeBuffer(device, header);
}

bool CPlaybackMusic::TakeBack(HWAVEOUT device, WAVEHDR* header)
{
    std::lock_guard lock(m_queuedMutex);
    auto it = m_queued.find(header);
    if (it == m_queued.end() || it->second != device)
        return false;
    m_queued.erase(it);
    return true;
}
