// Compresses APE frames on a few worker threads. Frames do not depend on each other,
// so each worker has its own encoder; results come back in the order the frames went
// in, and only a few frames are in flight at once.
#pragma once
#include "platform/mac/ApeFrameEncoder.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ape {

class CFramePool {
public:
    // threads 0 takes the machine's cores, at most 8. Throws std::bad_alloc, and
    // std::system_error when not one thread can be started.
    CFramePool(int level, int channels, int bitsPerSample, unsigned threads = 0);
    ~CFramePool();  // stops and joins the workers; frames not taken are dropped
    CFramePool(const CFramePool&) = delete;
    CFramePool& operator=(const CFramePool&) = delete;

    // A buffer for the next frame's PCM (recycled from taken frames).
    std::vector<std::uint8_t> TakeBuffer();
    // Queues one frame of `blocks` sample frames.
    void Submit(std::vector<std::uint8_t>&& pcm, std::uint32_t blocks);
    // The oldest frame's compressed bytes, waiting for them when `wait`; false when
    // nothing is queued or (without wait) the oldest is not done. bad_alloc in a
    // worker comes back as false from ok.
    bool TakeOldest(std::vector<std::uint8_t>& out, bool wait, bool& ok);
    std::size_t Queued() const;
    // How many frames the caller should let queue up before it waits for the oldest.
    std::size_t Limit() const { return m_limit; }

private:
    struct FRAME {
        std::vector<std::uint8_t> pcm;
        std::uint32_t blocks = 0;
        std::vector<std::uint8_t> out;
        bool started = false;
        bool done = false;
        bool ok = true;
    };
    void Work(CFrameEncoder& encoder);
    void Stop();

    mutable std::mutex m_mutex;
    std::condition_variable m_workReady;  // a frame to compress, or stop
    std::condition_variable m_frameDone;  // a frame finished
    std::deque<std::unique_ptr<FRAME>> m_frames;
    std::vector<std::vector<std::uint8_t>> m_freeBuffers;
    std::size_t m_limit;
    bool m_stop = false;
    std::vector<std::unique_ptr<CFrameEncoder>> m_encoders;
    std::vector<std::thread> m_threads;
};

}  // namespace ape
