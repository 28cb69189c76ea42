#include "platform/mac/ApeFramePool.h"

#include <algorithm>
#include <system_error>

namespace ape {

namespace {
constexpr unsigned kMaxThreads = 8;
}

CFramePool::CFramePool(int level, int channels, int bitsPerSample, unsigned threads)
{
    if (threads == 0)
        threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    // Two frames per worker keep every core busy while the writer catches up.
    m_limit = 2 * threads;
    for (unsigned i = 0; i < threads; ++i)
        m_encoders.push_back(std::make_unique<CFrameEncoder>(level, channels, bitsPerSample));
    try {
        for (auto& e : m_encoders)
            m_threads.emplace_back([this, enc = e.get()] { Work(*enc); });
    } catch (const std::system_error&) {
        // Fewer threads than asked for compress all the same; none cannot.
        if (m_threads.empty()) {
            Stop();
            throw;
        }
        m_limit = 2 * m_threads.size();
    } catch (...) {
        Stop();
        throw;
    }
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

void CFramePool::Submit(std::vector<std::uint8_t>&& pcm, std::uint32_t blocks)
{
    auto frame = std::make_unique<FRAME>();
    frame->pcm = std::move(pcm);
    frame->blocks = blocks;
    {
        std::unique_lock lock(m_mutex);
        m_frames.push_back(std::move(frame));
    }
    m_workReady.notify_one();
}

bool CFramePool::TakeOldest(std::vector<std::uint8_t>& out, bool wait, bool& ok)
{
    std::unique_lock lock(m_mutex);
    if (m_frames.empty())
        return false;
    if (!m_frames.front()->done) {
        if (!wait)
            return false;
        m_frameDone.wait(lock, [this] { return m_frames.front()->done; });
    }
    std::unique_ptr<FRAME> f = std::move(m_frames.front());
    m_frames.pop_front();
    ok = f->ok;
    out.swap(f->out);
    m_freeBuffers.push_back(std::move(f->pcm));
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
        next->started = true;
        lock.unlock();
        bool ok = true;
        std::vector<std::uint8_t> out;
        try {
            encoder.Encode(next->pcm.data(), next->blocks, out);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        lock.lock();
        next->out.swap(out);
        next->ok = ok;
        next->done = true;
        m_frameDone.notify_all();
    }
}

}  // namespace ape
