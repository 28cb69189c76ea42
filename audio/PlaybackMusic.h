// CPlaybackMusic: a writer whose output is the sound device, so that any reader can
// play an item by converting into it. It keeps the reader about one second ahead of
// what has been heard by sleeping on the reader's thread.
//
// Each block goes to the device as its own WAVEHDR and data block. The device hands a
// heard buffer back to the notify window as MM_WOM_DONE; the window's handler passes
// the message to ReturnBuffer, which counts it off the sink and frees it. A buffer
// that has not come back when the sink is deleted (its message waits in a queue that
// may never be handled, as at shut-down) is freed by the sink, and its late message
// is ignored.
//
// The close returns at once: the queued audio plays out and the device closes on a
// thread of the sink's own, which then posts the finished message.
//
// Stop: call CancelConvert on the sink, then on the reader. The sink silences the
// device at once; without it, the audio already queued is played out before the
// finished message. An owner that deletes a running playback (at exit) stops the sink
// first as well, so that a reader asleep in it wakes.
#pragma once
#include "audio/Music.h"
#include "platform/waveout/WaveOut.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class CPlaybackMusic : public CMusic {
public:
    explicit CPlaybackMusic(const char* path);
    ~CPlaybackMusic() override;  // a device still open is silenced and closed

    bool GetMusicInfo() override { return true; }
    bool GetMusicTag() override { return true; }
    bool StartConvert(CMusic*) override { return true; }
    // Stops the sound now and refuses further blocks; returns at once (any thread).
    bool CancelConvert() override;
    bool SetMusicTag() override { return true; }
    bool InitWriter() override;
    bool WriteSamples(const void* data, std::uint64_t bytes) override;
    CloseResult CloseOutput() override;

    // One heard buffer of that many bytes has come back to the window.
    void OnBufferDone(int bytes);

    // The notify window's handler of MM_WOM_DONE: pass the message's wParam and lParam
    // and the current sink (or nullptr). When that sink queued the buffer, counts it off
    // the sink and unprepares and frees it; any other buffer was freed by its own sink.
    static void ReturnBuffer(CPlaybackMusic* sink, WPARAM wParam, LPARAM lParam);

    // The format the device is opened with: the record's, with at most two channels.
    static WAVEFORMATEX DeviceFormat(const MUSIC_FORMAT& format);
    // How long the reader sleeps after a block with the current queue (0 up to one second).
    std::int64_t ThrottleMs() const;

    std::atomic<std::int32_t> m_nPendingBuffers{0};  // queued and not yet returned
    std::atomic<std::int32_t> m_nQueuedBytes{0};     // device bytes queued and not yet returned
    std::atomic<HWAVEOUT> m_hWaveOut{0};              // the open device, 0 when none

private:
    static void FreeBuffer(HWAVEOUT device, WAVEHDR* header);
    std::int64_t QueuedMs() const;  // audio queued and not yet handed back
    // Sleeps up to `time`, waking early on a stop; true when stopped.
    bool SleepUnlessStopped(std::chrono::milliseconds time);
    // Queues whole source frames as one device block; false when it cannot be queued.
    bool QueueFrames(const unsigned char* data, std::size_t frames);

    // Takes a buffer off the list of those queued on that device; false when it is not there.
    bool TakeBack(HWAVEOUT device, WAVEHDR* header);

    std::atomic<HWAVEOUT> m_hQueuedOn{0};  // device of this sink's buffers, kept after the close
    std::mutex m_queuedMutex;
    std::unordered_map<WAVEHDR*, HWAVEOUT> m_queued;  // buffers not yet handed back, and their device
    std::atomic<bool> m_bStop{false};
    std::mutex m_stopMutex;
    std::mutex m_drainStart;  // held while the drain thread is started
    std::condition_variable m_stopCv;
    std::vector<unsigned char> m_partial;  // part of a frame left over by the last block
    // Plays out what is queued, closes the device and posts the finished message.
    void Drain();
    std::thread m_drainThread;  // the close's, joined before the next close and by the destructor
    std::atomic<bool> m_bAbandon{false};
};
