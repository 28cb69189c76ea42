#include "app/list/ChildView.h"
#include "app/list/FileListCtrl.h"
#include "app/frame/MainFrame.h"
#include "app/list/ReloadListDlg.h"
#include "app/list/ReadAhead.h"
#include "app/Language.h"
#include "platform/core/Profile.h"
#include "platform/core/Process.h"
#include "tests/app/AppTestSupport.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <numeric>
#include <sys/file.h>
#include <unistd.h>

namespace {

// What a list run showed when it stayed open with its log.
struct RUN_SEEN {
    std::string caption, log, button;
    bool logVisible = false;
};

// Lets every list run finish; one that shows a log is recorded and closed with Escape.
void RecordLogRuns(CScriptedPrompt& prompt, std::vector<RUN_SEEN>& runs)
{
    prompt.onDialog = [&runs](CDialog& dlg) {
        if (WaitForListRun(dlg))
            return;
        RUN_SEEN seen;
        seen.caption = dlg.windowTitle().toStdString();
        seen.log = dlg.GetDlgItemText(IDC_RELOAD_LOG);
        seen.button = dlg.GetDlgItemText(IDC_RELOAD_CANCEL);
        seen.logVisible = dlg.GetDlgItem(IDC_RELOAD_LOG)->isVisible();
        runs.push_back(seen);
        QTest::keyClick(&dlg, Qt::Key_Escape);
        EXPECT_TRUE(dlg.IsEnded());
    };
}

std::string Sheet()
{
    std::string sheet = "TITLE \"Disc\"\nFILE \"album.wav\" WAVE\n";
    const char* starts[] = {"00:00:00", "00:10:00", "00:20:00"};
    for (int n = 1; n <= 3; ++n)
        sheet += "  TRACK 0" + std::to_string(n) + " AUDIO\n    TITLE \"Song " + std::to_string(n) +
                 "\"\n    PERFORMER \"Band\"\n    INDEX 01 " + starts[n - 1] + "\n";
    return sheet;
}

std::string Items(const CFileListCtrl& list)
{
    std::string s;
    for (int i = 0; i < list.GetItemCount(); ++i) {
        const MUSIC_STRUCT& r = list.ItemAt(i);
        s += std::filesystem::path(r.strPath).filename().string() + "@" + std::to_string(r.format.llStartMs) + "+" +
             std::to_string(r.format.llConvertMs) + " ";
    }
    return s;
}

}  // namespace

// Three tracks of a CUE-split file and one other file are saved as two paths at exit
// and come back as four items at the next start.
TEST(ListRun, SaveAndReloadSplitTheCueSheetAgain)
{
    CTempDir dir;
    MakeWav(dir.File("album.wav"), 30000);
    WriteFileBytes(dir.File("album.cue"), Sheet());
    MakeWav(dir.File("one.wav"), 1000);
    const std::string items = "album.wav@0+10000 album.wav@10000+10000 album.wav@20000+10000 one.wav@0+1000 ";

    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    std::vector<RUN_SEEN> runs;
    RecordLogRuns(prompt, runs);
    {
        CMainFrame& frame = fixture.Create();
        fixture.Pump();
        CFileListCtrl& list = frame.GetListCtrl();
        // The first row shows at once; the rest follow in batches while the worker reads.
        std::vector<int> inserted;
        QObject::connect(list.model(), &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex&, int first, int last) { inserted.push_back(last - first + 1); });
        frame.RunReloadList(RELOAD_DROPPED, {dir.File("album.wav"), dir.File("one.wav")});
        EXPECT_EQ(Items(list), items);
        ASSERT_FALSE(inserted.empty());
        EXPECT_EQ(inserted.front(), 1);
        EXPECT_EQ(std::accumulate(inserted.begin(), inserted.end(), 0), 4);
        EXPECT_EQ(list.ItemAt(1).tag.strTitle, "Song 2");
        EXPECT_EQ(list.ItemAt(1).tag.strTrack, "02");  // the name rule pads it
        EXPECT_TRUE(runs.empty());

        // A path with a line break cannot go into the settings file: logged, skipped.
        MUSIC_STRUCT odd = list.ItemAt(3);
        odd.strPath = dir.File("two\nlines.wav");
        list.AppendItem(odd);
        frame.show();
        frame.close();
    }
    const std::string ini = fixture.IniPath();
    EXPECT_EQ(GetPrivateProfileInt("FileList", "Count", -1, ini), 2);
    EXPECT_EQ(GetPrivateProfileString("FileList", "FileList0", "", 2048, ini), dir.File("album.wav"));
    EXPECT_EQ(GetPrivateProfileString("FileList", "FileList1", "", 2048, ini), dir.File("one.wav"));
    EXPECT_EQ(GetPrivateProfileString("FileList", "FileList2", "(none)", 2048, ini), "(none)");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].caption, "Saving the list ...");
    EXPECT_NE(runs[0].log.find("two\nlines.wav"), std::string::npos) << runs[0].log;

    fixture.Destroy();
    CMainFrame& again = fixture.Create();
    fixture.Pump();
    EXPECT_EQ(Items(again.GetListCtrl()), items);
    EXPECT_EQ(runs.size(), 1u);
}

