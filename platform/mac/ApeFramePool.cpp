#include "platform/mac/ApeFramePool.h"

#include "platform/core/ProcessorBudget.h"

#include <system_error>

namespace ape {

namespace {
constexpr unsigned kMaxHelpers = 8;
}

CFramePool::CFramePool(int level, int channels, int bitsPerSample, unsigned helpers)
    : m_level(level), m_channels(channels), m_bits(bitsPerSample), m_maxHelpers(helpers ? helpers : kMaxHelpers),
      m_ownEncoder(level, channels, bitsPerSample)
{
}

CFramePool::~CFramePool() { Stop(); }

void CFramePool::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_workReady.notify_all();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
}

std::vector<std::uint8_t> CFramePool::TakeBuffer()
{
    std::lock_guard lock(m_mutex);
    if (m_freeBuffers.empty())
        return {};
    std::vector<std::uint8_t> b = std::move(m_freeBuffers.back());
    m_freeBuffers.pop_back();
    return b;
}

// Another helper only for a processor that the idle ones would not fill: however many
// conversions run, helpers that exist but cannot work stay few. Helpers take and give
// back processors under the lock, so idle and free are counted alike.
void CFramePool::StartHelpers()
{
    while (!m_startFailed && m_threads.size() < m_maxHelpers) {
        {
            std::lock_guard lock(m_mutex);
            if (FreeProcessors() <= static_cast<int>(m_threads.size() - m_busy))
                return;
        }
        try {
            m_encoders.push_back(std::make_unique<CFrameEncoder>(m_level, m_channels, m_bits));
            m_threads.emplace_back([this, enc = m_encoders.back().get()] { Work(*enc); });
        } catch (const std::exception&) {
            m_startFailed = true;  // the caller compresses what no helper does
        }
    }
}

void CFramePool::Submit(std::vector<std::uint8_t>&& pcm, std::uint32_t blocks)
{
    auto frame = std::make_unique<FRAME>();
    frame->pcm = std::move(pcm);
    frame->blocks = blocks;
    StartHelpers();
    {
        std::lock_guard lock(m_mutex);
        m_frames.push_back(std::move(frame));
    }
    m_workReady.notify_one();
}

void CFramePool::Compress(CFrameEncoder& encoder, FRAME& frame, std::vector<std::uint8_t>& out, bool& ok)
{
    try {
        encoder.Encode(frame.pcm.data(), frame.blocks, out);
        ok = true;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
}

bool CFramePool::TakeOldest(std::vector<std::uint8_t>& out, bool wait, bool& ok)
{
    std::unique_lock lock(m_mutex);
    if (m_frames.empty())
        return false;
    // Only this thread removes frames, so the oldest stays put while the lock is let go.
    FRAME& oldest = *m_frames.front();
    if (!oldest.done) {
        if (!wait)
            return false;
        if (!oldest.started) {
            oldest.started = true;
            lock.unlock();
            std::vector<std::uint8_t> mine;
            bool mineOk = true;
            Compress(m_ownEncoder, oldest, mine, mineOk);
            lock.lock();
            oldest.out.swap(mine);
            oldest.ok = mineOk;
            oldest.done = true;
        } else {
            m_frameDone.wait(lock, [&] { return oldest.done; });
        }
    }
    std::unique_ptr<FRAME> f = std::move(m_frames.front());
    m_frames.pop_front();
    ok = f->ok;
    out.swap(f->out);
    m_freeBuffers.push_back(std::move(f->pcm));
    lock.unlock();
    // The caller has moved on: a helper without a processor asks again.
    m_workReady.notify_all();
    return true;
}

std::size_t CFramePool::Queued() const
{
    std::lock_guard lock(m_mutex);
    return m_frames.size();
}

void CFramePool::Work(CFrameEncoder& encoder)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        FRAME* next = nullptr;
        m_workReady.wait(lock, [&] {
            if (m_stop)
                return true;
            for (auto& f : m_frames)
                if (!f->started) {
                    next = f.get();
                    return true;
                }
            return false;
        });
        if (m_stop)
            return;
        // Asked before each frame: a conversion that started meanwhile comes first.
        if (!TakeFreeProcessor()) {
            m_workReady.wait(lock);
            continue;
        }
        next->started = true;
        ++m_busy;
        lock.unlock();
        std::vector<std::uint8_t> out;
        bool ok = true;
        Compress(encoder, *next, out, ok);
        lock.lock();
        ReturnProcessor();
        --m_busy;
        next->out.swap(out);
        next->ok = ok;
        next->done = true;
        m_frameDone.notify_all();
    }
}

}  // namespace ape
