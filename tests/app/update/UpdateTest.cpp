/*
 * Exercises the version comparison, the update check and the offer dialog against a real HTTP
 * server running as a child process on the loopback address. A test fills a site folder with a
 * version file and an installer script, starts the server on it, makes a signing key and writes
 * the server's address and public key into the fixture's settings. That has to happen before the
 * main window is created, since the window's start triggers the check that leads to the offer. The
 * dialog is then driven from a callback inside RunOffer. Whether an installer really ran is judged
 * by a marker file that the script creates, looked for only after the window is destroyed.
 */
#include "app/list/ReloadListDlg.h"
#include "app/update/UpdateCheck.h"
#include "app/update/UpdateDlg.h"
#include "app/framework/Framework.h"
#include "platform/core/Profile.h"
#include "platform/net/Signature.h"
#include "tests/app/AppTestSupport.h"

#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The test update server (a Python script) serving a folder on 127.0.0.1.
class CUpdateServer {
public:
    // Starts the script with its standard output tied to a pipe and blocks until it prints its
    // port. On a failure m_port stays 0, which tests can check through Port(). The options are
    // passed on unchanged after the folder argument.
    explicit CUpdateServer(const std::string& root, const std::vector<std::string>& options = {})
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child gets the pipe's write end as its standard output and drops the read end, which
        // only the parent uses.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string script = SourceDir() + "/tests/app/update_server.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, root};
        args.insert(args.end(), options.begin(), options.end());
        // posix_spawn wants mutable char pointers, so argv points into the strings of args.
        // Changing args after this loop would leave those pointers dangling.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its copy of the write end. Otherwise a script that dies before
        // printing its port would leave the read below waiting forever instead of meeting end of
        // file.
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        if (out && std::fscanf(out, "PORT %d", &m_port) != 1)
            m_port = 0;
        if (out)
            std::fclose(out);
    }
    ~CUpdateServer()
    {
        // The guard matters because kill with a pid of 0 would signal the whole process group, the
        // test program included. waitpid then reaps the child so that no zombie is left behind.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/update"; }
    int Port() const { return m_port; }

private:
    pid_t m_pid = 0;
    int m_port = 0;
};

// A publisher key pair made with the openssl tool; signs files into NAME.sig.
class CSigningKey {
public:
    CSigningKey()
    {
        m_key = m_dir.File("key.pem");
        RunCommand("openssl genpkey -algorithm ed25519 -out " + ShellQuote(m_key) + " 2>&1");
        // An Ed25519 public key in DER form is a 12-byte header followed by the 32 raw key bytes,
        // so the last 32 bytes are the key itself. In base64 they make 44 characters.
        RunCommand("openssl pkey -in " + ShellQuote(m_key) + " -pubout -outform DER | tail -c 32 | base64", &m_public);
        // base64 ends its output with a newline, which would break the single-line settings value.
        while (!m_public.empty() && (m_public.back() == '\n' || m_public.back() == '\r'))
            m_public.pop_back();
    }
    // Signs the bytes the file holds at this moment. Any later write to the file makes the
    // signature wrong, which the "changed file" case below relies on.
    void Sign(const std::string& file) const
    {
        RunCommand("openssl pkeyutl -sign -rawin -inkey " + ShellQuote(m_key) + " -in " + ShellQuote(file) +
                   " -out " + ShellQuote(file + ".sig") + " 2>&1");
    }
    const std::string& Public() const { return m_public; }

private:
    CTempDir m_dir;
    std::string m_key, m_public;
};

// The server's folder: a version file and an installer script that leaves a marker.
struct UPDATE_SITE {
    CTempDir root;
    std::string marker;
    // The script exits before the padding, which is one long comment line, so the padding changes
    // the download's size but not what the script does. The marker's path is written into the
    // script and must therefore be set first.
    explicit UPDATE_SITE(const std::string& version, size_t padding = 0)
    {
        WriteFileBytes(root.File("tmversion"), version);
        marker = root.File("installer-ran");
        // Padding makes the download long enough to be cancelled half-way.
        WriteFileBytes(root.File(kInstallerName),
                       "#!/bin/sh\ntouch " + ShellQuote(marker) + "\nexit 0\n" + std::string(padding, '#') + "\n");
    }
};

std::string DataFile(CFrameFixture& fixture, const std::string& name)
{
    return fixture.m_data.Path() + "/TunemillMp3WmaConverter/" + name;
}

// Call this before the window is created. DataFile with an empty name gives the data folder
// itself, which may not exist yet at that point.
void WriteUpdateSettings(CFrameFixture& fixture, const std::string& baseUrl, const std::string& key)
{
    std::filesystem::create_directories(DataFile(fixture, ""));
    WritePrivateProfileString("Update", "BaseUrl", baseUrl.c_str(), fixture.IniPath());
    WritePrivateProfileString("Update", "PublicKey", key.c_str(), fixture.IniPath());
}

