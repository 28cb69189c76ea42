#include "app/framework/QtMessageUi.h"

#include "app/framework/Framework.h"
#include "app/framework/MessageMap.h"
#include "app/framework/Prompt.h"

#include <QApplication>
#include <QWidget>

void CQtMessageUi::AppendToSink(HWND sink, const std::string& line)
{
    AppendTextToHandle(sink, line);
}

int CQtMessageUi::MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type)
{
    int answer = DefaultAnswer(type);
    RunOnGuiThreadAndWait([&] {
        QWidget* parent = owner ? WidgetFromHandle(owner) : nullptr;
        // Without an owner the box belongs to the dialog in front, so it cannot fall
        // behind it; otherwise to the main window.
        if (!parent)
            parent = QApplication::activeModalWidget();
        parent = parent ? parent->window() : AfxGetMainWnd();
        std::string title = caption.empty() ? std::string(APP_TITLE) : caption;
        answer = GetPrompt().MessageBox(parent, text, title, type);
    });
    return answer;
}

void CQtMessageUi::FlashMainWindow()
{
    RunOnGuiThread([] {
        if (QWidget* wnd = AfxGetMainWnd())
            QApplication::alert(wnd);
    });
}
