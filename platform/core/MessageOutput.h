// The one path for user-visible notices and errors. The engine calls it from any
// thread; the application installs the user interface behind it.
#pragma once
#include "platform/core/Types.h"

#include <functional>
#include <string>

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

// While one lives, what this thread reports goes to `to` instead of the sink: the
// messages of one job of a run are kept together that way.
class CReportRedirect {
public:
    explicit CReportRedirect(std::function<void(const std::string&)> to);
    ~CReportRedirect();
    CReportRedirect(const CReportRedirect&) = delete;
    CReportRedirect& operator=(const CReportRedirect&) = delete;

private:
    friend void ReportMessage(const std::string& text);
    std::function<void(const std::string&)> m_to;
    CReportRedirect* m_outer;
};
void SetMessageSink(HWND edit);
void ClearMessageSink();
HWND GetMessageSink();
int ShowMessageBox(const std::string& text, UINT type);
