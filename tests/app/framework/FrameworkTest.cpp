/*
 * Drives the application framework on top of Qt from a test's point of view: window messages,
 * modal dialogs, boxes raised by worker threads, commands, idle passes, file filters, icons and
 * the opening of a web page. Several tests queue work first and then run the Qt event queue by
 * hand, so they can check the state on both sides of the delivery. A scripted prompt stands in for
 * the user: a test gives it answers or a dialog callback and reads back the boxes it recorded.
 */
#include "app/framework/CommandRegistry.h"
#include "app/framework/Dialog.h"
#include "app/framework/Framework.h"
#include "app/framework/IdleProcessor.h"
#include "app/framework/MessageMap.h"
#include "app/framework/Prompt.h"
#include "app/framework/QtMessageUi.h"
#include "tests/app/AppTestSupport.h"

#include <QAction>
#include <QDir>
#include <QImageReader>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace {

constexpr UINT WM_PING = WM_USER + 7;
constexpr UINT WM_PONG = WM_USER + 8;

class CProbeWnd : public QWidget, public IMessageHandler {
public:
    CProbeWnd() : m_pHandle(new CWndHandle(this, this)) {}
    HWND Handle() const { return m_pHandle->Handle(); }
    bool OnPostedMessage(const MSG& msg, LRESULT& result) override
    {
        // Built once for the class, since it holds member pointers and no instance. A number
        // without a row, such as WM_USER + 99 below, leaves seen and pongs as they were.
        static const MESSAGE_ENTRY<CProbeWnd> table[] = {
            {WM_PING, &CProbeWnd::OnPing},
            {WM_PONG, &CProbeWnd::OnPong},
        };
        return DispatchMessageTable(this, table, msg, result);
    }
    LRESULT OnPing(WPARAM w, LPARAM l)
    {
        seen.push_back({w, l});
        // Sticky: one call on another thread turns it false, and later calls on the GUI thread
        // cannot turn it back.
        onGui = onGui && IsGuiThread();
        return 0;
    }
    LRESULT OnPong(WPARAM, LPARAM) { return ++pongs; }
    std::vector<std::pair<WPARAM, LPARAM>> seen;
    bool onGui = true;
    int pongs = 0;

private:
    CWndHandle* m_pHandle;
};

// Routes the report path to the Qt binding for one test.
struct QtUiScope {
    CQtMessageUi ui;
    QtUiScope() { SetMessageUi(&ui); }
    // Takes the sink away first and then the binding. Both are done before the member ui is
    // destroyed, so the global setting does not outlive its object.
    ~QtUiScope()
    {
        ClearMessageSink();
        SetMessageUi(nullptr);
    }
};

}  // namespace

TEST(Framework, PostedMessagesReachTheClassTableOnTheGuiThreadInOrder)
{
    auto* wnd = new CProbeWnd;
    HWND h = wnd->Handle();
    std::thread worker([h] {
        // The cast stands before the minus so that a signed value is negated: i = 3 posts the pair
        // (3, -3) that is checked below.
        for (WPARAM i = 1; i <= 3; ++i)
            EXPECT_TRUE(PostMessage(h, WM_PING, i, -static_cast<LPARAM>(i)));
        PostMessage(h, WM_USER + 99, 0, 0);  // not in the table: ignored
    });
    worker.join();
    EXPECT_TRUE(wnd->seen.empty());  // nothing runs before the GUI thread gets to it
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(wnd->seen.size(), 3u);
    EXPECT_EQ(wnd->seen[2], std::make_pair(WPARAM(3), LPARAM(-3)));
    EXPECT_TRUE(wnd->onGui);

    LRESULT r = 0;
    EXPECT_TRUE(SendMessage(h, WM_PONG, 0, 0, &r));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(WidgetFromHandle(h), wnd);

    PostMessage(h, WM_PING, 9, 9);
    delete wnd;  // what was queued goes with it
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(PostMessage(h, WM_PING, 1, 1));
    EXPECT_EQ(WidgetFromHandle(h), nullptr);
}

namespace {
// Counts the ways a dialog is asked to end. OnCancel hands on to the base class, which the first
// case needs for its IDCANCEL result; OnClose acts alone and ends the dialog just when closeEnds
// is set.
class CTestDlg : public CDialog {
public:
    CTestDlg()
    {
        auto* label = new QLabel("first", this);
        SetCtrlId(label, 1024);
    }
    bool OnInitDialog() override
    {
        ++inits;
        SetDlgItemText(1024, "set in init");
        return true;
    }
    void OnCancel() override
    {
        ++cancels;
        CDialog::OnCancel();
    }
    void OnClose() override
    {
        ++closes;
        if (closeEnds)
            EndDialog(77);
    }
    int inits = 0, cancels = 0, closes = 0;
    bool closeEnds = false;
};
}  // namespace

