// The user interface behind ReportMessage: log lines go to the end of the registered
// edit control, message boxes go through the prompt seam on the GUI thread, and the
// main window asks for attention with the desktop's alert.
#pragma once
#include "platform/core/MessageOutput.h"

class CQtMessageUi : public IMessageUi {
public:
    // Never blocks: a worker's line is queued for the GUI thread.
    void AppendToSink(HWND sink, const std::string& line) override;
    // A worker waits for the answer; once shut-down began it gets the safe default.
    int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
    void FlashMainWindow() override;
};
