#include "app/list/ChildView.h"
#include "app/list/FileListCtrl.h"
#include "app/frame/MainFrame.h"
#include "app/list/ReloadListDlg.h"
#include "app/list/AddFilesDlg.h"
#include "app/list/SearchDirectory.h"
#include "app/list/NameOrder.h"
#include "platform/core/Profile.h"
#include "tests/app/AppTestSupport.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string SortedNames(const CFileListCtrl& list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list.GetItemCount(); ++i)
        names.push_back(fs::path(list.ItemAt(i).strPath).filename().string());
    std::sort(names.begin(), names.end());
    std::string s;
    for (const std::string& n : names)
        s += n + " ";
    return s;
}

// The boxes shown; one that names bad.wav is given as "(bad.wav)".
std::vector<std::string> BoxTexts(const CScriptedPrompt& prompt)
{
    std::vector<std::string> texts;
    for (const auto& box : prompt.boxes)
        texts.push_back(box.text.find("bad.wav") != std::string::npos ? "(bad.wav)" : box.text);
    return texts;
}

// root: a.wav, LOUD.WAV, bad.wav (not a WAV file), notes.txt, .wav, the hidden output of a run, a folder
// named folder.wav, a pipe named pipe.wav, sub/c.wav and sub/loop, a link back to root.
void MakeTree(const CTempDir& dir)
{
    MakeWav(dir.File("a.wav"), 200);
    MakeWav(dir.File("LOUD.WAV"), 200);
    MakeWav(dir.File(".wav"), 200);
    MakeWav(dir.File(".b.tunemill-123.Ab9xYz.wav"), 200);
    WriteFileBytes(dir.File("notes.txt"), "not music");
    WriteFileBytes(dir.File("bad.wav"), "not music either");
    fs::create_directory(dir.File("folder.wav"));
    ASSERT_EQ(mkfifo(dir.File("pipe.wav").c_str(), 0600), 0);
    fs::create_directory(dir.File("sub"));
    MakeWav(dir.File("sub/c.wav"), 200);
    fs::create_directory_symlink(dir.Path(), dir.File("sub/loop"));
}

// Types the folder, sets the options and presses Start; waits until the dialog ends.
void RunSearch(CDialog& dlg, const std::string& folder, bool recursive, int filter)
{
    auto& search = dynamic_cast<CSearchDirectory&>(dlg);
    search.SetDlgItemText(IDC_SEARCH_FOLDER, folder);
    static_cast<QAbstractButton*>(search.GetDlgItem(IDC_SEARCH_RECURSIVE))->setChecked(recursive);
    static_cast<QComboBox*>(search.GetDlgItem(IDC_SEARCH_FILTER))->setCurrentIndex(filter);
    QTest::mouseClick(search.GetDlgItem(IDC_SEARCH_START), Qt::LeftButton);
    EXPECT_TRUE(search.IsSearching() || search.IsEnded());
    EXPECT_TRUE(QTest::qWaitFor([&] { return search.IsEnded(); }, 60000));
}

}  // namespace