TEST(Framework, DialogRoutesEscapeAndTheCloseBox)
{
    CScriptedPrompt prompt;
    {
        CTestDlg dlg;
        prompt.onDialog = [](CDialog& d) {
            EXPECT_EQ(d.GetDlgItemText(1024), "set in init");
            QTest::keyClick(&d, Qt::Key_Escape);
        };
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(dlg.inits, 1);
        EXPECT_EQ(dlg.cancels, 1);
    }
    {
        // A close box the handler ignores leaves the dialog open.
        CTestDlg dlg;
        // The first close raises closes to 1 and leaves the dialog up. With closeEnds set, the
        // posted WM_CLOSE reaches the dialog while DoModal is still running, raises closes to 2
        // and ends it with 77. The cancel count stays 0 because this route does not pass through
        // OnCancel.
        prompt.onDialog = [&dlg](CDialog& d) {
            d.close();
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(dlg.closes, 1);
            dlg.closeEnds = true;
            PostMessage(d.GetSafeHwnd(), WM_CLOSE, 0, 0);  // a worker's way of closing it
        };
        EXPECT_EQ(dlg.DoModal(), 77);
        EXPECT_EQ(dlg.closes, 2);
        EXPECT_EQ(dlg.cancels, 0);
    }
}

TEST(Framework, ReportsFromWorkersAppendToTheEndOfTheLogWithoutWaiting)
{
    QtUiScope scope;
    CScriptedPrompt prompt;
    QPlainTextEdit log;
    log.setPlainText("earlier\n");
    log.moveCursor(QTextCursor::Start);  // the user's caret is elsewhere
    SetMessageSink(GetSafeHwnd(&log));

    ReportMessage("from the window");
    EXPECT_EQ(log.toPlainText().toStdString(), "earlier\nfrom the window\n");
    std::thread worker([] {
        ReportMessage("one");
        ReportMessage("two");
    });
    worker.join();  // returns although the GUI thread has not handled anything
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(log.toPlainText().toStdString(), "earlier\nfrom the window\none\ntwo\n");
    EXPECT_TRUE(prompt.boxes.empty());

    // A question while the log is registered is owned by its window, captioned "Converter".
    prompt.answers = {IDNO};
    EXPECT_EQ(ShowMessageBox("stop?", MB_YESNO | MB_ICONQUESTION), IDNO);
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].caption, "Converter");
    EXPECT_EQ(prompt.boxes[0].owner, log.window());
}

TEST(Framework, AWorkersMessageBoxWaitsForTheUsersAnswer)
{
    QtUiScope scope;
    CScriptedPrompt prompt;
    prompt.answers = {IDYES};
    int answer = 0;
    {
        CWorkerThread worker;
        worker.Start([&] { answer = ShowMessageBox("overwrite?", MB_YESNO); });
        // The worker's question is answered on this thread, so events must be run until the worker
        // is done. The 10 ms limit brings the loop back to look at Running again.
        while (worker.Running())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(answer, IDYES);
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].caption, APP_TITLE);

    // Without a report in between: a join on the GUI thread serves the worker's call.
    bool ran = false;
    {
        CWorkerThread worker;
        // The closing brace destroys the worker, and that join has to serve the very call it waits
        // for; otherwise the two threads would block each other.
        worker.Start([&] { RunOnGuiThreadAndWait([&] { ran = IsGuiThread(); }); });
    }
    EXPECT_TRUE(ran);
}

