#include "platform/mac/ApeFramePool.h"

#include "platform/core/ProcessorBudget.h"

#include <algorithm>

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
    for (auto& h : m_helpers)
        h->thread.join();
    m_helpers.clear();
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

void CFramePool::JoinEndedHelpers()
{
    for (auto it = m_helpers.begin(); it != m_helpers.end();) {
        bool ended;
        {
            std::lock_guard lock(m_mutex);
            ended = (*it)->ended;
        }
        if (ended) {
            (*it)->thread.join();
            it = m_helpers.erase(it);
        } else {
            ++it;
        }
    }
}

void CFramePool::Submit(std::vector<std::uint8_t>&& pcm, std::uint32_t blocks)
{
    auto frame = std::make_unique<FRAME>();
    frame->pcm = std::move(pcm);
    frame->blocks = blocks;
    JoinEndedHelpers();
    bool start = false;
    {
        std::lock_guard lock(m_mutex);
        m_frames.push_back(std::move(frame));
        // A helper only for a frame no idle one would take, and only with a processor
        // taken for it: however many conversions run, no helper waits for one.
        const auto unstarted = std::count_if(m_frames.begin(), m_frames.end(), [](const auto& f) { return !f->started; });
        start = !m_startFailed && m_live < m_maxHelpers && static_cast<unsigned>(unstarted) > m_live - m_busy &&
                TakeFreeProcessor();
        if (start)
            ++m_live;
    }
    m_workReady.notify_one();
    if (start)
        StartHelper();
}

// Counted live and holding a processor before it starts.
void CFramePool::StartHelper()
{
    try {
        auto helper = std::make_unique<HELPER>();
        helper->encoder = std::make_unique<CFrameEncoder>(m_level, m_channels, m_bits);
        m_helpers.emplace_back();
        HELPER* h = helper.get();
        h->thread = std::thread([this, h] { Work(*h); });
        m_helpers.back() = std::move(helper);
    } catch (const std::exception&) {
        if (!m_helpers.empty() && !m_helpers.back())
            m_helpers.pop_back();
        std::lock_guard lock(m_mutex);
        ReturnProcessor();
        --m_live;
        m_startFailed = true;  // the caller compresses what no helper does
    }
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
    return true;
}

std::size_t CFramePool::Queued() const
{
    std::lock_guard lock(m_mutex);
    return m_frames.size();
}

std::size_t CFramePool::Limit() const
{
    std::lock_guard lock(m_mutex);
    return 2 * std::size_t{m_live};
}

// Processors are taken and given back under the lock, so Submit counts idle helpers
// and free processors alike.
void CFramePool::Work(HELPER& helper)
{
    bool holding = true;  // the processor taken for this helper's start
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
            break;
        // Asked again before each further frame: a conversion that started meanwhile
        // comes first, and this helper ends.
        if (!holding && !TakeFreeProcessor())
            break;
        holding = false;
        next->started = true;
        ++m_busy;
        lock.unlock();
        std::vector<std::uint8_t> out;
        bool ok = true;
        Compress(*helper.encoder, *next, out, ok);
        lock.lock();
        ReturnProcessor();
        --m_busy;
        next->out.swap(out);
        next->ok = ok;
        next->done = true;
        m_frameDone.notify_all();
    }
    if (holding)
        ReturnProcessor();
    --m_live;
    helper.ended = true;
}

}  // namespace ape
