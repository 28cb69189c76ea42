/*
 * Shows message boxes and pickers through Qt and starts programs, or answers in the user's stead
 * when the platform has no screen. GetPrompt returns the desktop implementation until SetPrompt
 * puts another in its place. Boxes and pickers ask CanAsk first: without a screen a box takes
 * DefaultAnswer, a picker counts as cancelled, and both say so on stderr. ShellOpen can finish
 * later than its call: it starts the opener and leaves WatchOpener to poll for the exit and report
 * the verdict.
 */
#include "app/framework/Prompt.h"

#include "app/framework/Dialog.h"
#include "platform/core/Process.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <memory>

#include <sys/wait.h>

namespace {

// An opener that fails does so at once; one still running after this has started a
// browser (some run it in the foreground until it is closed).
constexpr int kOpenerVerdictMs = 5000;
constexpr int kOpenerPollMs = 50;

// Reaps the opener without blocking the window and gives the verdict on its exit status.
void WatchOpener(pid_t child, std::function<void(bool)> done)
{
    // Belongs to the application, so the watch does not depend on the window that asked. An opener
    // that exits with 3 after 120 ms is seen at about the 150 ms poll and gives done(false). One
    // still running at 5000 ms gives done(true), and the timer goes on only to reap it.
    auto* timer = new QTimer(QCoreApplication::instance());
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, child, since, done = std::move(done)]() mutable {
        int status = 0;
        const pid_t r = waitpid(child, &status, WNOHANG);
        // waitpid returns 0 while the child runs. EINTR says nothing about the child, so the next
        // tick tries again; any other error means there is nothing left to wait for.
        const bool ended = r == child || (r < 0 && errno != EINTR);
        std::function<void(bool)> verdict;
        if (done && (ended || since->elapsed() >= kOpenerVerdictMs)) {
            // A moved-from std::function may still hold something, so done is emptied explicitly.
            // That is what keeps later ticks from giving a second verdict.
            verdict = std::move(done);
            done = nullptr;
        }
        if (ended) {
            timer->stop();
            // Deleting the timer here and now would destroy this handler while it runs.
            timer->deleteLater();
        } else if (verdict) {
            timer->setInterval(1000);  // only reaping is left
        }
        // Last, touching nothing of this handler: the verdict may run a message box.
        // A child reaped elsewhere (r < 0) leaves nothing known against it.
        if (verdict)
            verdict(r != child || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    });
    timer->start(kOpenerPollMs);
}

// A message box sizes itself to its text, and again whenever its layout changes: at
// least as wide as its caption needs, after it has.
class CCaptionedMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    bool event(QEvent* e) override
    {
        const bool handled = QMessageBox::event(e);
        switch (e->type()) {
        case QEvent::Show:
        case QEvent::LayoutRequest:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::WindowTitleChange:
            FitCaption();
            break;
        default:
            break;
        }
        return handled;
    }

private:
    void FitCaption()
    {
        const int need = CaptionWidth(this);
        // The width test also ends a cycle: setFixedSize can bring on another LayoutRequest, and
        // by then the box is wide enough.
        if (!isVisible() || width() >= need)
            return;
        QLayout* box = layout();
        // Wrapped text may need fewer lines in a wider box, so the height is worked out anew for
        // the new width.
        const int height = box && box->hasHeightForWidth() ? box->totalHeightForWidth(need) : this->height();
        setFixedSize(need, std::max(height, box ? box->totalMinimumSize().height() : 0));
    }
};

class CDesktopPrompt : public IPrompt {
public:
    bool CanAsk() const override
    {
        // On these two platforms nobody sees a window, and a modal loop would wait for an answer
        // that cannot come.
        const QString platform = QGuiApplication::platformName();
        return platform != "offscreen" && platform != "minimal";
    }