TEST(Framework, ShutDownLetsWaitingWorkersGoWithTheSafeAnswer)
{
    QtUiScope scope;
    CScriptedPrompt prompt;
    int answer = 0;
    std::thread worker([&] { answer = ShowMessageBox("continue?", MB_YESNO); });
    // Must come before the join: nothing runs the event queue here, so the shutdown state is what
    // releases the worker. It is reset after the join, when the worker can no longer ask.
    BeginShutdown();
    worker.join();
    ResetShutdown();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(answer, IDNO);
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST(Framework, CommandRegistryRunsOnlyEnabledCommands)
{
    CCommandRegistry reg;
    bool enabled = false;
    int runs = 0;
    reg.Add(1, [&] { return enabled; }, [&] { ++runs; });
    reg.Add(2, {});  // no handler yet
    QAction action("a", nullptr);
    reg.Bind(1, &action);

    EXPECT_FALSE(action.isEnabled());
    EXPECT_FALSE(reg.Execute(1));
    action.trigger();  // a stale action still goes through the rule
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(reg.Invoke(1));  // the verbs run a handler whatever its rule
    EXPECT_EQ(runs, 1);

    enabled = true;
    reg.UpdateActions();
    EXPECT_TRUE(action.isEnabled());
    action.trigger();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(reg.IsEnabled(2));
    EXPECT_FALSE(reg.Execute(2));
    EXPECT_FALSE(reg.Execute(3));

    // An alias runs its target's handler, also one set later, under a rule of its own.
    bool aliasEnabled = false;
    // Command 2 has no handler yet when the alias is made, so the alias has to look the handler up
    // when it is run.
    reg.AddAlias(10, 2, [&] { return aliasEnabled; });
    int secondRuns = 0;
    reg.SetHandler(2, [&] { ++secondRuns; });
    EXPECT_FALSE(reg.Execute(10));
    aliasEnabled = true;
    EXPECT_TRUE(reg.Execute(10));
    EXPECT_EQ(secondRuns, 1);
}

TEST(Framework, IdlePassRunsOnceAfterPostedWork)
{
    int passes = 0;
    CIdleProcessor idle([&] { ++passes; });
    QCoreApplication::processEvents();
    int settled = passes;
    EXPECT_GE(settled, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(passes, settled);  // nothing happened: no further pass

    CProbeWnd wnd;
    PostMessage(wnd.Handle(), WM_PING, 0, 0);
    PostMessage(wnd.Handle(), WM_PING, 0, 0);
    // Two messages are followed by a single pass. The second call gives a repeated pass the chance
    // to show up in the count.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(passes, settled + 1);
}

TEST(Framework, FileFiltersConvert)
{
    // The input is pairs of label and pattern split by bars, with a double bar at the end. In the
    // first case the semicolon between the patterns becomes a blank and the trailing one vanishes.
    // A label that already shows its pattern in brackets does not get it twice, and a label
    // without a pattern gives nothing.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"All|*.mp3;*.wav;|mp3 files|*.mp3|All Files|*.*||", "All (*.mp3 *.wav);;mp3 files (*.mp3);;All Files (*.*)"},
        {"wav files|*.wav||", "wav files (*.wav)"},
        {"All files (*.*)|*.*||", "All files (*.*)"},
        {"", ""},
        {"broken|", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertFilter(c.in), c.out) << c.in;
}

TEST(Framework, IconsDecodeAsQtsOwnReaderDecodesThem)
{
    const QStringList icons = QDir(":/toolbar").entryList() + QStringList{"../icons/converter.png"};
    ASSERT_GE(icons.size(), 10);
    for (const QString& name : icons) {
        const QString path = ":/toolbar/" + name;
        const QImage ours = LoadPng(path).toImage().convertToFormat(QImage::Format_ARGB32);
        QImageReader reader(path);
        // Both through a pixmap, as the program shows them.
        const QImage qts = QPixmap::fromImage(reader.read()).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(qts.isNull()) << name.toStdString();
        EXPECT_TRUE(ours == qts) << name.toStdString();
    }
    CTempDir tmp;
    const std::string broken = tmp.File("broken.png");
    // The eight bytes of a PNG signature followed by text: a look at the signature alone would
    // accept it, so the refusal has to come from decoding.
    WriteFileBytes(broken, std::string("\x89PNG\r\n\x1a\n", 8) + "not a picture");
    for (const QString& path : {QString::fromStdString(broken), QString(":/toolbar/none.png")})
        EXPECT_TRUE(LoadPng(path).isNull()) << path.toStdString();
}

// The desktop's opener is xdg-open, which tells by its exit status whether it found
// anything to open a page with; without one, and on a platform that shows nothing, Qt
// cannot open it either.
TEST(DesktopPrompt, ShellOpenGivesTheOpenersVerdict)
{
    CTempDir dir;
    const std::string page = "https://www.tunemill.example/cvthelp/cvthelp.htm";
    struct PATH_SCOPE {
        std::string old = getenv("PATH") ? getenv("PATH") : "";
        ~PATH_SCOPE() { setenv("PATH", old.c_str(), 1); }
    } pathScope;
    // The temporary folder becomes the whole search path, so the script written below is the one
    // xdg-open to be found there. The script names its shell by full path and does not need PATH.
    setenv("PATH", dir.Path().c_str(), 1);
    unsetenv("BROWSER");
    SetPrompt(nullptr);
    const struct {
        const char* exit;  // the opener's last line; empty: there is no opener
        bool opened;
    } cases[] = {
        {"exit 3", false},  // xdg-open: no method available to open it
        {"exit 0", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        const std::string opener = dir.File("xdg-open"), seen = dir.File("seen");
        std::remove(opener.c_str());
        std::remove(seen.c_str());
        if (*c.exit) {
            WriteFileBytes(opener, "#!/bin/sh\nprintf %s \"$1\" > '" + seen + "'\n" + c.exit + "\n");
            ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
        }
        // Empty means not answered yet, which a plain bool could not tell from a refusal. The
        // answer may come after ShellOpen has returned, so events are run for up to 30 seconds.
        std::optional<bool> verdict;
        GetPrompt().ShellOpen(page, [&](bool opened) {
            EXPECT_FALSE(verdict.has_value());  // once
            verdict = opened;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return verdict.has_value(); }, 30000));
        EXPECT_EQ(*verdict, c.opened);
        if (*c.exit) {
            // The script writes its first argument without a newline before it exits. The file is
            // therefore complete once the verdict is in, and it must hold the page also when the
            // opener failed with 3.
            EXPECT_EQ(ReadFileBytes(seen), page);
        }
    }
}
