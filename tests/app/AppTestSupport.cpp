/*
 * Supplies the tests with scripted answers in place of real prompts, a main window with its own
 * settings folder, runs of the built program and small audio files. Prompt calls are recorded
 * first and then answered from the front of a queue, so a test fills the queues before acting and
 * reads the records afterwards. The fixture redirects the process environment before a window is
 * made and puts it back after the window is gone. Dialog helpers hook into the same prompt object
 * through its handler.
 */
#include "tests/app/AppTestSupport.h"

#include "app/CommandLine.h"
#include "app/Language.h"
#include "app/list/ReloadListDlg.h"
#include "app/framework/Dialog.h"
#include "app/framework/Framework.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

int CScriptedPrompt::MessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT type)
{
    // Recorded before the queue is looked at, so a box that gets the default answer still shows up
    // in the record.
    boxes.push_back(Box{text, caption, type, owner});
    if (answers.empty())
        return DefaultAnswer(type);
    int a = answers.front();
    answers.pop_front();
    return a;
}

bool CScriptedPrompt::OpenFileNames(QWidget*, const FILE_PROMPT& req, bool, std::vector<std::string>& paths)
{
    fileRequests.push_back(req);
    // A cancel leaves the caller's paths untouched.
    if (fileAnswers.empty())
        return false;
    paths = fileAnswers.front();
    fileAnswers.pop_front();
    return true;
}

bool CScriptedPrompt::BrowseFolder(QWidget*, const std::string& title, std::string& folder)
{
    folderTitles.push_back(title);
    if (folderAnswers.empty())
        return false;
    folder = folderAnswers.front();
    folderAnswers.pop_front();
    return true;
}

void CScriptedPrompt::DialogShown(CDialog& dlg)
{
    if (onDialog)
        onDialog(dlg);
}

std::string SourceDir()
{
    // The environment variable wins over the path compiled in. One that is set but empty is still
    // used, because only a null pointer selects the default.
    const char* dir = std::getenv("TUNEMILL_SOURCE_DIR");
    return dir ? dir : TUNEMILL_SOURCE_DEFAULT;
}

std::string BuildOutputDir()
{
    const char* dir = std::getenv("TUNEMILL_BUILD_DIR");
    return dir ? dir : TUNEMILL_BUILD_DEFAULT;
}

QString ScreenshotFolder()
{
    const QString dir = QString::fromStdString(BuildOutputDir()) + "/screenshots";
    QDir().mkpath(dir);
    return dir;
}

CFrameFixture::CFrameFixture()
{
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // An unset variable is remembered as an empty string, so the destructor sets it to empty and
    // does not remove it.
    m_oldXdg = old ? old : "";
    setenv("XDG_CONFIG_HOME", m_data.Path().c_str(), 1);
    SetLanguageFolder(SourceDir() + "/res/lan");
    g_nCommandVerb = VERB_NONE;
    ResetQuitPosted();
    ResetShutdown();  // an application object's exit in an earlier test
}

CFrameFixture::~CFrameFixture()
{
    // The window shuts down while XDG_CONFIG_HOME still names the private folder; restoring the
    // variable first would let the closing window see the outer settings.
    Destroy();
    setenv("XDG_CONFIG_HOME", m_oldXdg.c_str(), 1);
    SetLanguageFolder("");
    g_nCommandVerb = VERB_NONE;
    ResetQuitPosted();
}

CMainFrame& CFrameFixture::Create(const std::string& argument)
{
    m_frame = std::make_unique<CMainFrame>();
    // Installed before the window's start-up steps, so a priority class asked for during them is
    // recorded too. Returning true reports the request as granted.
    m_frame->m_applyPriority = [this](int c) {
        priorities.push_back(c);
        return true;
    };
    m_frame->PreCreateWindow(argument);
    m_frame->OnCreate();
    return *m_frame;
}

void CFrameFixture::Pump()
{
    // Posted events go first, so the idle pass below works on the state they leave. Without a
    // window only the events are served.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (m_frame) {
        m_frame->UpdateToolbarButtons();
        m_frame->OnUpdateSummaryPane();
    }
}

void CFrameFixture::Destroy()
{
    if (m_frame) {
        m_frame->ShutDown();
        m_frame.reset();
    }
}

QAction* FindMenuAction(QWidget* menu, UINT id)
{
    // Depth-first search that returns the first match. An entry that opens a submenu is searched
    // but never returned itself, and separators are passed over because their empty data reads as
    // 0 and would match an id of 0.
    for (QAction* a : menu->actions()) {
        if (a->menu()) {
            if (QAction* found = FindMenuAction(a->menu(), id))
                return found;
        } else if (!a->isSeparator() && a->data().toUInt() == id) {
            return a;
        }
    }
    return nullptr;
}

bool MenuItemEnabled(CMainFrame& frame, UINT id)
{
    // What the window shows when the item's menu opens.
    QAction* a = FindMenuAction(frame.menuBar(), id);
    if (!a)
        return false;
    // Refreshes the actions first, otherwise isEnabled would give the state of the last update. An
    // item not found counts as disabled.
    frame.Commands().UpdateActions();
    return a->isEnabled();
}

