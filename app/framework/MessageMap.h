// Window handles for Qt objects and per-class message tables: a message posted to a
// handle from any thread is dispatched on the GUI thread through the owner's table.
#pragma once
#include "app/framework/Framework.h"
#include "platform/core/Window.h"

#include <QObject>

#include <cstddef>
#include <functional>
#include <string>

class QWidget;

// What a class with a message table implements (usually with DispatchMessageTable).
class IMessageHandler {
public:
    virtual ~IMessageHandler() = default;
    // True when the message was handled; result is its answer.
    virtual bool OnPostedMessage(const MSG& msg, LRESULT& result) = 0;
};

template <class T>
struct MESSAGE_ENTRY {
    UINT nMessage;
    LRESULT (T::*pfn)(WPARAM, LPARAM);
};

template <class T, std::size_t N>
bool DispatchMessageTable(T* self, const MESSAGE_ENTRY<T> (&table)[N], const MSG& msg, LRESULT& result)
{
    for (const MESSAGE_ENTRY<T>& e : table) {
        if (e.nMessage == msg.message) {
            result = (self->*e.pfn)(msg.wParam, msg.lParam);
            return true;
        }
    }
    return false;
}

// The registered handle of one Qt object. It is a child of its owner and goes with it;
// after its destructor no posted message reaches the owner any more.
class CWndHandle : public QObject, public IMessageTarget {
public:
    CWndHandle(QObject* owner, IMessageHandler* handler);
    ~CWndHandle() override;
    HWND Handle() const { return m_hwnd; }
    QObject* Owner() const { return parent(); }
    void Post(const MSG& msg) override;  // any thread; never blocks
    bool event(QEvent* e) override;
    // Queues text for the end of the owner's edit control (any thread).
    void PostAppendText(const std::string& text);
    // Queues a call for the owner's thread (any thread); dropped if the owner goes first.
    void PostCall(std::function<void()> fn);

private:
    IMessageHandler* m_handler;
    HWND m_hwnd = 0;
};

// The handle of a widget, made on the first call (GUI thread); 0 for none.
HWND GetSafeHwnd(QWidget* wnd);
// The widget behind a handle, or nullptr. GUI thread only.
QWidget* WidgetFromHandle(HWND hwnd);
// Runs fn later on the GUI thread while the handle's owner lives (any thread; never
// blocks). False when the handle is gone.
bool PostCallToHandle(HWND hwnd, std::function<void()> fn);
// Appends text at the end of the edit control behind hwnd: at once on the GUI thread,
// else queued without waiting. False when the handle is gone.
bool AppendTextToHandle(HWND hwnd, const std::string& text);
// Appends at the end of a plain or rich text edit; one on screen keeps the end in view,
// one filled while hidden opens at its first line.
void AppendTextAtEnd(QWidget* edit, const std::string& text);
// Dispatches a message to the handle's owner at once (GUI thread only).
bool SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result = nullptr);