TEST(FolderSearch, ExtensionFilter)
{
    const struct {
        int filter;
        const char* name;
        bool match;
    } cases[] = {
        {0, "/m/track.mp3", true},   {0, "/m/live.flac", true},   {0, "/m/demo.wv", true},
        {0, "/m/notes.txt", false},  {0, "/m/clip.rmvb", true},   {0, "/m/x.rm", true},
        {2, "/m/SONG.MP3", true},    {2, "/m/.mp3", false},       {2, ".mp3", false},
        {2, "/m/a.mp3/", false},     {20, "/m/live.flac", true},  {20, "/m/track.mp3", false},
        {19, "/m/clip.rmvb", false}, {28, "/m/clip.rmvb", true},  {29, "/m/track.mp3", false},
        {-1, "/m/track.mp3", false}, {0, "/m/trackmp3", false},   {26, "/m/x.AIFF", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchFormatFilter(c.filter, c.name), c.match) << c.filter << " " << c.name;
    EXPECT_FALSE(HasFormatExtension(28, "/m/a.wav"));
    EXPECT_FALSE(HasFormatExtension(-1, "/m/a.wav"));
}

// The Search Dir command: the dialog's texts, the folder picker on an empty path, and
// searches with and without subfolders and with one type. Links back up the tree,
// folders and pipes with music names, hidden ".wav" and a run's hidden output are not taken.
TEST(FolderSearch, SearchAddsTheMatchesOfTheTree)
{
    CTempDir dir;
    MakeTree(dir);
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CMainFrame& frame = fixture.Create();
    fixture.Pump();
    CFileListCtrl& list = frame.GetListCtrl();

    // The first press with an empty path only browses.
    prompt.folderAnswers.push_back(dir.Path());
    prompt.onDialog = [&](CDialog& dlg) {
        auto& search = dynamic_cast<CSearchDirectory&>(dlg);
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Search Directory");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_SEARCH_START), "Start !");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_SEARCH_RECURSIVE), "Recursive");
        auto* filter = static_cast<QComboBox*>(dlg.GetDlgItem(IDC_SEARCH_FILTER));
        ASSERT_EQ(filter->count(), 29);
        EXPECT_EQ(filter->itemText(0).toStdString(), "All supported types");
        EXPECT_EQ(filter->itemText(2).toStdString(), "mp3 files");
        EXPECT_FALSE(dlg.GetDlgItem(IDC_SEARCH_FOUND)->isVisible());

        QTest::mouseClick(dlg.GetDlgItem(IDC_SEARCH_START), Qt::LeftButton);
        EXPECT_FALSE(search.IsSearching());
        EXPECT_EQ(dlg.GetDlgItemText(IDC_SEARCH_FOLDER), dir.Path());
        QTest::mouseClick(dlg.GetDlgItem(IDC_SEARCH_START), Qt::LeftButton);
        EXPECT_TRUE(search.IsSearching());
        EXPECT_TRUE(dlg.GetDlgItem(IDC_SEARCH_FOUND)->isVisible());
        EXPECT_FALSE(dlg.GetDlgItem(IDC_SEARCH_START)->isEnabled());
        EXPECT_TRUE(QTest::qWaitFor([&] { return search.IsEnded(); }, 60000));
        // The broken file counts as found; the list refuses it with a box.
        EXPECT_EQ(dlg.GetDlgItemText(IDC_SEARCH_FOUND), "4 files found");
    };
    ASSERT_TRUE(frame.Commands().Execute(ID_SEARCH_DIR));
    EXPECT_EQ(SortedNames(list), "LOUD.WAV a.wav c.wav ");
    EXPECT_EQ(prompt.folderTitles, std::vector<std::string>{"Choose the directory to search:"});
    const std::vector<std::string> withBad = {"(bad.wav)", "Search completed."};
    const std::vector<std::string> clean = {"Search completed."};
    EXPECT_EQ(BoxTexts(prompt), withBad);

    const struct {
        std::string folder;
        bool recursive;
        int filter;
        const char* names;
        bool bad;
    } runs[] = {
        {dir.Path(), false, 0, "LOUD.WAV a.wav ", true},
        {dir.Path() + "/", true, 1, "LOUD.WAV a.wav c.wav ", true},  // the wav type only
        {dir.Path(), true, 2, "", false},                            // mp3 only
        {dir.File("sub"), true, 0, "LOUD.WAV a.wav c.wav ", true},   // through the link
        {dir.File("missing"), true, 0, "", false},
    };
    for (const auto& run : runs) {
        list.ClearList();
        prompt.boxes.clear();
        prompt.onDialog = [&](CDialog& dlg) { RunSearch(dlg, run.folder, run.recursive, run.filter); };
        ASSERT_TRUE(frame.Commands().Execute(ID_SEARCH_DIR));
        EXPECT_EQ(SortedNames(list), run.names) << run.folder << " " << run.filter;
        EXPECT_EQ(BoxTexts(prompt), run.bad ? withBad : clean) << run.folder;
    }
}

// Names in the order a file manager shows them: digit runs as numbers, letters without
// case, ties by the bytes; a name that is not UTF-8 keeps its place behind the rest.
TEST(FolderSearch, NamesComeInFileManagerOrder)
{
    const std::vector<std::string> ordered = {
        "a.wav",  "a1.wav", "a2.wav",  "A10.wav", "a10b.wav", "a010c.wav",
        "b01",    "b1",     "b2",      "B3",      "b09",      "b19",
        "b28",    "Band",   "band",    "b\xff",   "x99999999999999999999999",
        "x100000000000000000000000",  // past 64 bits
        "\xc3\x89t\xc3\xa9 2", "\xc3\xa9t\xc3\xa9 9x", "\xc3\xa9t\xc3\xa9 10", "\xc3\xa9t\xc3\xa9 10x",
    };
    std::vector<std::string> sorted(ordered.rbegin(), ordered.rend());
    std::sort(sorted.begin(), sorted.end(), NameLess);
    EXPECT_EQ(sorted, ordered);
    for (size_t i = 0; i < ordered.size(); ++i)
        for (size_t j = 0; j < ordered.size(); ++j) {
            const int c = CompareNames(ordered[i], ordered[j]);
            EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, i < j ? -1 : i > j ? 1 : 0) << ordered[i] << " " << ordered[j];
        }
}

