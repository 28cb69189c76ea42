/*
 * Sends a message to the calling thread's redirect, else to the log control, else to a message
 * box. The redirect is kept per thread, while the sink and the interface are atomics shared
 * between threads.
 */
#include "platform/core/MessageOutput.h"

#include <atomic>
#include <cstdio>

namespace {

class CStderrUi : public IMessageUi {
public:
    void AppendToSink(HWND, const std::string& line) override { std::fputs(line.c_str(), stderr); }
    int MessageBox(HWND, const std::string& text, const std::string&, UINT) override
    {
        std::fprintf(stderr, "%s\n", text.c_str());
        return IDOK;
    }
    void FlashMainWindow() override {}
};

CStderrUi g_stderrUi;
std::atomic<IMessageUi*> g_ui{&g_stderrUi};
std::atomic<HWND> g_sink{0};
thread_local CReportRedirect* t_redirect = nullptr;

}  // namespace

// Only the pointer is kept, so ui must stay alive until it is replaced.
void SetMessageUi(IMessageUi* ui) { g_ui = ui ? ui : &g_stderrUi; }

IMessageUi& GetMessageUi() { return *g_ui.load(); }

// The destructor puts the outer redirect back, so nested ones must end in reverse order on the
// same thread.
CReportRedirect::CReportRedirect(std::function<void(const std::string&)> to) : m_to(std::move(to)), m_outer(t_redirect)
{
    t_redirect = this;
}

CReportRedirect::~CReportRedirect() { t_redirect = m_outer; }

void ReportMessage(const std::string& text)
{
    if (CReportRedirect* to = t_redirect; to && to->m_to) {
        to->m_to(text);
        return;
    }
    // Read once, so a sink cleared by another thread meanwhile cannot become 0 between test and
    // use.
    HWND sink = g_sink.load();
    if (!sink) {
        ShowMessageBox(text, MB_ICONINFORMATION);
        return;
    }
    GetMessageUi().AppendToSink(sink, text + "\n");
}

void SetMessageSink(HWND edit) { g_sink = edit; }

void ClearMessageSink() { g_sink = 0; }

HWND GetMessageSink() { return g_sink.load(); }

int ShowMessageBox(const std::string& text, UINT type)
{
    HWND sink = g_sink.load();
    if (sink)
        return GetMessageUi().MessageBox(sink, text, "Converter", type);
    return GetMessageUi().MessageBox(0, text, "", type);
}
