#include "app/framework/Framework.h"

#include "app/framework/HandOver.h"
#include "app/framework/StopSignals.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <png.h>
#include <system_error>

namespace {

QPointer<QWidget> g_mainWnd;
std::atomic<bool> g_quitPosted{false};
std::atomic<bool> g_shutdown{false};

// One call a worker waits for.
struct PendingCall {
    std::function<void()> fn;
    bool taken = false;
    bool done = false;
};

std::mutex g_callMutex;
std::condition_variable g_callCv;
std::deque<std::shared_ptr<PendingCall>> g_calls;

// Wakes the GUI thread so it runs the pending calls.
class CWakeEvent : public QEvent {
public:
    CWakeEvent() : QEvent(QEvent::Type(QEvent::User + 17)) {}
};

class CWakeReceiver : public QObject {
public:
    bool event(QEvent* e) override
    {
        TakeOver(e);
        if (e->type() == QEvent::Type(QEvent::User + 17)) {
            RunPendingGuiCalls();
            return true;
        }
        if (e->type() == CCallEvent::kType) {
            static_cast<CCallEvent*>(e)->fn();
            return true;
        }
        return QObject::event(e);
    }
};

CWakeReceiver* WakeReceiver()
{
    // Made on first use; moved to the GUI thread so its events run there.
    static CWakeReceiver* receiver = [] {
        auto* r = new CWakeReceiver;
        if (QCoreApplication::instance())
            r->moveToThread(QCoreApplication::instance()->thread());
        return r;
    }();
    return receiver;
}

std::shared_ptr<PendingCall> TakeCall()
{
    std::lock_guard lock(g_callMutex);
    while (!g_calls.empty()) {
        auto call = g_calls.front();
        g_calls.pop_front();
        if (!call->taken) {
            call->taken = true;
            return call;
        }
    }
    return nullptr;
}

}  // namespace

bool IsGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void SetMainWnd(QWidget* wnd) { g_mainWnd = wnd; }

QWidget* AfxGetMainWnd() { return g_mainWnd.data(); }

QString StripMnemonic(const QString& text)
{
    QString s = text;
    s.replace("&&", "\x01");
    s.remove('&');
    s.replace('\x01', '&');
    return s;
}

QPixmap LoadPng(const QString& path)
{
    // Decoded here: Qt's reader would first open every image plugin on the system to
    // learn what each reads, and that at every start.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QPixmap();
    const QByteArray data = file.readAll();
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.constData(), static_cast<std::size_t>(data.size())))
        return QPixmap();
    png.format = PNG_FORMAT_RGBA;
    QImage image(static_cast<int>(png.width), static_cast<int>(png.height), QImage::Format_RGBA8888);
    if (image.isNull() || !png_image_finish_read(&png, nullptr, image.bits(), static_cast<png_int_32>(image.bytesPerLine()), nullptr)) {
        png_image_free(&png);
        return QPixmap();
    }
    return QPixmap::fromImage(std::move(image));
}

void PostQuitMessage(int code)
{
    // A program asked to stop by a signal says so, whatever its last work gave.
    if (StopSignal())
        code = StopExitCode();
    g_quitPosted = true;
    QCoreApplication::exit(code);
}

bool IsQuitPosted() { return g_quitPosted.load(); }

void ResetQuitPosted()
{
    // A quit asked for while no loop ran stays pending in Qt and would end the next loop
    // at once; the application's own loop consumes it.
    if (g_quitPosted && QCoreApplication::instance() && QThread::currentThread()->loopLevel() == 0) {
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
    g_quitPosted = false;
}

void RunOnGuiThread(std::function<void()> fn)
{
    if (!QCoreApplication::instance())
        return;
    PostHandedOver(WakeReceiver(), new CCallEvent(std::move(fn)));
}

bool RunOnGuiThreadAndWait(const std::function<void()>& fn)
{
    if (IsGuiThread()) {
        fn();
        return true;
    }
    if (!QCoreApplication::instance() || g_shutdown)
        return false;
    auto call = std::make_shared<PendingCall>();
    call->fn = fn;
    {
        std::lock_guard lock(g_callMutex);
        g_calls.push_back(call);
    }
    g_callCv.notify_all();  // a GUI thread joining a worker waits on it too
    QCoreApplication::postEvent(WakeReceiver(), new CWakeEvent);
    std::unique_lock lock(g_callMutex);
    g_callCv.wait(lock, [&] { return call->done || (g_shutdown && !call->taken); });
    if (!call->done) {
        call->taken = true;  // never run it now: its captures live on this stack
        return false;
    }
    return true;
}

void RunPendingGuiCalls()
{
    while (auto call = TakeCall()) {
        call->fn();
        {
            std::lock_guard lock(g_callMutex);
            call->done = true;
        }
        g_callCv.notify_all();
    }
}

void BeginShutdown()
{
    {
        std::lock_guard lock(g_callMutex);
        g_shutdown = true;
    }
    g_callCv.notify_all();
}

bool IsShuttingDown() { return g_shutdown.load(); }

void ResetShutdown()
{
    std::lock_guard lock(g_callMutex);
    g_shutdown = false;
}

CWorkerThread::~CWorkerThread() { Join(); }

bool CWorkerThread::Start(std::function<void()> fn)
{
    if (m_running)
        return false;
    if (m_thread.joinable())
        m_thread.join();
    m_running = true;
    try {
        m_thread = std::thread([this, fn = std::move(fn)] {
            fn();
            m_running = false;
            // A joiner on the GUI thread may be waiting for calls or for this flag.
            std::lock_guard lock(g_callMutex);
            g_callCv.notify_all();
        });
    } catch (const std::system_error&) {
        m_running = false;  // no thread to be had: the caller does without
        return false;
    }
    return true;
}

void CWorkerThread::Join()
{
    if (!m_thread.joinable())
        return;
    if (IsGuiThread()) {
        // Serve the worker's waiting calls until it has finished.
        for (;;) {
            RunPendingGuiCalls();
            std::unique_lock lock(g_callMutex);
            if (!m_running)
                break;
            g_callCv.wait(lock, [&] {
                if (!m_running)
                    return true;
                for (const auto& c : g_calls)
                    if (!c->taken)
                        return true;
                return false;
            });
        }
    }
    m_thread.join();
}