// Search Dir takes each folder's entries in that order, a subfolder's files where the
// subfolder's name falls, and a name that is not UTF-8 reaches the list as it is.
TEST(FolderSearch, EachFolderIsSearchedInNameOrder)
{
    CTempDir dir;
    const std::string odd = "b\xff.wav";
    for (const char* name : {"b19.wav", "b09.wav", "b01.wav", "b28.wav", "b2.wav", "B3.wav"})
        MakeWav(dir.File(name), 200);
    MakeWav(dir.File(odd), 200);
    fs::create_directory(dir.File("b10"));
    MakeWav(dir.File("b10/c10.wav"), 200);
    MakeWav(dir.File("b10/C9.wav"), 200);
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CMainFrame& frame = fixture.Create();
    fixture.Pump();

    prompt.onDialog = [&](CDialog& dlg) { RunSearch(dlg, dir.Path(), true, 0); };
    ASSERT_TRUE(frame.Commands().Execute(ID_SEARCH_DIR));
    std::vector<std::string> paths;
    for (int i = 0; i < frame.GetListCtrl().GetItemCount(); ++i)
        paths.push_back(frame.GetListCtrl().ItemAt(i).strPath);
    std::vector<std::string> expected;
    for (const std::string name :
         {"b01.wav", "b2.wav", "B3.wav", "b09.wav", "b10/C9.wav", "b10/c10.wav", "b19.wav", "b28.wav", odd.c_str()})
        expected.push_back(dir.File(name));
    EXPECT_EQ(paths, expected);
}

// Cancel, Escape and the close box during a search stop it before the next entry; the
// dialog ends only when its worker has, and says the search was stopped.
TEST(FolderSearch, CancelStopsTheSearch)
{
    CTempDir dir;
    for (int i = 0; i < 6; ++i)
        MakeWav(dir.File("f" + std::to_string(i) + ".wav"), 200);
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CMainFrame& frame = fixture.Create();
    fixture.Pump();
    CFileListCtrl& list = frame.GetListCtrl();

    enum How { Button, Escape, CloseBox };
    for (How how : {Button, Escape, CloseBox}) {
        list.ClearList();
        prompt.boxes.clear();
        CSearchDirectory dlg(&frame);
        dlg.m_pList = &list;
        bool stopped = false;
        auto connection = QObject::connect(list.model(), &QAbstractItemModel::rowsInserted, [&] {
            if (list.GetItemCount() != 1)
                return;
            // The worker waits for this row to be taken; it checks the flag next.
            switch (how) {
            case Button: QTest::mouseClick(dlg.GetDlgItem(IDC_SEARCH_CANCEL), Qt::LeftButton); break;
            case Escape: QTest::keyClick(&dlg, Qt::Key_Escape); break;
            case CloseBox: dlg.close(); break;
            }
            stopped = dlg.IsStopRequested() && !dlg.IsEnded();
        });
        prompt.onDialog = [&](CDialog& d) { RunSearch(d, dir.Path(), true, 0); };
        EXPECT_EQ(dlg.DoModal(), 0);
        QObject::disconnect(connection);
        EXPECT_TRUE(stopped) << how;
        EXPECT_EQ(list.GetItemCount(), 1) << how;
        EXPECT_EQ(BoxTexts(prompt), std::vector<std::string>{"Search stopped."}) << how;
    }

    // Before a search, Cancel closes the dialog and adds nothing.
    prompt.boxes.clear();
    list.ClearList();
    prompt.onDialog = [](CDialog& dlg) { QTest::mouseClick(dlg.GetDlgItem(IDC_SEARCH_CANCEL), Qt::LeftButton); };
    ASSERT_TRUE(frame.Commands().Execute(ID_SEARCH_DIR));
    EXPECT_EQ(list.GetItemCount(), 0);
    EXPECT_TRUE(prompt.boxes.empty());
}