    int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT type) override
    {
        if (!CanAsk()) {
            const int answer = DefaultAnswer(type);
            // The low four bits hold the button set. A lone OK is a notice, so its text is enough;
            // for MB_YESNO the output also gets a line "-> No".
            if ((type & 0xF) == MB_OK)
                WriteUnseenText(caption + ": " + text);
            else
                WriteUnseenAnswer(caption + ": " + text, answer == IDNO ? "No" : answer == IDCANCEL ? "Cancel" : "OK");
            return answer;
        }
        std::unique_ptr<QMessageBox> box = MakeMessageBox(owner, text, caption, type);
        switch (box->exec()) {
        case QMessageBox::Ok: return IDOK;
        case QMessageBox::Yes: return IDYES;
        case QMessageBox::No: return IDNO;
        case QMessageBox::Cancel: return IDCANCEL;
        default: return DefaultAnswer(type);  // closed without a button
        }
    }

    bool OpenFileNames(QWidget* owner, const FILE_PROMPT& req, bool multiple, std::vector<std::string>& paths) override
    {
        if (!PickerShown(req.strTitle))
            return false;
        QString title = QString::fromStdString(req.strTitle);
        QString dir = QString::fromStdString(req.strFileName);
        QString filter = QString::fromStdString(ConvertFilter(req.strFilter));
        QStringList chosen;
        if (multiple) {
            chosen = QFileDialog::getOpenFileNames(owner, title, dir, filter);
        } else {
            QString one = QFileDialog::getOpenFileName(owner, title, dir, filter);
            // A cancelled picker returns an empty string, which must not be counted as a chosen
            // path.
            if (!one.isEmpty())
                chosen << one;
        }
        // A cancel empties paths as well; without a screen the function has returned earlier and
        // left them as they were.
        paths.clear();
        for (const QString& s : chosen)
            paths.push_back(s.toStdString());
        return !paths.empty();
    }

    bool SaveFileName(QWidget* owner, const FILE_PROMPT& req, std::string& path) override
    {
        if (!PickerShown(req.strTitle))
            return false;
        // The static getSaveFileName takes no default suffix. With "txt" set here, a typed "notes"
        // comes back as "notes.txt".
        QFileDialog dlg(owner, QString::fromStdString(req.strTitle), QString::fromStdString(req.strFileName),
                        QString::fromStdString(ConvertFilter(req.strFilter)));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(QString::fromStdString(req.strDefaultExt));
        dlg.setOption(QFileDialog::DontConfirmOverwrite, !req.bOverwritePrompt);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return false;
        path = dlg.selectedFiles().first().toStdString();
        return true;
    }

    bool BrowseFolder(QWidget* owner, const std::string& title, std::string& folder) override
    {
        if (!PickerShown(title))
            return false;
        QString chosen = QFileDialog::getExistingDirectory(owner, QString::fromStdString(title));
        // Empty means cancelled; folder then keeps what the caller had in it.
        if (chosen.isEmpty())
            return false;
        folder = chosen.toStdString();
        return true;
    }

    // Without a screen a picker is cancelled, as if its window had been closed.
    bool PickerShown(const std::string& title) const
    {
        if (CanAsk())
            return true;
        WriteCancelledUnseen(title.empty() ? std::string("File picker") : title);
        return false;
    }

    void ShellOpen(const std::string& target, std::function<void(bool)> done) override
    {
        // xdg-open starts whatever the desktop uses, or says by its exit status that it
        // found nothing; the shortcut through Qt cannot tell that failure.
        const QString opener = QStandardPaths::findExecutable("xdg-open");
        if (opener.isEmpty()) {
            // Here, and when the opener fails to start, done runs before ShellOpen returns, so the
            // caller's state must be ready for it beforehand.
            done(QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(target))));
            return;
        }
        pid_t child = 0;
        if (!StartProcess(opener.toStdString(), {target}, &child)) {
            done(false);
            return;
        }
        // From here WatchOpener is responsible for reaping the child.
        WatchOpener(child, std::move(done));
    }

    bool StartProgram(const std::string& program, const std::vector<std::string>& args) override
    {
        QStringList list;
        for (const std::string& a : args)
            list << QString::fromStdString(a);
        // The list keeps an argument with spaces in one piece. True means that the program was
        // started, not that it succeeded.
        return QProcess::startDetached(QString::fromStdString(program), list);
    }
};

CDesktopPrompt g_desktopPrompt;
IPrompt* g_prompt = &g_desktopPrompt;

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                                            UINT type)
{
    auto box = std::make_unique<CCaptionedMessageBox>(owner);
    box->setWindowTitle(QString::fromStdString(caption));
    box->setText(QString::fromStdString(text));
    // Bits 4 to 7 choose the icon and bits 0 to 3 the buttons, so each switch masks out its own
    // part. A button set not listed shows a lone OK, which agrees with the IDOK that DefaultAnswer
    // gives for it.
    switch (type & 0xF0) {
    case MB_ICONERROR: box->setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box->setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box->setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box->setIcon(QMessageBox::Information); break;
    default: break;
    }
    switch (type & 0xF) {
    case MB_OKCANCEL: box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNOCANCEL: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    case MB_YESNO: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box->setStandardButtons(QMessageBox::Ok); break;
    }
    return box;
}

IPrompt& GetPrompt() { return *g_prompt; }

// The prompt is not owned: it must live until another is set or nullptr brings the desktop one
// back.
void SetPrompt(IPrompt* prompt) { g_prompt = prompt ? prompt : &g_desktopPrompt; }

std::string ConvertFilter(const std::string& filter)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : filter) {
        if (c == '|') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Text without a closing bar still counts: "Text|*.txt" leaves "*.txt" in cur. After a closing
    // bar cur is empty and nothing is added.
    if (!cur.empty())
        parts.push_back(cur);
    std::string out;
    // Takes description and patterns in pairs. "Desc|*.a;*.b|Other|*.c||" splits into five parts,
    // the last empty; i takes 0 and 2, and the odd part left over is ignored.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty() && parts[i + 1].empty())
            break;
        std::string patterns = parts[i + 1];
        for (char& c : patterns)
            if (c == ';')
                c = ' ';
        // A trailing semicolon, as in "*.a;", has just become a space and would end up inside the
        // parentheses.
        while (!patterns.empty() && patterns.back() == ' ')
            patterns.pop_back();
        if (!out.empty())
            out += ";;";
        // A description that already shows its patterns, "All files (*.*)", is kept as it is.
        const std::string& text = parts[i];
        // Only a closing parenthesis at the very end counts: "Text (old) files" with "*.txt" still
        // becomes "Text (old) files (*.txt)".
        bool shown = !text.empty() && text.back() == ')' && text.find('(') != std::string::npos;
        out += shown ? text : text + " (" + patterns + ")";
    }
    return out;
}

// Picks the answer that agrees to nothing: Cancel where the box has it, otherwise No. A plain
// notice has only OK to give.
int DefaultAnswer(UINT type)
{
    switch (type & 0xF) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    default: return IDOK;
    }
}

void WriteUnseenText(const std::string& text)
{
    std::string out = text;
    // Ends the text with a newline only if it lacks one: "a" and "a\n" both print as one line, and
    // an empty text prints a blank line.
    if (out.empty() || out.back() != '\n')
        out += '\n';
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
}

void WriteUnseenAnswer(const std::string& question, const std::string& answer)
{
    WriteUnseenText(question + "\n-> " + answer);
}

void WriteCancelledUnseen(const std::string& what)
{
    WriteUnseenText(what + ": nobody can answer without a screen; cancelled.");
}
