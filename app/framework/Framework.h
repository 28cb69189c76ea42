// The thin window layer under the application's classes: the GUI thread, the main
// window, cross-thread calls and owned worker threads.
#pragma once
#include "platform/core/Types.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class QPixmap;

class QWidget;

using LRESULT = std::intptr_t;

// System message numbers our classes handle when they are posted.
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_COMMAND = 0x0111;

// Caption of the application's own message boxes.
constexpr const char* APP_TITLE = "TunemillConverter";

bool IsGuiThread();

void SetMainWnd(QWidget* wnd);
QWidget* AfxGetMainWnd();

// A PNG of the program's resources. Named as PNG, it is read without asking every image
// plugin whether it knows the file, which would load them all at start-up.
QPixmap LoadPng(const QString& path);

// A label as shown: "&" marks the access key and "&&" stands for "&".
QString StripMnemonic(const QString& text);

// Ends the message loop after the current message; nothing else happens (no close).
void PostQuitMessage(int code);
bool IsQuitPosted();
void ResetQuitPosted();  // a new run of the loop (tests)

// Runs fn on the GUI thread later, in posting order; never blocks.
void RunOnGuiThread(std::function<void()> fn);
// Runs fn on the GUI thread and waits until it has run. On the GUI thread it runs at
// once. False when it did not run because shut-down began first.
bool RunOnGuiThreadAndWait(const std::function<void()>& fn);
// Runs the calls that workers are waiting for (the GUI thread's share of a join).
void RunPendingGuiCalls();
// From now on waiting calls are given up instead of run, so every worker can be joined.
void BeginShutdown();
bool IsShuttingDown();
void ResetShutdown();  // tests start afresh

// A worker thread owned by an object. The destructor joins it; on the GUI thread the
// join keeps serving the worker's RunOnGuiThreadAndWait calls, so it cannot deadlock.
class CWorkerThread {
public:
    CWorkerThread() = default;
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Starts fn; false when a thread of this object still runs or no thread can be started.
    bool Start(std::function<void()> fn);
    bool Running() const { return m_running.load(); }
    void Join();

private:
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};
