/*
 * Rips a simulated audio disc through the real main window and checks the file list, the CDDB
 * lookup, the converted files and the error texts. The fixture points the program's settings at a
 * local CDDB server, creates the frame and installs a dialog hook, so a command such as ID_RIP_CD
 * or ID_CONVERT runs its dialogs to the end before it returns. Tests then read the list, the log
 * text and the output folder, and some replace the hook or the global CDDB settings to cancel a
 * lookup or pull the disc. The last test needs a process of its own, because it ends the program
 * with a signal.
 */
#include "app/list/AddFilesDlg.h"
#include "app/frame/DlgBar.h"
#include "app/list/FileListCtrl.h"
#include "app/list/ReloadListDlg.h"
#include "audio/cd/CDDB.h"
#include "platform/core/Profile.h"
#include "platform/scsi/SimulatedDisc.h"
#include "tests/app/ConvertTestSupport.h"
#include "tests/support/CdTestSupport.h"
#include "tests/support/SilentNameServer.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A main window whose CDDB server is the test's, a 3-track disc in /dev/sr0, and the
// program's list and run dialogs let run to their end.
struct RipFixture {
    // Members are built in this order and destroyed in reverse: the server exists before the
    // constructor body asks for its port, and the frame goes before the prompt scope, the server
    // and the simulated drive.
    CSimulatorScope sim;
    std::vector<std::string> pcm{TestPcm(1500, 1), TestPcm(700, 2), TestPcm(2000, 3)};
    CCddbDiscServer server{"Band / Album", {"One", "Two", "Three"}, 2001, "Rock"};
    CConvertScope scope;
    CFrameFixture frameFixture;
    CMainFrame* frame = nullptr;
    std::string runLog;
    int listRuns = 0;

    // The server's host and port go into the ini file before the frame is created, so the frame
    // starts with them.
    RipFixture()
    {
        EXPECT_TRUE(MakeSimulatedAudioDisc(sim.Path(), "sr0", pcm));
        std::filesystem::create_directories(std::filesystem::path(frameFixture.IniPath()).parent_path());
        WritePrivateProfileString("CDDB", "Host", "127.0.0.1", frameFixture.IniPath());
        WritePrivateProfileInt("CDDB", "Port", server.Port(), frameFixture.IniPath());
        frame = &frameFixture.Create();
        frameFixture.Pump();
        // The hook captures this, so the fixture must stay where it was built and must not be
        // copied or moved. A dialog that is neither the run nor the chooser is taken for a list
        // run and waited for.
        scope.prompt.onDialog = [this](CDialog& d) {
            if (auto* run = dynamic_cast<CConvertDialog*>(&d)) {
                CloseRunWhenFinished(*run, [this](CConvertDialog& r) { runLog = LogText(r); });
            } else if (auto* choose = dynamic_cast<CAddFilesDlg*>(&d)) {
                static_cast<QPushButton*>(choose->GetDlgItem(IDC_CHOOSE_RIP_CD))->click();
            } else {
                // Adds 1 only for a CReloadListDlg; another dialog that lands here is waited for
                // but not counted.
                listRuns += dynamic_cast<CReloadListDlg*>(&d) != nullptr;
                EXPECT_TRUE(WaitForListRun(d));
            }
        };
    }
    CFileListCtrl& List() { return frame->GetListCtrl(); }
    // A failed ASSERT leaves only this method, and the calling test goes on.
    void ConvertTo(const char* type)
    {
        CDlgBar* bar = frame->m_wndDlgBar;
        bar->m_cbTargetType->setCurrentText(type);
        bar->m_cbTargetDir->addItem(QString::fromStdString(scope.dir.Path()));
        // Each call appends the folder again, so the last index is the entry just added.
        bar->m_cbTargetDir->setCurrentIndex(bar->m_cbTargetDir->count() - 1);
        ASSERT_TRUE(frame->Commands().Execute(ID_CONVERT));
        EXPECT_EQ(runLog, "Completed");
    }
    // The one file of the given extension the run wrote for the track.
    std::string Output(int track, const char* ext)
    {
        // The folder gathers the files of all runs of a test, so the extension tells them apart:
        // track 2 with ".ogg" needs "02" in the name and skips the wav and mp3 of the same track.
        for (const auto& e : std::filesystem::directory_iterator(scope.dir.Path())) {
            std::string name = e.path().filename().string();
            if (name.find("0" + std::to_string(track)) != std::string::npos && e.path().extension() == ext)
                return e.path().string();
        }
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and an empty path returned.
        ADD_FAILURE() << "no " << ext << " output for track " << track;
        return "";
    }
};

