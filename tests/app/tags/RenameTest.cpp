// The rename rule editor and renaming files on disk by their tags.
#include "app/list/FileListCtrl.h"
#include "app/frame/MainFrame.h"
#include "app/tags/RenameDlg.h"
#include "tests/app/AppTestSupport.h"

#include <QListWidget>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Drives the rename rule editor and the two commands built on it through a real frame window, then
// compares the frame's rule, the list items and the files in a temporary folder. A test fills the
// list with AddItem, hands OnEditor a script for the modal editor, and then runs a command. The
// script has to be in place first, because the command does not return until the script has closed
// the dialog. The rule lives in the frame, so what one showing of the editor stores is what the
// next command in the same test starts from.
void Click(CDialog& dlg, int id) { static_cast<QAbstractButton*>(dlg.GetDlgItem(id))->click(); }

// The rows as shown: "+label" for a checked row, "-label" otherwise.
std::string Rows(CRenameDlg& dlg)
{
    // Two letters are enough to tell the six labels apart, and the cut drops the "(ex. ...)" part.
    // Each row ends in a space, so the expected strings do too.
    std::string s;
    for (int p = 0; p < dlg.m_list->count(); ++p) {
        QListWidgetItem* item = dlg.m_list->item(p);
        s += (item->checkState() == Qt::Checked ? "+" : "-") + item->text().left(2).toStdString() + " ";
    }
    return s;
}

// Members are destroyed in reverse order, so the frame is gone before the temporary folder that
// holds the files of its items.
class RenameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = &fixture.Create();
        fixture.Pump();
        frame->m_nameRule = NAME_RULE();  // the default rule
    }
    // Acts inside the rule editor when it shows.
    void OnEditor(std::function<void(CRenameDlg&)> act)
    {
        // act is captured by value because the dialog opens after OnEditor has returned. The cast
        // is unchecked, so the next dialog must be the rule editor. A new call replaces the script
        // but does not reset editorShown.
        prompt.onDialog = [this, act](CDialog& d) {
            ++editorShown;
            act(static_cast<CRenameDlg&>(d));
        };
    }
    // Returns the row of the new item, which stays valid because the tests only append. The "shown
    // " prefix gives a display name that no rule here would build, so a rebuilt name is easy to
    // tell from an untouched one.
    int AddItem(const std::string& name, int type, const MUSIC_TAG& tag, bool selected = false)
    {
        MUSIC_STRUCT rec;
        rec.strPath = dir.File(name);
        rec.nType = type;
        rec.tag = tag;
        rec.strName = "shown " + name;
        WriteFileBytes(rec.strPath, name);  // the content tells the files apart
        CFileListCtrl& list = frame->GetListCtrl();
        list.AppendItem(rec);
        list.SetSelected(list.GetItemCount() - 1, selected);
        return list.GetItemCount() - 1;
    }

    CTempDir dir;
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CMainFrame* frame = nullptr;
    int editorShown = 0;
};

