// Message targets and posted messages: the process-wide handle registry.
#pragma once
#include "platform/core/Types.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct MSG {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Something that can receive posted messages. Post must not block and must keep order.
class IMessageTarget {
public:
    virtual ~IMessageTarget() = default;
    virtual void Post(const MSG& msg) = 0;
};

// Registers a target and returns its new handle (never reused).
HWND RegisterMessageTarget(IMessageTarget* target);
// After this returns, no Post reaches the target any more.
void UnregisterMessageTarget(HWND hwnd);
bool IsWindow(HWND hwnd);
// Thread-safe, never blocks; false when the handle is none or gone.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// A thread-safe FIFO of messages that can be waited on.
class CMessageQueue {
public:
    void Push(const MSG& msg);
    // Next message, or nothing when the time runs out.
    std::optional<MSG> Pop(std::chrono::milliseconds timeout);
    void Close();  // wakes waiters; later Pops return nothing once empty
private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<MSG> m_queue;
    bool m_closed = false;
};

// A target that records every message; tests wait for the one they expect.
class CRecordingTarget : public IMessageTarget {
public:
    CRecordingTarget();
    ~CRecordingTarget() override;
    HWND Handle() const { return m_hwnd; }
    void Post(const MSG& msg) override;
    // Waits until a message with this number has arrived (counting earlier ones not yet waited for).
    std::optional<MSG> WaitFor(UINT message, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<MSG> Messages() const;
    int Count(UINT message) const;
private:
    HWND m_hwnd = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<MSG> m_all;
    size_t m_waited = 0;
};

// A target whose messages are handled one by one on a thread of its own.
class CMessageThread : public IMessageTarget {
public:
    explicit CMessageThread(std::function<void(const MSG&)> handler);
    ~CMessageThread() override;  // unregisters, then joins the thread
    HWND Handle() const { return m_hwnd; }
    void Post(const MSG& msg) override { m_queue.Push(msg); }
    bool OnThisThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
private:
    std::function<void(const MSG&)> m_handler;
    CMessageQueue m_queue;
    HWND m_hwnd = 0;
    std::thread m_thread;
};