TEST(ListRun, LogIsShownOnlyWhenSomethingWasLogged)
{
    CTempDir dir;
    MakeWav(dir.File("good.wav"), 500);
    std::filesystem::create_directory(dir.File("folder.wav"));
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    std::vector<RUN_SEEN> runs;
    RecordLogRuns(prompt, runs);
    CMainFrame& frame = fixture.Create();
    fixture.Pump();

    // A run without messages closes by itself.
    frame.RunReloadList(RELOAD_DROPPED, {dir.File("good.wav")});
    EXPECT_EQ(frame.GetListCtrl().GetItemCount(), 1);
    EXPECT_TRUE(runs.empty());

    // Dropped files go through the same run; a dropped folder is reported, not searched.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.File("folder.wav"))),
                  QUrl::fromLocalFile(QString::fromStdString(dir.File("good.wav")))});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &drop);
    EXPECT_EQ(frame.GetListCtrl().GetItemCount(), 2);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].caption, "Adding files ...");
    EXPECT_EQ(runs[0].button, "&Close");
    EXPECT_TRUE(runs[0].logVisible);
    EXPECT_EQ(runs[0].log, "Cannot open the file " + dir.File("folder.wav") + ".\nError = Is a directory\n");

    // Reloading a saved list whose file is gone.
    WritePrivateProfileString("FileList", "Count", "2", fixture.IniPath());
    WritePrivateProfileString("FileList", "FileList0", dir.File("gone.wav").c_str(), fixture.IniPath());
    frame.RunReloadList(RELOAD_SAVED);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].caption, "Reloading ...");
    EXPECT_NE(runs[1].log.find("gone.wav.\nError = No such file or directory"), std::string::npos);
    EXPECT_EQ(frame.GetListCtrl().GetItemCount(), 2);

    // A Count no file could hold is not believed.
    WritePrivateProfileString("FileList", "Count", "2000000000", fixture.IniPath());
    WritePrivateProfileString("FileList", "FileList0", dir.File("good.wav").c_str(), fixture.IniPath());
    frame.RunReloadList(RELOAD_SAVED);
    EXPECT_EQ(frame.GetListCtrl().GetItemCount(), 3);
    EXPECT_EQ(runs.size(), 2u);
}