TEST_F(RenameTest, RuleEditorOrdersChecksAndExample)
{
    // A rule of every element, in reverse order, with " _ " between.
    for (int i = 0; i < 6; ++i) {
        frame->m_nameRule.m_bRenameCheck[i] = 1;
        // The order array is indexed by row and holds element numbers: 0 artist, 1 year, 2 album,
        // 3 track, 4 title, 5 genre. Here it becomes 5, 4, 3, 2, 1, 0, so genre is on top.
        frame->m_nameRule.m_nRenameOrder[i] = 5 - i;
    }
    frame->m_nameRule.m_strSplitter = " _ ";
    OnEditor([](CRenameDlg& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Rename rules ...");
        EXPECT_EQ(d.m_list->item(0)->text().toStdString(), "Genre (ex. Pop)");
        EXPECT_EQ(d.GetDlgItemText(IDC_RENAME_EXAMPLE), "Pop _ Jam _ 1 _ Dangerous _ 1997 _ Marten Holloway");
        EXPECT_EQ(d.GetDlgItemText(IDC_RENAME_OK), "OK");

        Click(d, IDC_RENAME_DEFAULT);
        EXPECT_EQ(Rows(d), "+Ar -Ye -Al +Tr +Ti -Ge ");
        EXPECT_EQ(d.GetDlgItemText(IDC_RENAME_SPLITTER), "-");
        // Unchecked elements drop out together with their splitter: year and album lie between
        // artist and track, yet a single "-" joins them.
        EXPECT_EQ(d.m_strExample, "Marten Holloway-1-Jam");

        // The first row cannot go up nor the last one down; the example is refreshed.
        d.m_list->item(0)->setSelected(true);
        Click(d, IDC_RENAME_UP);
        EXPECT_EQ(Rows(d), "+Ar -Ye -Al +Tr +Ti -Ge ");
        // The selection moves with the row, so three clicks without a new selection carry the
        // artist from row 0 to row 3.
        Click(d, IDC_RENAME_DOWN);
        Click(d, IDC_RENAME_DOWN);
        Click(d, IDC_RENAME_DOWN);  // artist now after track, with its check
        EXPECT_EQ(Rows(d), "-Ye -Al +Tr +Ar +Ti -Ge ");
        EXPECT_EQ(d.m_strExample, "1-Marten Holloway-Jam");
        d.m_list->item(5)->setCheckState(Qt::Checked);
        d.SetDlgItemText(IDC_RENAME_SPLITTER, ".");
        EXPECT_EQ(d.m_strExample, "1.Marten Holloway.Jam.Pop");
        // Clearing first leaves the last row as the only selected one; the artist row is still
        // selected from the moves above.
        d.m_list->clearSelection();
        d.m_list->item(5)->setSelected(true);
        Click(d, IDC_RENAME_DOWN);
        EXPECT_EQ(Rows(d), "-Ye -Al +Tr +Ar +Ti +Ge ");
        Click(d, IDC_RENAME_OK);
    });
    ASSERT_TRUE(frame->EditRenameRules());
    // A reference, so the checks after Cancel and Escape below read the frame's current rule and
    // not an old copy.
    const NAME_RULE& r = frame->m_nameRule;
    EXPECT_EQ(std::vector<int>(r.m_nRenameOrder, r.m_nRenameOrder + 6), (std::vector<int>{1, 2, 3, 0, 4, 5}));
    // Checks are stored by row, not by element. The rows read year, album, track, artist, title,
    // genre, which gives 0, 0, 1, 1, 1, 1; by element number the list would begin with a 1 for the
    // artist.
    EXPECT_EQ(std::vector<int>(r.m_bRenameCheck, r.m_bRenameCheck + 6), (std::vector<int>{0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(r.m_strSplitter, ".");

    // No check on: an empty example. Cancel and Escape leave the rule as it was.
    for (bool escape : {false, true}) {
        OnEditor([escape](CRenameDlg& d) {
            for (int p = 0; p < 6; ++p)
                d.m_list->item(p)->setCheckState(Qt::Unchecked);
            EXPECT_EQ(d.m_strExample, "");
            if (escape)
                QTest::keyClick(&d, Qt::Key_Escape);
            else
                Click(d, IDC_RENAME_CANCEL);
        });
        EXPECT_FALSE(frame->EditRenameRules());
        // Row 2, the track, was checked when OK was pressed above. The script has just unchecked
        // it in the dialog, so a 0 here would mean a cancelled edit had been stored.
        EXPECT_EQ(r.m_bRenameCheck[2], 1);
        EXPECT_EQ(r.m_strSplitter, ".");
    }
}

TEST_F(RenameTest, RenamesByTagsAndNeverReplacesAFile)
{
    MUSIC_TAG tag;
    tag.strArtist = "A";
    // One digit on purpose: the file name gets "05", while the tag in the list must still say "5"
    // afterwards.
    tag.strTrack = "5";
    tag.strTitle = "T";
    MUSIC_TAG slashes = tag;
    slashes.strArtist = "../B/C";
    int first = AddItem("x.mp3", TYPE_MP3, tag);
    // The .ogg name with an mp3 type shows that the new extension comes from the type: the wanted
    // name is A-05-T.mp3, already taken by the row before.
    int clash = AddItem("y.ogg", TYPE_MP3, tag);  // the same name comes out
    // Carries a full tag, so its type alone is what keeps it from being renamed.
    int wav = AddItem("z.wav", TYPE_WAV, tag);
    int empty = AddItem("e.mp3", TYPE_MP3, MUSIC_TAG());
    int slash = AddItem("s.mp3", TYPE_MP3, slashes);
    OnEditor([](CRenameDlg& d) { Click(d, IDC_RENAME_OK); });
    ASSERT_TRUE(frame->Commands().Execute(ID_RENAME_TAG));  // nothing selected: all items
    EXPECT_EQ(editorShown, 1);

    CFileListCtrl& list = frame->GetListCtrl();
    EXPECT_EQ(list.ItemAt(first).strPath, dir.File("A-05-T.mp3"));
    EXPECT_EQ(list.ItemAt(first).strName, "shown x.mp3");  // the display name stays
    // The content is the old name, which proves that this very file was moved and not overwritten
    // by the clashing one.
    EXPECT_EQ(ReadFileBytes(dir.File("A-05-T.mp3")), "x.mp3");
    EXPECT_EQ(list.ItemAt(first).tag.strTrack, "5");

    EXPECT_EQ(list.ItemAt(clash).strPath, dir.File("y.ogg"));
    EXPECT_EQ(ReadFileBytes(dir.File("y.ogg")), "y.ogg");
    // One box for five items: the wav file and the item with an empty tag are passed over
    // silently.
    ASSERT_EQ(prompt.boxes.size(), 1u);
    // 17 is the Linux errno value EEXIST, followed by its system text.
    EXPECT_EQ(prompt.boxes[0].text, "Failed to rename the file\n\"" + dir.File("y.ogg") + "\" >> \"" +
                                        dir.File("A-05-T.mp3") + "\".\n ErrorCode = 17,File exists");

    EXPECT_EQ(list.ItemAt(wav).strPath, dir.File("z.wav"));
    EXPECT_EQ(list.ItemAt(empty).strPath, dir.File("e.mp3"));
    // Slashes in a tag are taken out: the file stays in its folder.
    EXPECT_EQ(list.ItemAt(slash).strPath, dir.File("..BC-05-T.mp3"));
    EXPECT_TRUE(std::filesystem::exists(dir.File("..BC-05-T.mp3")));

    // A file that already has its name is left alone without a message.
    prompt.boxes.clear();
    // With a selection the command leaves the other rows alone. Without it the clashing item would
    // be tried again and bring up its message.
    list.SetSelected(first, true);
    ASSERT_TRUE(frame->Commands().Execute(ID_RENAME_TAG));
    EXPECT_TRUE(prompt.boxes.empty());
    EXPECT_EQ(list.ItemAt(first).strPath, dir.File("A-05-T.mp3"));
}

TEST_F(RenameTest, QuestionAndCancelTouchNothing)
{
    MUSIC_TAG tag;
    tag.strTitle = "T";
    int row = AddItem("x.mp3", TYPE_MP3, tag);
    frame->m_pref.AskBeforeRenaming = 1;
    CFileListCtrl& list = frame->GetListCtrl();

    // The wording of the question depends on the selection, and the editor opens only after Yes.
    const struct {
        bool selected;
        int answer;
        const char* question;
    } cases[] = {
        {false, IDNO, "Do you want to rename all files in the list by their tags?"},
        {true, IDNO, "Do you want to rename the selected files by their tags?"},
        {true, IDYES, "Do you want to rename the selected files by their tags?"},  // then Cancel in the editor
    };
    for (const auto& c : cases) {
        prompt.boxes.clear();
        editorShown = 0;
        list.SetSelected(row, c.selected);
        prompt.answers.push_back(c.answer);
        // Checks the year before cancelling, so that a leak into the frame's rule would show up in
        // m_bRenameCheck[1].
        OnEditor([](CRenameDlg& d) {
            d.m_list->item(1)->setCheckState(Qt::Checked);
            Click(d, IDC_RENAME_CANCEL);
        });
        frame->OnRenameUsingTag();
        ASSERT_EQ(prompt.boxes.size(), 1u);
        EXPECT_EQ(prompt.boxes[0].text, c.question);
        EXPECT_EQ(editorShown, c.answer == IDYES ? 1 : 0);
        EXPECT_EQ(list.ItemAt(row).strPath, dir.File("x.mp3"));
        EXPECT_TRUE(std::filesystem::exists(dir.File("x.mp3")));
        EXPECT_EQ(frame->m_nameRule.m_bRenameCheck[1], 0);
    }
}

TEST_F(RenameTest, NameRulesRebuildsEveryDisplayName)
{
    MUSIC_TAG tag;
    tag.strArtist = "A";
    tag.strTitle = "T";
    tag.strYear = "2001";
    AddItem("x.mp3", TYPE_MP3, tag);
    AddItem("y.wav", TYPE_WAV, MUSIC_TAG());
    OnEditor([](CRenameDlg& d) { Click(d, IDC_RENAME_CANCEL); });
    // Execute reports that the command was handled, not that the rule changed: it is true after
    // Cancel as well.
    ASSERT_TRUE(frame->Commands().Execute(ID_NAME_RULES));
    EXPECT_EQ(frame->GetListCtrl().ItemAt(0).strName, "shown x.mp3");

    OnEditor([](CRenameDlg& d) {
        d.m_list->item(1)->setCheckState(Qt::Checked);  // year
        d.SetDlgItemText(IDC_RENAME_SPLITTER, "_");
        Click(d, IDC_RENAME_OK);
    });
    ASSERT_TRUE(frame->Commands().Execute(ID_NAME_RULES));
    // The track is checked too but empty in this tag, so it is left out with its splitter: artist,
    // year and title give A_2001_T.
    EXPECT_EQ(frame->GetListCtrl().ItemAt(0).strName, "A_2001_T");
    EXPECT_EQ(frame->GetListCtrl().ItemAt(1).strName, "y");  // no tags: the file's title
}

}  // namespace
