// Compresses APE frames on helper threads. Frames do not depend on each other, so each
// thread has its own encoder; results come back in the order the frames went in, and
// only a few frames are in flight at once. Helpers work only in processors left free
// (platform/core/ProcessorBudget.h): one starts with a processor taken for it and asks
// for one again before each further frame, ending when none is free; a frame no helper
// has begun when it is wanted is compressed by the caller itself.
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
    // At most `helpers` helper threads, 0 for at most 8. Starts none yet. Throws
    // std::bad_alloc.
    CFramePool(int level, int channels, int bitsPerSample, unsigned helpers = 0);
    ~CFramePool();  // stops and joins the helpers; frames not taken are dropped
    CFramePool(const CFramePool&) = delete;
    CFramePool& operator=(const CFramePool&) = delete;

    // A buffer for the next frame's PCM (recycled from taken frames).
    std::vector<std::uint8_t> TakeBuffer();
    // Queues one frame of `blocks` sample frames; starts a helper for it when no idle
    // one is there to take it and a processor is free.
    void Submit(std::vector<std::uint8_t>&& pcm, std::uint32_t blocks);
    // The oldest frame's compressed bytes, compressing it here or waiting for its helper
    // when `wait`; false when nothing is queued or (without wait) the oldest is not done.
    // bad_alloc while compressing comes back as false from ok.
    bool TakeOldest(std::vector<std::uint8_t>& out, bool wait, bool& ok);
    std::size_t Queued() const;
    // How many frames the caller should let queue up before it takes the oldest: two per
    // helper keep them busy while the caller catches up; none without helpers.
    std::size_t Limit() const;

private:
    struct FRAME {
        std::vector<std::uint8_t> pcm;
        std::uint32_t blocks = 0;
        std::vector<std::uint8_t> out;
        bool started = false;
        bool done = false;
        bool ok = true;
    };
    struct HELPER {
        std::unique_ptr<CFrameEncoder> encoder;
        std::thread thread;
        bool ended = false;  // under m_mutex
    };
    static void Compress(CFrameEncoder& encoder, FRAME& frame, std::vector<std::uint8_t>& out, bool& ok);
    void StartHelper();
    void JoinEndedHelpers();
    void Work(HELPER& helper);
    void Stop();

    const int m_level;
    const int m_channels;
    const int m_bits;
    const unsigned m_maxHelpers;
    mutable std::mutex m_mutex;
    std::condition_variable m_workReady;  // a frame to compress, or stop
    std::condition_variable m_frameDone;  // a frame finished
    std::deque<std::unique_ptr<FRAME>> m_frames;
    std::vector<std::vector<std::uint8_t>> m_freeBuffers;
    unsigned m_live = 0;  // helpers not ended
    unsigned m_busy = 0;  // ... of them compressing now
    bool m_stop = false;

    // The caller's thread only.
    CFrameEncoder m_ownEncoder;
    bool m_startFailed = false;
    std::vector<std::unique_ptr<HELPER>> m_helpers;
};

}  // namespace ape
