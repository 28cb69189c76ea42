/*
 * Gives Qt objects numeric handles and carries messages, text and calls to the thread that owns
 * them. g_handles maps each number to its CWndHandle under g_mutex, and a worker looks up and
 * posts under one hold of that lock. What was posted comes out in CWndHandle::event, which passes
 * it to the handler, the edit control or the stored call. SendMessage skips the queue and calls
 * the handler directly.
 */
#include "app/framework/MessageMap.h"

#include "app/framework/HandOver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

#include <mutex>
#include <unordered_map>

namespace {

// These two and CCallEvent::kType (User + 18) must stay distinct: event() picks the class to cast
// to by the number alone.
const QEvent::Type kPostedMessage = QEvent::Type(QEvent::User + 1);
const QEvent::Type kAppendText = QEvent::Type(QEvent::User + 2);
const char* const kHandleProperty = "tmHwnd";

class CPostedMessageEvent : public QEvent {
public:
    explicit CPostedMessageEvent(const MSG& m) : QEvent(kPostedMessage), msg(m) {}
    MSG msg;
};

class CAppendTextEvent : public QEvent {
public:
    explicit CAppendTextEvent(std::string t) : QEvent(kAppendText), text(std::move(t)) {}
    std::string text;
};

// Handles by number, so a worker can reach a handle object while it is alive.
std::mutex g_mutex;
// Holds plain pointers, entered by CWndHandle's constructor and erased by its destructor.
std::unordered_map<HWND, CWndHandle*> g_handles;

// The caller holds g_mutex, and a worker may use the result only while it still does.
CWndHandle* FindHandle(HWND hwnd)
{
    auto it = g_handles.find(hwnd);
    return it == g_handles.end() ? nullptr : it->second;
}

}  // namespace

CWndHandle::CWndHandle(QObject* owner, IMessageHandler* handler)
    : QObject(owner), m_handler(handler)
{
    m_hwnd = RegisterMessageTarget(this);
    {
        std::lock_guard lock(g_mutex);
        g_handles[m_hwnd] = this;
    }
    // GetSafeHwnd reads this back, so a later call returns the same number instead of making a
    // second handle.
    if (owner)
        owner->setProperty(kHandleProperty, QVariant::fromValue<qulonglong>(m_hwnd));
}

CWndHandle::~CWndHandle()
{
    {
        // Taking the lock waits for a worker that is posting through the map; after the erase,
        // lookups find nothing.
        std::lock_guard lock(g_mutex);
        g_handles.erase(m_hwnd);
    }
    // Waits for a Post in progress; QObject's destructor then drops what is queued.
    UnregisterMessageTarget(m_hwnd);
}

void CWndHandle::Post(const MSG& msg) { PostHandedOver(this, new CPostedMessageEvent(msg)); }

void CWndHandle::PostAppendText(const std::string& text)
{
    PostHandedOver(this, new CAppendTextEvent(text));
}

void CWndHandle::PostCall(std::function<void()> fn) { PostHandedOver(this, new CCallEvent(std::move(fn))); }

bool CWndHandle::event(QEvent* e)
{
    TakeOver(e);
    if (e->type() == kPostedMessage) {
        const MSG& msg = static_cast<CPostedMessageEvent*>(e)->msg;
        LRESULT result = 0;
        // The answer is dropped, since the poster did not wait for one. Without a handler only
        // WM_CLOSE has an effect, on an owner that is a widget.
        if (m_handler)
            m_handler->OnPostedMessage(msg, result);
        else if (msg.message == WM_CLOSE && parent() && parent()->isWidgetType())
            static_cast<QWidget*>(parent())->close();
        return true;
    }
    if (e->type() == CCallEvent::kType) {
        static_cast<CCallEvent*>(e)->fn();
        return true;
    }
    if (e->type() == kAppendText) {
        if (parent() && parent()->isWidgetType())
            AppendTextAtEnd(static_cast<QWidget*>(parent()), static_cast<CAppendTextEvent*>(e)->text);
        return true;
    }
    return QObject::event(e);
}

HWND GetSafeHwnd(QWidget* wnd)
{
    if (!wnd)
        return 0;
    QVariant v = wnd->property(kHandleProperty);
    if (v.isValid())
        return v.value<qulonglong>();
    // wnd becomes the parent and deletes the handle with itself. A widget that is no
    // IMessageHandler gives a null handler here.
    auto* handle = new CWndHandle(wnd, dynamic_cast<IMessageHandler*>(wnd));
    return handle->Handle();
}

QWidget* WidgetFromHandle(HWND hwnd)
{
    // The lock ends with this function and does not protect the returned widget; staying on the
    // GUI thread does.
    std::lock_guard lock(g_mutex);
    CWndHandle* h = FindHandle(hwnd);
    QObject* owner = h ? h->Owner() : nullptr;
    return owner && owner->isWidgetType() ? static_cast<QWidget*>(owner) : nullptr;
}

bool PostCallToHandle(HWND hwnd, std::function<void()> fn)
{
    std::lock_guard lock(g_mutex);
    CWndHandle* h = FindHandle(hwnd);
    if (!h)
        return false;
    h->PostCall(std::move(fn));  // the handle cannot go while the lock is held
    return true;
}

bool AppendTextToHandle(HWND hwnd, const std::string& text)
{
    // WidgetFromHandle locks g_mutex itself, and a std::mutex cannot be locked twice by one
    // thread, so this branch must stay ahead of the lock below.
    if (IsGuiThread()) {
        QWidget* edit = WidgetFromHandle(hwnd);
        if (!edit)
            return false;
        AppendTextAtEnd(edit, text);
        return true;
    }
    std::lock_guard lock(g_mutex);
    CWndHandle* h = FindHandle(hwnd);
    if (!h)
        return false;
    h->PostAppendText(text);  // the handle cannot go while the lock is held
    return true;
}

void AppendTextAtEnd(QWidget* edit, const std::string& text)
{
    QString s = QString::fromStdString(text);
    // Only an edit on screen follows its newest line. One filled while hidden has no
    // viewport of its real size yet: scrolling it then leaves a view that its scroll bar
    // does not know once it shows, so it stays at its first line.
    if (auto* plain = qobject_cast<QPlainTextEdit*>(edit)) {
        // A separate cursor puts the text at the end wherever the user's caret stands. On a
        // visible edit setTextCursor then moves the caret there and clears a selection.
        QTextCursor c(plain->document());
        c.movePosition(QTextCursor::End);
        c.insertText(s);
        if (plain->isVisible()) {
            plain->setTextCursor(c);
            plain->ensureCursorVisible();
        }
    } else if (auto* rich = qobject_cast<QTextEdit*>(edit)) {
        QTextCursor c(rich->document());
        c.movePosition(QTextCursor::End);
        c.insertText(s);
        if (rich->isVisible()) {
            rich->setTextCursor(c);
            rich->ensureCursorVisible();
        }
    }
}

bool SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    QWidget* wnd = WidgetFromHandle(hwnd);
    // A null wnd casts to null, so one test covers both a handle that is gone and a widget without
    // a message table.
    auto* handler = dynamic_cast<IMessageHandler*>(wnd);
    if (!handler)
        return false;
    LRESULT r = 0;
    bool handled = handler->OnPostedMessage(MSG{hwnd, msg, wParam, lParam}, r);
    if (result)
        *result = r;
    return handled;
}