// Starts a window whose update check asks the server, and waits for the check's end.
// onDialog acts inside the offer dialog; false when no offer came.
bool RunOffer(CFrameFixture& fixture, CScriptedPrompt& prompt, const std::function<void(CUpdateDlg&)>& onDialog)
{
    bool offered = false;
    // Installed before the window exists, so that no dialog can come up unanswered. Dialogs other
    // than the offer are list runs: they are waited for, and cancelled if they don't finish.
    prompt.onDialog = [&](CDialog& dlg) {
        if (auto* update = dynamic_cast<CUpdateDlg*>(&dlg)) {
            offered = true;
            onDialog(*update);
        } else if (!WaitForListRun(dlg)) {
            if (auto* run = dynamic_cast<CReloadListDlg*>(&dlg))
                run->OnBtnCancel();
        }
    };
    CMainFrame& frame = fixture.Create();
    frame.show();
    // The check runs on its own thread; its message brings the offer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return offered; }, 10000));
    fixture.Pump();
    return offered;
}

// A picture of the dialog for a person to look at, kept in the build folder.
void SaveScreenshot(QWidget& w, const char* name)
{
    EXPECT_TRUE(w.grab().save(ScreenshotFolder() + "/" + name));
}

// The cast is unchecked, so id must belong to a push button. Qt ignores click() on a disabled
// button.
void Click(CUpdateDlg& dlg, int id) { static_cast<QPushButton*>(dlg.GetDlgItem(id))->click(); }

std::vector<std::string> BoxTexts(const CScriptedPrompt& prompt)
{
    std::vector<std::string> texts;
    for (const auto& b : prompt.boxes)
        texts.push_back(b.text);
    return texts;
}

}  // namespace