// What a rip returns for this sound: whole sectors, the last one filled with zero bytes. With
// 2352-byte sectors, 264600 bytes are 112.5 sectors; the rounded-up division gives 113, so the
// result has 265776 bytes. A length that is already a multiple, zero included, stays as it is.
std::string Sectors(std::string pcm)
{
    pcm.resize((pcm.size() + CD_FRAME_BYTES - 1) / CD_FRAME_BYTES * CD_FRAME_BYTES, '\0');
    return pcm;
}

}  // namespace

TEST(RipCd, ListsTheDiscTracksTitledByOneLookupAndConvertsThemExactly)
{
    RipFixture f;
    ASSERT_TRUE(f.frame->Commands().Execute(ID_RIP_CD));
    EXPECT_EQ(f.listRuns, 1);
    ASSERT_EQ(f.List().GetItemCount(), 3);
    const char* titles[] = {"One", "Two", "Three"};
    for (int i = 0; i < 3; ++i) {
        MUSIC_STRUCT rec = f.List().GetItem(i);
        EXPECT_EQ(rec.strPath, "/dev/sr0/Track0" + std::to_string(i + 1) + ".cda");
        EXPECT_EQ(rec.nType, TYPE_CDA);
        EXPECT_EQ(rec.tag.strTitle, titles[i]);
        EXPECT_EQ(rec.tag.strAlbum, "Album");
    }
    // One query and one read serve all three tracks; a lookup per track would show here as 3.
    EXPECT_EQ(f.server.Queries(), 1);
    EXPECT_EQ(f.server.Reads(), 1);
    EXPECT_TRUE(f.scope.prompt.boxes.empty());
    f.frame->show();
    f.frameFixture.Pump();
    QDir().mkpath(QString::fromStdString(BuildOutputDir()) + "/screenshots");
    EXPECT_TRUE(f.frame->grab().save(ScreenshotFolder() + "/rip-cd-list.png"));

    f.ConvertTo("wav");
    // Wav is lossless, so the bytes must match exactly. EXPECT_TRUE on the comparison keeps a
    // failure from printing whole tracks.
    for (int t = 1; t <= 3; ++t)
        EXPECT_TRUE(DecodeS16(f.Output(t, ".wav")) == Sectors(f.pcm[t - 1])) << "track " << t;

    // These formats are lossy, so only the tags are compared.
    for (const char* type : {"mp3", "ogg"}) {
        f.ConvertTo(type);
        std::string out = f.Output(2, (std::string(".") + type).c_str());
        // Both levels are asked for because ffprobe reports mp3 tags on the container and Ogg tags
        // on the stream. Lower-casing then evens out key spelling such as TITLE and title.
        std::string tags = ProbeAudio(out, "-show_entries format_tags:stream_tags -of default=nw=1");
        std::transform(tags.begin(), tags.end(), tags.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* expected : {"title=two", "artist=band", "album=album", "genre=rock"})
            EXPECT_NE(tags.find(expected), std::string::npos) << type << ": " << tags;
        // Only the value is searched for, as the year's key differs between formats.
        EXPECT_NE(tags.find("=2001"), std::string::npos) << type << ": " << tags;
    }
    // Still one query after three conversions: the tags come from the list's records.
    EXPECT_EQ(f.server.Queries(), 1);
}

TEST(RipCd, TheStartupChooserRipsAndTheServerSettingsAreSaved)
{
    RipFixture f;
    // The hook presses the chooser's rip button, so the tracks are listed when this call returns.
    f.frame->OnStartupChooser();
    EXPECT_EQ(f.List().GetItemCount(), 3);
    f.frame->close();
    const std::string ini = f.frameFixture.IniPath();
    EXPECT_EQ(GetPrivateProfileString("CDDB", "Host", "", 100, ini), "127.0.0.1");
    EXPECT_EQ(GetPrivateProfileInt("CDDB", "Port", 0, ini), f.server.Port());
    // The fixture wrote Host and Port itself but not Path, so this value shows that the program
    // saved its settings.
    EXPECT_EQ(GetPrivateProfileString("CDDB", "Path", "", 100, ini), "/~cddb/cddb.cgi");
}