// The close box and the Cancel button during a run stop it before the next file; the
// dialog ends only when its worker has. Escape during a run does nothing.
TEST(ListRun, CancelDuringARunKeepsWhatWasAdded)
{
    CTempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(dir.File("f" + std::to_string(i) + ".wav"));
        MakeWav(files.back(), 200);
    }
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CMainFrame& frame = fixture.Create();
    fixture.Pump();
    CFileListCtrl& list = frame.GetListCtrl();

    enum How { Escape, CloseBox, Button };
    for (How how : {Escape, CloseBox, Button}) {
        const bool cancels = how != Escape;
        list.ClearList();
        CReloadListDlg dlg(&frame);
        dlg.m_nMode = RELOAD_DROPPED;
        dlg.m_arrFiles = files;
        bool asked = false;
        auto connection = QObject::connect(list.model(), &QAbstractItemModel::rowsInserted, [&] {
            if (list.GetItemCount() != 1)
                return;
            // The worker waits for this row to be taken; it checks the flag next.
            asked = true;
            switch (how) {
            case Escape: QTest::keyClick(&dlg, Qt::Key_Escape); break;
            case CloseBox: dlg.close(); break;
            case Button: QTest::mouseClick(dlg.GetDlgItem(IDC_RELOAD_CANCEL), Qt::LeftButton); break;
            }
            EXPECT_FALSE(dlg.IsEnded()) << how;
            EXPECT_EQ(dlg.IsCancelRequested(), cancels) << how;
        });
        dlg.DoModal();
        QObject::disconnect(connection);
        EXPECT_TRUE(asked) << how;
        EXPECT_TRUE(dlg.IsEnded()) << how;
        EXPECT_FALSE(dlg.IsLogShown()) << how;
        EXPECT_EQ(list.GetItemCount(), cancels ? 1 : 5) << how;
    }
}

// Files are read ahead on several threads, slow ones (MP3 probes) beside quick ones,
// yet the rows, their tracks and the log's lines come in the order of the files.
TEST(ListRun, FilesReadAheadJoinInTheirOrderWithTheirMessages)
{
    CTempDir dir;
    const std::string mp3 = MakeTagged(dir, "tagged", "mp3", "Song");
    MakeWav(dir.File("album.wav"), 30000);
    WriteFileBytes(dir.File("album.cue"), Sheet());
    std::vector<std::string> files, refused;
    std::string items;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 5) {
        case 0:
            files.push_back(dir.File("s" + n + ".mp3"));
            std::filesystem::copy_file(mp3, files.back());
            items += "s" + n + ".mp3@0+500 ";
            break;
        case 1:
            files.push_back(dir.File("w" + n + ".wav"));
            MakeWav(files.back(), 100 + i);
            items += "w" + n + ".wav@0+" + std::to_string(100 + i) + " ";
            break;
        case 2:
            // Refused by the list at once.
            files.push_back(dir.File("d" + n + ".wav"));
            std::filesystem::create_directory(files.back());
            refused.push_back(files.back());
            break;
        case 3:
            // Refused by the MP3 probe, after a while.
            files.push_back(dir.File("g" + n + ".mp3"));
            WriteFileBytes(files.back(), std::string(4096, 'x'));
            refused.push_back(files.back());
            break;
        case 4:
            files.push_back(dir.File("album.wav"));
            items += "album.wav@0+10000 album.wav@10000+10000 album.wav@20000+10000 ";
            break;
        }
    }
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    std::vector<RUN_SEEN> runs;
    RecordLogRuns(prompt, runs);
    CMainFrame& frame = fixture.Create();
    fixture.Pump();
    frame.RunReloadList(RELOAD_DROPPED, files);
    EXPECT_EQ(Items(frame.GetListCtrl()), items);
    EXPECT_EQ(frame.GetListCtrl().ItemAt(0).tag.strTitle, "Song");
    ASSERT_EQ(runs.size(), 1u);
    const std::string& log = runs[0].log;
    EXPECT_EQ(log.rfind("Cannot open the file " + refused[0] + ".\nError = Is a directory\n", 0), 0u) << log;
    size_t at = 0;
    for (const std::string& path : refused) {
        const size_t found = log.find(path + (path.back() == '3' ? "\n" : "."), at);
        ASSERT_NE(found, std::string::npos) << path << " after " << at << " in\n" << log;
        at = found + path.size();
    }
}