TEST(UpdateCheck, ComparesDottedVersionsPartByPart)
{
    // Missing parts count as zero: "6.5" is not newer, yet "6.5.0.0.1" is. Leading zeros are
    // ignored, and a line with an empty part, a leading space or letters is never newer. The
    // 20-digit part exceeds 64 bits and must still compare as large rather than wrap round.
    const struct {
        const char* line;
        bool newer;
    } cases[] = {
        {"6.5.0.1", true}, {"7", true},         {"6.10.0.0", true}, {"6.5.0.0.1", true}, {"06.05.0.1", true},
        {"6.5.0.0", false}, {"6.5", false},     {"", false},        {"7abc", false},     {"garbage", false},
        {"6.4.99.99", false}, {"7.", false},    {".7", false},      {"7..1", false},     {" 7", false},
        {"99999999999999999999.0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNewerVersion(c.line, kProgramVersion), c.newer) << '"' << c.line << '"';
}

TEST(UpdateCheck, ReadsTheVersionFileAndStaysSilentWithoutAServer)
{
    CFrameFixture fixture;  // a private data folder
    UPDATE_SITE site("6.10.0.0\r\nrelease notes\n");
    CUpdateServer server(site.root.Path());
    ASSERT_GT(server.Port(), 0);
    UPDATE_SETTINGS s = DefaultUpdateSettings();
    s.strBaseUrl = server.BaseUrl();
    std::atomic<bool> abort{false};
    std::string version;
    EXPECT_TRUE(CheckUpdate(s, abort, version));
    // Only the first line counts, without its CR LF ending; the release notes after it are
    // dropped.
    EXPECT_EQ(version, "6.10.0.0");

    WriteFileBytes(site.root.File("tmversion"), "6.5.0.0\n");
    EXPECT_FALSE(CheckUpdate(s, abort, version));
    // A version file that is far too long is not read at all.
    WriteFileBytes(site.root.File("tmversion"), "7.0.0.0\n" + std::string(100000, 'x'));
    EXPECT_FALSE(CheckUpdate(s, abort, version));

    s.strBaseUrl = "http://127.0.0.1:1/update";
    EXPECT_FALSE(CheckUpdate(s, abort, version));
}

TEST(UpdateCheck, NoServerMeansNoMessageAndANormalStartAndClose)
{
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CloseListLogs(prompt);
    WriteUpdateSettings(fixture, "http://127.0.0.1:1/update", DefaultUpdateSettings().strPublicKey);
    CMainFrame& frame = fixture.Create();
    frame.show();
    // Gives the failing check time to finish while the window is still open, so that a wrongly
    // shown message would be caught.
    QTest::qWait(300);
    fixture.Pump();
    frame.close();
    fixture.Destroy();
    EXPECT_TRUE(prompt.boxes.empty());
    EXPECT_EQ(GetPrivateProfileString("Update", "BaseUrl", "", 260, fixture.IniPath()), "http://127.0.0.1:1/update");
}

// A script's verb run asks no server; a window's start does.
TEST(UpdateCheck, AVerbRunAsksNoServer)
{
    // A version this high would count as newer, so a verb run that did ask would have an update to
    // find.
    UPDATE_SITE site("99.0");
    CVerbHome home;
    const std::string log = home.File("requests");
    CUpdateServer server(site.root.Path(), {"--log", log});
    ASSERT_GT(server.Port(), 0);
    std::filesystem::create_directories(home.File("out"));
    MakeWav(home.File("a.wav"), 500);
    WriteFileBytes(home.SettingsFile(),
                   "[Update]\nBaseUrl=" + server.BaseUrl() + "\n" + CVerbHome::TargetSettings(0, home.File("out")));
    EXPECT_EQ(home.Run("convert|" + home.File("a.wav") + "|"), 0);
    EXPECT_TRUE(std::filesystem::exists(home.File("out/a.wav")));
    EXPECT_EQ(ReadFileBytes(log), "");

    // The window's own start asks; it is ended once the question has come in.
    RunCommand("((" + home.Command("") + ") 2>/dev/null & pid=$!; for i in $(seq 300); do [ -s " + ShellQuote(log) +
               " ] && break; sleep 0.1; done; kill $pid; wait $pid)");
    // The shell loop polls for at most 300 times 0.1 s, or 30 s, before it kills the program. The
    // exact match also shows that a start sends one request, and only for the version file.
    EXPECT_EQ(ReadFileBytes(log), "/update/tmversion\n");
}

TEST(UpdateDlg, LaterEndsItAndEnterEscapeAndCloseDoNothing)
{
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    UPDATE_SITE site("7\n");
    CUpdateServer server(site.root.Path());
    CSigningKey key;
    WriteUpdateSettings(fixture, server.BaseUrl(), key.Public());
    std::string info;
    bool stayed = false;
    ASSERT_TRUE(RunOffer(fixture, prompt, [&](CUpdateDlg& dlg) {
        info = dlg.GetDlgItemText(IDC_UPDATE_INFO);
        SaveScreenshot(dlg, "update-offer.png");
        QTest::keyClick(&dlg, Qt::Key_Return);
        QTest::keyClick(&dlg, Qt::Key_Escape);
        dlg.close();
        // Read after all three attempts and before Later is clicked, so it shows that none of them
        // ended or hid the dialog.
        stayed = !dlg.IsEnded() && dlg.isVisible();
        Click(dlg, IDC_UPDATE_LATER);
    }));
    EXPECT_EQ(info, "Find a new version available(ver 7), download and update now ?");
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(prompt.boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(DataFile(fixture, kInstallerName)));
    fixture.Destroy();
    EXPECT_FALSE(std::filesystem::exists(site.marker));
}

TEST(UpdateDlg, AVerifiedDownloadStartsTheInstallerAfterTheWindowClosedAndSaved)
{
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    UPDATE_SITE site("6.5.0.1\n");
    CUpdateServer server(site.root.Path());
    CSigningKey key;
    // The signature has to be in the site folder before the download begins, because it is fetched
    // from the same server.
    key.Sign(site.root.File(kInstallerName));
    WriteUpdateSettings(fixture, server.BaseUrl(), key.Public());
    std::string doneText;
    ASSERT_TRUE(RunOffer(fixture, prompt, [&](CUpdateDlg& dlg) {
        Click(dlg, IDC_UPDATE_NOW);
        EXPECT_FALSE(dlg.GetDlgItem(IDC_UPDATE_NOW)->isEnabled());
        EXPECT_EQ(dlg.m_btnLater->text().toStdString(), "Cancel");
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.IsEnded(); }, 10000));
        doneText = dlg.GetDlgItemText(IDC_UPDATE_INFO);
    }));
    EXPECT_EQ(doneText, "Download completed.");
    EXPECT_TRUE(prompt.boxes.empty()) << ::testing::PrintToString(BoxTexts(prompt));
    // The window's own close ran: its settings are saved.
    EXPECT_FALSE(fixture.Frame().isVisible());
    // The default of -1 would show up if the setting had never been written, so a value of 7
    // proves that the close saved it.
    EXPECT_EQ(GetPrivateProfileInt("DlgBar", "Bitrate", -1, fixture.IniPath()), 7);
    std::string installer = DataFile(fixture, kInstallerName);
    struct stat st {};
    ASSERT_EQ(stat(installer.c_str(), &st), 0);
    // The mask keeps only the permission bits: the installer can be read, written and run by its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(installer + ".part"));
    EXPECT_FALSE(std::filesystem::exists(site.marker));  // not before the window is gone
    fixture.Destroy();
    // The installer runs as a separate process, so its marker may appear some time after Destroy
    // returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(site.marker); }, 5000));
}