TEST(RipCd, ASavedTrackReloadsOnlyWithItsDiscInTheDrive)
{
    RipFixture f;
    CReportCatcher reports;
    // Only the first path fits the three-track disc in sr0: track 4 is past its end, and sr1 has
    // no disc set up.
    for (const char* path : {"/dev/sr0/Track03.cda", "/dev/sr0/Track04.cda", "/dev/sr1/Track01.cda"})
        f.List().AddFile(path);
    ASSERT_EQ(f.List().GetItemCount(), 1);
    EXPECT_EQ(f.List().GetItem(0).tag.strTitle, "Three");
    std::vector<std::string> texts = reports.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].starts_with("Cannot open the file /dev/sr0/Track04.cda")) << texts[0];

    // No disc: the rip adds nothing and says why.
    ASSERT_TRUE(MakeSimulatedDrive(f.sim.Path(), "sr0", SimDiscKind::None));
    CloseListLogs(f.scope.prompt);
    // Drops the two reports from above, so the exact comparison below covers the rip alone.
    reports.Clear();
    f.frame->OnRipCD();
    EXPECT_EQ(f.List().GetItemCount(), 1);
    EXPECT_EQ(reports.Texts(), std::vector<std::string>{"Can't seek/read file , because there is no disc in the drive. - "
                                                        "/dev/sr0\n"});
}

// A server that sends a byte a second would keep the lookup of the first track going
// for minutes; Cancel ends it, the track stays without tags, nothing is reported, and
// the next rip looks the disc up again.
TEST(RipCd, CancelEndsASlowLookup)
{
    RipFixture f;
    CDDB_TEST_ANSWER slow;
    // 600 blanks at one byte a second keep the answer going for at least ten minutes, well past
    // the 90-second bound set below.
    slow.text = HttpAnswer("200 rock 0200b201 Band / Album\r\n" + std::string(600, ' '));
    slow.chunk = 1;
    slow.pauseMs = 1000;
    CCddbTestServer slowServer(slow);
    // Set after the fixture has created the frame, which started with the other server's port.
    g_cddbSite.m_nPort = slowServer.Port();
    const std::int32_t bound = g_cddb.m_nLookupTimeout;
    g_cddb.m_nLookupTimeout = 90 * 1000;  // longer than the wait below: only the cancel can end it in time
    CReportCatcher reports;
    bool ended = false;
    // Cancel waits until the server has received a request, so it falls inside the lookup and not
    // before it. If the ASSERT leaves the hook early, ended stays false and the check after the
    // rip fails.
    f.scope.prompt.onDialog = [&](CDialog& d) {
        auto* run = dynamic_cast<CReloadListDlg*>(&d);
        ASSERT_NE(run, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !slowServer.Requests().empty(); }, 30000));
        run->OnBtnCancel();
        ended = WaitForListRun(d);
    };
    f.frame->OnRipCD();
    // Restored before the first ASSERT that could leave the test, since later tests share this
    // global.
    g_cddb.m_nLookupTimeout = bound;
    EXPECT_TRUE(ended);
    ASSERT_EQ(f.List().GetItemCount(), 1);
    EXPECT_EQ(f.List().GetItem(0).tag.strTitle, "");
    EXPECT_TRUE(reports.Texts().empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return slowServer.Abandoned() == 1; }, 30000));

    g_cddbSite.m_nPort = f.server.Port();
    f.scope.prompt.onDialog = [](CDialog& d) { EXPECT_TRUE(WaitForListRun(d)); };
    f.frame->OnRipCD();
    // The untitled track from the cancelled rip stays, so 1 + 3 = 4 and index 3 is the new rip's
    // third track.
    ASSERT_EQ(f.List().GetItemCount(), 4);
    EXPECT_EQ(f.List().GetItem(3).tag.strTitle, "Three");
}