bool WaitForListRun(CDialog& dlg)
{
    // Any other kind of dialog gives false at once, without waiting. A run that takes over 60
    // seconds records a test failure, but the function still returns.
    auto* run = dynamic_cast<CReloadListDlg*>(&dlg);
    if (!run)
        return false;
    // The worker hands records to this thread, so the wait keeps serving events.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.IsEnded() || run->IsLogShown(); }, 60000));
    return dlg.IsEnded();
}

void CloseListLogs(CScriptedPrompt& prompt)
{
    // Replaces any handler set earlier. False from the wait can also mean a dialog of another
    // kind, so the cast is repeated and only a list run is cancelled.
    prompt.onDialog = [](CDialog& dlg) {
        if (!WaitForListRun(dlg))
            if (auto* run = dynamic_cast<CReloadListDlg*>(&dlg))
                run->OnBtnCancel();
    };
}

std::string MakeTagged(const CTempDir& dir, const std::string& name, const std::string& ext, const std::string& title)
{
    const std::string path = dir.File(name + "." + ext);
    // Any extension not named here gets Windows Media audio. The text carries "-f asf" as well,
    // which sets the container explicitly instead of leaving it to the file name.
    const std::string codec = ext == "mp3"   ? "libmp3lame"
                              : ext == "ogg" ? "libvorbis"
                              : ext == "m4a" ? "aac"
                                             : "wmav2 -f asf";
    EXPECT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i sine=d=0.5:sample_rate=44100 -c:a " + codec +
                         " -metadata title=" + ShellQuote(title) + " -metadata track=3 " + ShellQuote(path)),
              0);
    return path;
}

CVerbHome::CVerbHome() { std::filesystem::create_directories(File("config/TunemillMp3WmaConverter")); }

CVerbHome::~CVerbHome()
{
    // Members are destroyed after this body, so the reports folder still exists while it is read.
    if (!kThreadSanitizer)
        return;
    // A run's output may go nowhere, and its exit code may be what the test expects.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_reports.Path(), ec))
        ADD_FAILURE() << "ThreadSanitizer in a run of the program:\n" << ReadFileBytes(entry.path().string());
}

std::string CVerbHome::SettingsFile() const { return File("config/TunemillMp3WmaConverter/converter.ini"); }

std::string CVerbHome::TargetSettings(int type, const std::string& folder)
{
    // The selection counts from 1 while the key names count from 0, so Select=1 points at
    // TargetPathList0.
    return "[DlgBar]\nTargetType=" + std::to_string(type) + "\nTargetPathListCount=1\nTargetPathList0=" + folder +
           "\nTargetPathListSelect=1\n";
}

std::string CVerbHome::Command(const std::string& argument) const
{
    // Nothing starts if the cd fails. The timeout ends a hanging run after 120 seconds, and the
    // double quotes let the shell expand TSAN_OPTIONS, so options already set are kept and
    // log_path is appended.
    return "cd " + ShellQuote(Path()) + " && HOME=" + ShellQuote(Path()) + " XDG_CONFIG_HOME=" +
           ShellQuote(File("config")) + " XDG_DATA_HOME=" + ShellQuote(File("data")) +
           " QT_QPA_PLATFORM=offscreen " +
           (kThreadSanitizer ? "TSAN_OPTIONS=\"$TSAN_OPTIONS:log_path=" + m_reports.File("tsan") + "\" " : "") +
           "exec timeout 120 " + ShellQuote(BuildOutputDir() + "/app/TunemillConverter") +
           (argument.empty() ? std::string() : " " + ShellQuote(argument));
}

int CVerbHome::Run(const std::string& argument, std::string* out, const std::string& before) const
{
    // The text of `before` is joined on directly, so it must end with its own separator, such as
    // "; " or "&& ". The redirection covers only the program, not those commands.
    return RunCommand(before + Command(argument) + (out ? " 2>&1" : " 2>/dev/null"), out);
}

void MakeWav(const std::string& path, int ms)
{
    const std::uint32_t rate = 8000, bytesPerSec = rate * 2;
    // Dividing first gives 16 bytes a millisecond, so 500 ms makes 8000 bytes of samples. ms must
    // not be negative, as the cast would turn it into a huge size.
    const std::uint32_t data = bytesPerSec / 1000 * static_cast<std::uint32_t>(ms);
    // Lowest byte first, as WAV requires: 8000 is 0x1F40 and becomes 40 1F 00 00 for n = 4.
    auto le = [](std::uint32_t v, int n) {
        std::string b;
        for (int i = 0; i < n; ++i)
            b += static_cast<char>((v >> (8 * i)) & 0xFF);
        return b;
    };
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data header make 36, plus the samples.
    std::string wav = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) +
                      le(bytesPerSec, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
    WriteFileBytes(path, wav);
}