// Reads go only some dozens per thread ahead: a run cancelled early, or one whose items
// wait to be taken, does not read the rest of a long list.
TEST(ListRun, ReadAheadTakesInOrderAndStaysClose)
{
    CTempDir dir;
    MakeWav(dir.File("a.wav"), 100);
    std::atomic<int> asked{0};
    {
        CListReadAhead reads(
            100000,
            [&](int i) {
                ++asked;
                return i % 2 ? dir.File("gone" + std::to_string(i) + ".wav") : dir.File("a.wav");
            },
            3);
        EXPECT_EQ(reads.ThreadCount(), std::min(3, UsableProcessors()));  // a helper a processor
        for (int i = 0; i < 20; ++i) {
            LIST_FILE_READ read = reads.Take(i);
            EXPECT_EQ(read.bRead, i % 2 == 0) << i;
            EXPECT_EQ(read.arrItems.size(), i % 2 ? 0u : 1u) << i;
            // A refusal's message travels with its read.
            EXPECT_EQ(read.arrMessages.size(), i % 2 ? 1u : 0u) << i;
            if (i % 2) {
                EXPECT_NE(read.arrMessages[0].find("gone" + std::to_string(i) + ".wav"), std::string::npos);
            }
        }
    }
    EXPECT_GE(asked.load(), 20);
    EXPECT_LT(asked.load(), 1000);
}

TEST(ListRun, AddFileCommandAddsTheChosenFiles)
{
    CTempDir dir;
    MakeWav(dir.File("a.wav"), 300);
    MakeWav(dir.File("b.wav"), 300);
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CMainFrame& frame = fixture.Create();
    fixture.Pump();

    ASSERT_TRUE(frame.Commands().Execute(ID_ADD_FILE));  // cancelled: nothing happens
    EXPECT_EQ(frame.GetListCtrl().GetItemCount(), 0);
    prompt.fileAnswers.push_back({dir.File("b.wav"), dir.File("a.wav")});
    ASSERT_TRUE(frame.Commands().Execute(ID_ADD_FILE));
    ASSERT_EQ(frame.GetListCtrl().GetItemCount(), 2);
    EXPECT_EQ(frame.GetListCtrl().ItemAt(0).strName, "b");
    EXPECT_EQ(frame.GetListCtrl().ItemAt(1).strName, "a");

    ASSERT_EQ(prompt.fileRequests.size(), 2u);
    const std::string filter = prompt.fileRequests[0].strFilter;
    EXPECT_EQ(filter.rfind("All supported music files|*.wav;*.mp3;*.wma;*.cda;", 0), 0u) << filter;
    EXPECT_NE(filter.find(";*.amr;*.rmvb;|wav files|*.wav|mp3 files|*.mp3|"), std::string::npos) << filter;
    const std::string tail = "|rmvb files|*.rmvb|All files (*.*)|*.*||";
    EXPECT_EQ(filter.substr(filter.size() - tail.size()), tail);
    EXPECT_EQ(ConvertFilter(filter).find("wav files (*.wav);;mp3 files (*.mp3)") != std::string::npos, true);
}

