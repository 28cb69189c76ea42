// The one path for user-visible notices and errors. The engine calls it from any
// thread; the application installs the user interface behind it.
#pragma once
#include "platform/core/Types.h"

#include <string>
#include <utility>
#include <vector>

// What the user interface provides. The default one writes to stderr and answers IDOK.
class IMessageUi {
public:
    virtual ~IMessageUi() = default;
    // Appends one line (ending in "\n") at the end of the log control `sink`.
    virtual void AppendToSink(HWND sink, const std::string& line) = 0;
    // owner 0 and empty caption: the main window and the application title.
    virtual int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) = 0;
    // Asks for the user's attention on the main window.
    virtual void FlashMainWindow() = 0;
};

void SetMessageUi(IMessageUi* ui);  // nullptr restores the default
IMessageUi& GetMessageUi();

void ReportMessage(const std::string& text);

// While one lives on a thread, that thread's ReportMessage texts are kept here instead
// of shown, so that work done ahead on several threads can tell them in its own order.
// Captures nest; the innermost one takes the texts.
class CMessageCapture {
public:
    CMessageCapture();
    ~CMessageCapture();
    CMessageCapture(const CMessageCapture&) = delete;
    CMessageCapture& operator=(const CMessageCapture&) = delete;
    std::vector<std::string> Take() { return std::move(m_texts); }

private:
    friend void ReportMessage(const std::string& text);
    std::vector<std::string> m_texts;
    CMessageCapture* m_outer;
};

void SetMessageSink(HWND edit);
void ClearMessageSink();
HWND GetMessageSink();
int ShowMessageBox(const std::string& text, UINT type);