TEST(UpdateDlg, AnInstallerWithoutAValidSignatureIsRemovedAndNotStarted)
{
    // "missing" leaves no signature on the server, "other key" gives a well-formed one from the
    // wrong key, and "changed file" one from the right key over older content. All three must end
    // the same way, with one message and the window still open.
    for (const char* how : {"missing", "other key", "changed file"}) {
        SCOPED_TRACE(how);
        CFrameFixture fixture;
        CScriptedPrompt prompt;
        UPDATE_SITE site("7.0\n");
        CUpdateServer server(site.root.Path());
        CSigningKey key, other;
        std::string file = site.root.File(kInstallerName);
        if (std::string(how) == "other key")
            other.Sign(file);
        if (std::string(how) == "changed file") {
            key.Sign(file);
            // The added line comes after the script's exit, so it would not run even if the script
            // were started.
            WriteFileBytes(file, ReadFileBytes(file) + "rm -rf /tmp/nothing\n");
        }
        WriteUpdateSettings(fixture, server.BaseUrl(), key.Public());
        ASSERT_TRUE(RunOffer(fixture, prompt, [&](CUpdateDlg& dlg) {
            Click(dlg, IDC_UPDATE_NOW);
            EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.IsEnded(); }, 10000));
        }));
        EXPECT_EQ(BoxTexts(prompt), std::vector<std::string>{"Download update file failed."});
        EXPECT_TRUE(fixture.Frame().isVisible());
        for (const char* name : {kInstallerName})
            for (std::string suffix : {"", ".part", ".part.sig"})
                EXPECT_FALSE(std::filesystem::exists(DataFile(fixture, name + suffix))) << name << suffix;
        fixture.Destroy();
        // Leaves a wrongly started installer time to create its marker, without which the next
        // check could pass too early.
        QTest::qWait(200);
        EXPECT_FALSE(std::filesystem::exists(site.marker));
    }
}

TEST(UpdateDlg, CancelDuringASlowDownloadWithoutATotalStopsQuietly)
{
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    UPDATE_SITE site("7\n", 200000);
    CUpdateServer server(site.root.Path(), {"--slow", "--no-length"});
    CSigningKey key;
    key.Sign(site.root.File(kInstallerName));
    WriteUpdateSettings(fixture, server.BaseUrl(), key.Public());
    std::string progressText;
    int barValue = -1;
    ASSERT_TRUE(RunOffer(fixture, prompt, [&](CUpdateDlg& dlg) {
        Click(dlg, IDC_UPDATE_NOW);
        // Waits for a non-zero byte count, so that the cancel hits a transfer already under way.
        // With no length from the server the total stays 0, as in "downloading ... 4096/0".
        EXPECT_TRUE(QTest::qWaitFor([&] {
            std::string t = dlg.GetDlgItemText(IDC_UPDATE_INFO);
            return t.rfind("downloading ... ", 0) == 0 && t != "downloading ... 0/0";
        }, 10000));
        progressText = dlg.GetDlgItemText(IDC_UPDATE_INFO);
        barValue = dlg.m_progress->value();
        SaveScreenshot(dlg, "update-downloading.png");
        Click(dlg, IDC_UPDATE_LATER);
        EXPECT_FALSE(dlg.IsEnded());  // until the thread reports
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.IsEnded(); }, 10000));
        EXPECT_TRUE(dlg.m_bCancelled);
    }));
    EXPECT_EQ(progressText.substr(progressText.size() - 2), "/0");
    // Without a total there is no share to show, so the bar stays at its start while the text
    // counts on.
    EXPECT_EQ(barValue, 0);
    EXPECT_TRUE(prompt.boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(DataFile(fixture, std::string(kInstallerName) + ".part")));
    fixture.Destroy();
    EXPECT_FALSE(std::filesystem::exists(site.marker));
}

TEST(UpdateDlg, QuittingDuringADownloadAbortsItAtOnce)
{
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    UPDATE_SITE site("7\n", 400000);
    CUpdateServer server(site.root.Path(), {"--slow"});
    // Nothing is signed here, because the download is cut off before a signature could matter.
    CSigningKey key;
    WriteUpdateSettings(fixture, server.BaseUrl(), key.Public());
    ASSERT_TRUE(RunOffer(fixture, prompt, [&](CUpdateDlg& dlg) {
        Click(dlg, IDC_UPDATE_NOW);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.GetDlgItemText(IDC_UPDATE_INFO).rfind("downloading", 0) == 0; }, 10000));
        PostQuitMessage(0);  // the program's loop ends while the dialog still runs
    }));
    // Quitting counts as neither a failed download nor a finished one, so no message appears and
    // no installer starts.
    EXPECT_TRUE(prompt.boxes.empty());
    fixture.Destroy();
    EXPECT_FALSE(std::filesystem::exists(site.marker));
}
