/*
 * Delivers posted messages to targets found by number in one table for the whole process.
 * PostMessage calls the target's Post under the table's lock, and targets unregister first thing
 * in their destructors, so the plain pointers in the table stay valid. CMessageThread runs a
 * handler on its own thread over a CMessageQueue, while CRecordingTarget keeps what it receives
 * for later waiting and counting.
 */
#include "platform/core/Window.h"

#include "platform/core/Process.h"

#include <atomic>
#include <system_error>
#include <unordered_map>

namespace {
struct Registry {
    std::mutex mutex;
    std::unordered_map<HWND, IMessageTarget*> targets;
    HWND next = 1;
};
Registry& TheRegistry()
{
    // Built on first use, so registering works even while other globals are being constructed.
    static Registry r;
    return r;
}
}  // namespace

HWND RegisterMessageTarget(IMessageTarget* target)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // Numbers are not reused: an old handle finds nothing instead of a newer target.
    HWND h = r.next++;
    r.targets[h] = target;
    return h;
}

// Waits for a PostMessage in progress, so once this returns no Post from there is still running on
// the target. An unknown handle is ignored.
void UnregisterMessageTarget(HWND hwnd)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.targets.erase(hwnd);
}

bool IsWindow(HWND hwnd)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return r.targets.count(hwnd) != 0;
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (hwnd == 0)
        return false;
    Registry& r = TheRegistry();
    // Posting under the registry lock keeps a target alive until Post returns;
    // Post itself only queues, so the lock is held briefly.
    std::lock_guard lock(r.mutex);
    auto it = r.targets.find(hwnd);
    if (it == r.targets.end())
        return false;
    it->second->Post(MSG{hwnd, msg, wParam, lParam});
    return true;
}

void CMessageQueue::Push(const MSG& msg)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(msg);
    }
    m_cv.notify_one();
}

std::optional<MSG> CMessageQueue::Pop(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The condition is checked before waiting too, so a message pushed earlier is not missed.
    if (!m_cv.wait_for(lock, timeout, [&] { return !m_queue.empty() || m_closed; }))
        return std::nullopt;
    // Reached only when closed and drained: messages queued before Close are still handed out.
    if (m_queue.empty())
        return std::nullopt;
    MSG m = m_queue.front();
    m_queue.pop_front();
    return m;
}

void CMessageQueue::Close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_cv.notify_all();
}

CRecordingTarget::CRecordingTarget() { m_hwnd = RegisterMessageTarget(this); }

CRecordingTarget::~CRecordingTarget() { UnregisterMessageTarget(m_hwnd); }

void CRecordingTarget::Post(const MSG& msg)
{
    {
        std::lock_guard lock(m_mutex);
        m_all.push_back(msg);
    }
    m_cv.notify_all();
}

// Searches on from the last match, passing over other messages for good. After 5, 7, 5, waiting
// for 7 sets m_waited to 2, and waiting for 5 then returns the third message.
std::optional<MSG> CRecordingTarget::WaitFor(UINT message, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    std::optional<MSG> found;
    auto pred = [&] {
        for (size_t i = m_waited; i < m_all.size(); ++i) {
            if (m_all[i].message == message) {
                found = m_all[i];
                m_waited = i + 1;
                return true;
            }
        }
        return false;
    };
    m_cv.wait_for(lock, timeout, pred);
    return found;
}

std::vector<MSG> CRecordingTarget::Messages() const
{
    std::lock_guard lock(m_mutex);
    return m_all;
}

int CRecordingTarget::Count(UINT message) const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const MSG& m : m_all)
        n += m.message == message;
    return n;
}

CMessageThread::CMessageThread(std::function<void(const MSG&)> handler)
    : m_handler(std::move(handler))
{
    try {
        m_thread = std::thread([this] {
            // An empty result from Pop ends the thread, which is how Close stops it.
            while (auto m = m_queue.Pop(std::chrono::hours(24 * 365)))
                m_handler(*m);
        });
    } catch (const std::system_error&) {
        NoteThreadRefused();
        return;  // no thread to be had: no handle either
    }
    // Registered last, so a handle exists only when a thread is there to read the queue.
    m_hwnd = RegisterMessageTarget(this);
}

CMessageThread::~CMessageThread()
{
    // The order matters: first no new messages can be posted through the handle, then Close lets
    // the thread finish those queued, and join keeps the members alive until it has.
    UnregisterMessageTarget(m_hwnd);
    m_queue.Close();
    if (m_thread.joinable())
        m_thread.join();
}
