// Helpers for the application's tests: scripted prompts and a main window made in a
// private settings folder with the program's language files.
#pragma once
#include "app/frame/MainFrame.h"
#include "app/framework/Prompt.h"
#include "app/framework/QtMessageUi.h"
#include "tests/support/TestSupport.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Answers prompts from a script and records what was asked.
class CScriptedPrompt : public IPrompt {
public:
    CScriptedPrompt() { SetPrompt(this); }
    ~CScriptedPrompt() override { SetPrompt(nullptr); }

    struct Box {
        std::string text, caption;
        UINT type;
        QWidget* owner;
    };
    std::vector<Box> boxes;
    std::deque<int> answers;  // message box answers; the default answer when empty
    std::vector<std::string> opened;
    std::function<void(CDialog&)> onDialog;  // acts inside a modal dialog

    int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT type) override;
    // File and folder pickers answer from these queues; an empty queue is a cancel.
    std::deque<std::vector<std::string>> fileAnswers;
    std::vector<FILE_PROMPT> fileRequests;
    std::deque<std::string> folderAnswers;
    std::vector<std::string> folderTitles;

    bool OpenFileNames(QWidget*, const FILE_PROMPT& req, bool, std::vector<std::string>& paths) override;
    bool SaveFileName(QWidget*, const FILE_PROMPT&, std::string&) override { return false; }
    bool BrowseFolder(QWidget*, const std::string& title, std::string& folder) override;
    bool shellOpens = true;  // false: as when no browser can be started
    void ShellOpen(const std::string& target, std::function<void(bool)> done) override
    {
        opened.push_back(target);
        done(shellOpens);
    }
    bool StartProgram(const std::string& program, const std::vector<std::string>&) override
    {
        opened.push_back(program);
        return true;
    }
    void DialogShown(CDialog& dlg) override;
};

std::string SourceDir();      // the source tree
std::string BuildOutputDir(); // the build folder, for files a person may look at
QString ScreenshotFolder();    // its screenshots folder, made when missing

// A private data folder and the program's language files; the window is made on demand.
class CFrameFixture {
public:
    CFrameFixture();
    ~CFrameFixture();
    // PreCreateWindow with the argument, then OnCreate; the post-create step is not run yet.
    CMainFrame& Create(const std::string& argument = "");
    // Runs what is posted (the post-create step among it) and one idle pass.
    void Pump();
    CMainFrame& Frame() { return *m_frame; }
    void Destroy();
    std::string IniPath() const { return m_data.Path() + "/TunemillMp3WmaConverter/converter.ini"; }
    std::vector<int> priorities;  // classes the window asked for

    CTempDir m_data;
private:
    std::unique_ptr<CMainFrame> m_frame;
    std::string m_oldXdg;
};

// The application's message output (log lines and boxes through the prompt seam) for
// the scope's life.
class CQtUiScope {
public:
    CQtUiScope() { SetMessageUi(&m_ui); }
    ~CQtUiScope() { SetMessageUi(nullptr); }

private:
    CQtMessageUi m_ui;
};

// A short tagged file made by ffmpeg, named name.ext: "mp3", "ogg", "m4a", "wma" or
// "wmv" (Windows Media audio in the same container), with this title and track 3.
std::string MakeTagged(const CTempDir& dir, const std::string& name, const std::string& ext, const std::string& title);

// A silent WAV file of 8 kHz mono 16-bit samples lasting ms.
void MakeWav(const std::string& path, int ms);

// A home of its own for the real program run as a script runs it, from this folder and
// without a screen: settings under config/, data under data/.
class CVerbHome {
public:
    CVerbHome();
    // Fails the test with every ThreadSanitizer report of the program's runs.
    ~CVerbHome();
    std::string File(const std::string& name) const { return m_dir.File(name); }
    std::string Path() const { return m_dir.Path(); }
    std::string SettingsFile() const;  // converter.ini
    // Settings of the target bar: its type and the folder remembered as entry 1.
    static std::string TargetSettings(int type, const std::string& folder);
    // The shell command that runs the program on `argument` (none when empty); the shell
    // becomes the program, so a `( … ) &` of it gives the program's own pid.
    std::string Command(const std::string& argument) const;
    // Runs Command(argument) after `before` (shell commands); stdout and stderr go into
    // *out, or nowhere. Returns the exit code.
    int Run(const std::string& argument, std::string* out = nullptr, const std::string& before = "") const;

private:
    CTempDir m_dir;
    CTempDir m_reports;  // the program's ThreadSanitizer reports, one file a process
};

// Inside a list worker dialog's run: waits until its worker has finished. True when it
// ended by itself; false when it stays to show its log.
bool WaitForListRun(CDialog& dlg);
// A prompt answer for list runs: lets each run finish and closes a log it shows.
void CloseListLogs(CScriptedPrompt& prompt);

// The enabled state of every command the window's menus show.
bool MenuItemEnabled(CMainFrame& frame, UINT id);
// The item of a menu bar or menu, searched through its submenus.
QAction* FindMenuAction(QWidget* menu, UINT id);