// The disc taken out while track 2 is ripped: the log says what the drive said with the
// track's path, the track's job leaves no file, and the run does not say "Completed".
TEST(RipCd, ADiscTakenOutMidRipFailsItsTrackWithTheDrivesWords)
{
    RipFixture f;
    ASSERT_TRUE(f.frame->Commands().Execute(ID_RIP_CD));
    ASSERT_EQ(f.List().GetItemCount(), 3);
    SimFaults faults;
    // At 75 sectors a second track 1 takes 112.5, rounded up to 113 (0 to 112), and track 2 takes
    // 52.5, rounded up to 53. Sector 150 is thus 37 sectors into track 2, after part of it has
    // been read.
    faults.removeDiscLba = 150;  // inside track 2 (sectors 113 to 165)
    ASSERT_TRUE(SetSimulatedFaults(f.sim.Path(), "sr0", faults));
    std::string caption;
    // Replaces the fixture's hook to keep the caption too. The conversion is started by hand below
    // because ConvertTo expects the log "Completed".
    f.scope.prompt.onDialog = [&](CDialog& d) {
        if (auto* run = dynamic_cast<CConvertDialog*>(&d))
            CloseRunWhenFinished(*run, [&](CConvertDialog& r) {
                f.runLog = LogText(r);
                caption = r.windowTitle().toStdString();
            });
        else
            EXPECT_TRUE(WaitForListRun(d));
    };
    CDlgBar* bar = f.frame->m_wndDlgBar;
    bar->m_cbTargetType->setCurrentText("wav");
    bar->m_cbTargetDir->addItem(QString::fromStdString(f.scope.dir.Path()));
    bar->m_cbTargetDir->setCurrentIndex(bar->m_cbTargetDir->count() - 1);
    ASSERT_TRUE(f.frame->Commands().Execute(ID_CONVERT));

    EXPECT_NE(f.runLog.find(": Medium not present (sense key Not ready, ASC/ASCQ 3A/00). - /dev/sr0/Track02.cda\n"),
              std::string::npos)
        << f.runLog;
    EXPECT_EQ(f.runLog.find("LastError"), std::string::npos) << f.runLog;
    EXPECT_NE(caption, "Completed");
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(f.scope.dir.Path()))
        files.push_back(e.path().filename().string());
    // directory_iterator also yields names that begin with a dot, so the count covers hidden
    // leftovers.
    EXPECT_EQ(files.size(), 1u);  // track 1 only: no file of track 2, nothing hidden
    EXPECT_EQ(f.Output(1, ".wav").empty(), false);
}

// The program adding a disc's tracks while the CDDB server's name gets no answer from the
// name server (which would keep it waiting for minutes): SIGTERM ends it at once, with
// the exit code that names the signal.
TEST(RipCd, AStopSignalEndsALookupWhoseNameServerNeverAnswers)
{
    CSilentNameServer dns;
    if (!dns.Ready())
        GTEST_SKIP() << dns.Why();
    CSimulatorScope sim;
    ASSERT_TRUE(MakeSimulatedAudioDisc(sim.Path(), "sr0", {TestPcm(1500, 1)}));
    CVerbHome home;
    WriteFileBytes(home.SettingsFile(),
                   "[CDDB]\nHost=cddb.silent.test\n" + CVerbHome::TargetSettings(0, home.File("out")));
    // exec replaces the outer shell, so pid names the command itself and the signal does not stop
    // at a shell waiting for it. The inner command is quoted to reach sh -c as one word.
    std::string command = "exec " + dns.Prefix() + " sh -c " +
                          ShellQuote(home.Command("convert|/dev/sr0/Track01.cda|")) + " >" +
                          ShellQuote(home.File("log")) + " 2>&1";
    char sh[] = "/bin/sh", c[] = "-c";
    char* argv[] = {sh, c, command.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ), 0);
    bool asked = false;
    // Polls for up to 3000 x 20 ms = 60 s. The signal may go only once the name server has been
    // asked, or it would hit the program before the lookup.
    for (int i = 0; i < 3000 && !asked; ++i) {
        asked = dns.Queries() > 0;
        usleep(20000);
    }
    EXPECT_TRUE(asked) << ReadFileBytes(home.File("log"));
    kill(pid, SIGTERM);
    // A bound far beyond what the stop takes, far below what the resolver would wait.
    int status = 0;
    bool ended = false;
    // At least 1500 x 20 ms = 30 s; with WNOHANG waitpid returns 0 while the child still runs.
    for (int i = 0; i < 1500 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            usleep(20000);
    }
    // A child that ignored the signal is killed and reaped, so it does not outlive the test.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "SIGTERM did not end the lookup";
    // 143 is 128 + 15, the number of SIGTERM. WIFEXITED requires a normal exit with that code; a
    // process killed by the signal itself would fail here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status << ReadFileBytes(home.File("log"));
    // The stop must not be logged as a failed lookup.
    EXPECT_EQ(ReadFileBytes(home.File("log")).find("Failed to query"), std::string::npos);
}