// With ShowWelcome set and an empty list the start-up chooser comes up; its buttons
// run Add File, Search Dir and Rip CD, and Escape runs nothing.
TEST(FolderSearch, StartupChooserRunsTheChosenCommand)
{
    CTempDir dir;
    MakeWav(dir.File("one.wav"), 200);
    MakeWav(dir.File("two.wav"), 200);
    enum Choice { None = -1, AddFiles = 0, SearchDir = 1, RipCD = 2 };
    const struct {
        int showWelcome;
        int choice;  // a button, or Escape
        bool chooserShown;
        const char* names;
        bool ripped;
    } cases[] = {
        {0, None, false, "", false},
        {1, None, true, "", false},
        {1, AddFiles, true, "one.wav ", false},
        {1, SearchDir, true, "one.wav two.wav ", false},
        {1, RipCD, true, "", true},
    };
    const int buttons[] = {IDC_CHOOSE_ADD_FILES, IDC_CHOOSE_SEARCH_DIR, IDC_CHOOSE_RIP_CD};
    for (const auto& c : cases) {
        CFrameFixture fixture;
        CScriptedPrompt prompt;
        CQtUiScope ui;
        fs::create_directories(fs::path(fixture.IniPath()).parent_path());
        WritePrivateProfileString("Preference", "ShowWelcome", std::to_string(c.showWelcome).c_str(),
                                  fixture.IniPath());
        prompt.fileAnswers.push_back({dir.File("one.wav")});
        bool chooserShown = false;
        prompt.onDialog = [&](CDialog& dlg) {
            if (auto* chooser = dynamic_cast<CAddFilesDlg*>(&dlg)) {
                chooserShown = true;
                EXPECT_EQ(dlg.windowTitle().toStdString(), "Please add files to conversion list first");
                EXPECT_EQ(dlg.GetDlgItemText(IDC_CHOOSE_SEARCH_DIR), "&Search Directory");
                if (c.choice == None)
                    QTest::keyClick(&dlg, Qt::Key_Escape);
                else
                    QTest::mouseClick(dlg.GetDlgItem(buttons[c.choice]), Qt::LeftButton);
                EXPECT_TRUE(chooser->IsEnded());
                EXPECT_EQ(chooser->m_nChoice, c.choice);
            } else if (dynamic_cast<CSearchDirectory*>(&dlg)) {
                RunSearch(dlg, dir.Path(), true, 0);
            } else {
                WaitForListRun(dlg);
            }
        };
        CMainFrame& frame = fixture.Create();
        bool ripped = false;
        frame.Commands().SetHandler(ID_RIP_CD, [&] { ripped = true; });
        fixture.Pump();
        EXPECT_EQ(chooserShown, c.chooserShown) << c.choice;
        EXPECT_EQ(SortedNames(frame.GetListCtrl()), c.names) << c.choice;
        EXPECT_EQ(ripped, c.ripped) << c.choice;
    }
}