// Whatever the argument names, relative paths start from the working folder, and a
// start that did not load the saved list never writes over it at close.
TEST(ListRun, StartArgumentsAddTheirFilesAndKeepTheSavedList)
{
    CTempDir dir;
    MakeWav(dir.File("a.wav"), 300);
    MakeWav(dir.File("b c.wav"), 300);
    MakeWav(dir.File("saved.wav"), 300);
    const std::string savedList = "[FileList]\nFileList0=" + dir.File("saved.wav") + "\nCount=1\n";
    const std::filesystem::path oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());

    struct {
        std::string argument;
        const char* items;  // file names in list order
        const char* log;    // what the adding run reported, if anything
    } cases[] = {
        {dir.File("a.wav"), "a.wav ", ""},  // what launchers pass
        {"b c.wav", "b c.wav ", ""},
        {"|a.wav|" + dir.File("b c.wav") + "|", "a.wav b c.wav ", ""},
        {"Convert|a.wav|", "a.wav ", ""},  // no verb: the window stays
        {"|gone.wav|a.wav|", "a.wav ", "Cannot open the file "},
        {"", "saved.wav ", ""},
    };
    for (const auto& c : cases) {
        CFrameFixture fixture;
        CScriptedPrompt prompt;
        CQtUiScope ui;
        std::vector<RUN_SEEN> runs;
        RecordLogRuns(prompt, runs);
        std::filesystem::create_directories(std::filesystem::path(fixture.IniPath()).parent_path());
        WriteFileBytes(fixture.IniPath(), savedList);
        CMainFrame& frame = fixture.Create(c.argument);
        fixture.Pump();
        std::string items;
        for (int i = 0; i < frame.GetListCtrl().GetItemCount(); ++i)
            items += std::filesystem::path(frame.GetListCtrl().ItemAt(i).strPath).filename().string() + " ";
        EXPECT_EQ(items, c.items) << c.argument;
        if (*c.log) {
            ASSERT_EQ(runs.size(), 1u) << c.argument;
            EXPECT_EQ(runs[0].log.rfind(c.log + dir.File("gone.wav") + ".\n", 0), 0u) << runs[0].log;
        } else {
            EXPECT_TRUE(runs.empty()) << c.argument;
        }

        frame.GetListCtrl().ClearList();
        frame.show();
        frame.close();
        const std::string ini = fixture.IniPath();
        // Only a list that was loaded is saved again (here emptied).
        const bool loaded = c.argument.empty();
        EXPECT_EQ(GetPrivateProfileInt("FileList", "Count", -1, ini), loaded ? 0 : 1) << c.argument;
        EXPECT_EQ(GetPrivateProfileString("FileList", "FileList0", "", 2048, ini), loaded ? "" : dir.File("saved.wav"));
    }
    std::filesystem::current_path(oldCwd);
}

// The save at close runs to its end whatever is pressed, and replaces the saved list
// as a whole.
TEST(ListRun, SavingTheListCannotBeCancelled)
{
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CMainFrame& frame = fixture.Create();
    fixture.Pump();
    const std::string ini = fixture.IniPath();
    WriteFileBytes(ini, "[FileList]\nCount=1\nFileList0=/old.wav\nFileList500=/stale.wav\n[Other]\nKey=1\n");
    for (int i = 0; i < 200; ++i) {
        MUSIC_STRUCT rec;
        rec.strPath = "/music/" + std::to_string(i) + ".wav";
        rec.nType = TYPE_WAV;
        frame.GetListCtrl().AppendItem(rec);
    }

    // Writers of the settings folder wait while the test holds its lock.
    const int folder = open(std::filesystem::path(ini).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    bool pressed = false;
    prompt.onDialog = [&](CDialog& dlg) {
        auto* run = dynamic_cast<CReloadListDlg*>(&dlg);
        ASSERT_TRUE(run && QTest::qWaitFor([&] { return run->IsRunning(); }));
        QWidget* button = dlg.GetDlgItem(IDC_RELOAD_CANCEL);
        EXPECT_FALSE(button->isEnabled());
        QTest::keyClick(&dlg, Qt::Key_Escape);
        dlg.close();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(run->IsCancelRequested());
        EXPECT_FALSE(dlg.IsEnded());
        pressed = true;
        flock(folder, LOCK_UN);
        EXPECT_TRUE(WaitForListRun(dlg));
    };
    frame.RunReloadList(RELOAD_SAVE);
    close(folder);
    EXPECT_TRUE(pressed);

    EXPECT_EQ(GetPrivateProfileInt("FileList", "Count", -1, ini), 200);
    EXPECT_EQ(GetPrivateProfileString("FileList", "FileList0", "", 2048, ini), "/music/0.wav");
    EXPECT_EQ(GetPrivateProfileString("FileList", "FileList199", "", 2048, ini), "/music/199.wav");
    EXPECT_EQ(GetPrivateProfileString("FileList", "FileList500", "(none)", 2048, ini), "(none)");
    EXPECT_EQ(GetPrivateProfileInt("Other", "Key", 0, ini), 1);
}
