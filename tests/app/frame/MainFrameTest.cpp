/*
 * Checks the main window's menus, toolbar, keys, status bar, priorities and language switch. Tests
 * that need a window build a CFrameFixture first and take the frame from its Create. They then put
 * the list or the playing flag into a known state, send a command, and read the result from the
 * widgets. Two ways of looking at commands are used: Describe turns menus into flat text to
 * compare, and SpyOnAllCommands swaps the handlers for counters, so that only the enabling rules
 * decide what runs. Work that the window puts off is carried out by the fixture's Pump, so a check
 * on such work has to come after it.
 */
#include "app/list/ChildView.h"
#include "app/frame/CommandTable.h"
#include "app/frame/DlgBar.h"
#include "app/Language.h"
#include "app/frame/MainFrame.h"
#include "app/frame/Priority.h"
#include "app/framework/Dialog.h"
#include "tests/app/AppTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

// "text" for an item, "-" for a separator, "text>" for a popup (followed by its items, then "<").
void Describe(const QMenu* menu, std::vector<std::string>& out)
{
    // Walks the actions in menu order and calls itself for a popup, so nesting shows as paired
    // marks. A popup inside a popup that ends its parent gives two "<" in a row, as the Language
    // menu does at the end of Configuration.
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            out.push_back("-");
        } else if (a->menu()) {
            out.push_back(a->text().toStdString() + ">");
            Describe(a->menu(), out);
            out.push_back("<");
        } else {
            // The number is the command id kept in the action's data. The text goes in whole, with
            // its ampersand and the tab before the key name: 32771 and "Add &File\tF2" give "32771
            // Add &File\tF2".
            out.push_back(std::to_string(a->data().toUInt()) + " " + a->text().toStdString());
        }
    }
}

// Each action on the bar must own a popup, since its menu is handed to Describe without a check.
// The marks are added here because Describe writes only what is inside the menu it gets.
std::vector<std::string> DescribeMenuBar(CMainFrame& frame)
{
    std::vector<std::string> out;
    for (QAction* a : frame.menuBar()->actions()) {
        out.push_back(a->text().toStdString() + ">");
        Describe(a->menu(), out);
        out.push_back("<");
    }
    return out;
}

// The type is also the index into MusicExtensions, so it must be a valid one. Items of the same
// type share one path, which is enough for tests that look only at counts, selection and type.
MUSIC_STRUCT Item(int type)
{
    MUSIC_STRUCT rec;
    rec.nType = type;
    rec.strPath = "/music/a." + std::string(MusicExtensions[type]);
    return rec;
}

// Fills the list: n items of the type, the first `selected` of them selected.
void SetList(CMainFrame& frame, int n, int selected, int type = TYPE_MP3)
{
    // Clearing first makes the new rows start at 0 and leaves no selection from an earlier case.
    frame.GetListCtrl().ClearList();
    for (int i = 0; i < n; ++i)
        frame.GetListCtrl().AppendItem(Item(type));
    // Selects rows 0 to selected - 1, so selected must not be greater than n.
    for (int i = 0; i < selected; ++i)
        frame.GetListCtrl().SetSelected(i, true);
}

// Every command gets a handler that counts, so the rules alone decide.
std::map<UINT, int> SpyOnAllCommands(CMainFrame& frame)
{
    // Holds one counter for each command that is carried out under its own id. The commands that
    // stand for another one get no entry and no handler, so running them counts on the command
    // they stand for.
    std::map<UINT, int> counts;
    for (const COMMAND_INFO& c : CommandTable())
        if (c.nCarriedOutAs == c.nId)  // the context menu's items reach these
            counts[c.nId] = 0;
    for (auto& [id, n] : counts) {
        // Each handler keeps the address of its own counter inside the map. A std::map leaves its
        // elements in place when it is moved out to the caller, so the addresses stay good, but
        // the caller must keep the returned map for as long as commands may run.
        int* p = &n;
        frame.Commands().SetHandler(id, [p] { ++*p; });
    }
    return counts;
}

}  // namespace

// Pins the order, ids and texts of the whole menu bar. The ids are written as plain numbers, so
// giving a command constant another value fails here too.
TEST(MainFrame, MenuBarHoldsTheCommandsWithTheirEnglishTexts)
{
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    const std::vector<std::string> expected = {
        "&File>", "32771 Add &File\tF2", "32772 Search &Dir\tF3", "32824 &Rip CD", "32773 Remove From &List\tDel",
        "32851 &Clear List", "32805 &Select All\tCtrl+A", "32808 &Invert Select", "-", "32803 &Move Up",
        "32804 Move &Down", "-", "57665 E&xit", "<",
        "&Convert>", "32778 &Convert\tF5", "32779 Convert To &One File", "32828 &Burn CD", "-",
        "32833 Set Conversion &Start Pos", "32834 Set Conversion &Length", "<",
        "&Playback>", "32837 P&lay", "32839 &Stop", "32840 P&rev", "32841 &Next", "<",
        "&Tools>", "32780 &Edit Tag", "32781 &Rename using Tag", "-",
        "&Group Edit Tag>", "32783 &Album", "32784 A&rtist", "32785 &Genre", "32786 &Track", "32787 &Year",
        "32853 Cover &Image", "<", "-",
        "&Task Priority>",
        "When &Activated>", "32792 &High Priority", "32793 &Normal Priority", "32794 &Low Priority", "<",
        "When &Not Activated>", "32795 &High Priority", "32796 &Normal Priority", "32797 &Low Priority", "<",
        "<", "-", "32830 Blank CD-RW Disc", "<",
        "C&onfiguration>", "32850 &Preference ...", "-", "32823 &MP3 Encoding ...", "32826 &OGG Encoding ...",
        "32827 &APE Encoding ...", "32852 &Name Rules ...", "-",
        "&Language>", "5000 English", "4999 Add my language ...", "<", "<",
        "&Help>", "32822 Online Help", "32798 &Varnholt Homepage", "57664 &About ...", "<",
    };
    std::vector<std::string> got = DescribeMenuBar(frame);
    // Runs to the longer of the two lists and puts "(none)" where one has ended, so a missing or
    // extra entry is reported with its position. One entry too few shifts those after it, so the
    // first failure is the one to read.
    for (size_t i = 0; i < std::max(got.size(), expected.size()); ++i)
        EXPECT_EQ(i < got.size() ? got[i] : "(none)", i < expected.size() ? expected[i] : "(none)") << i;
    // Language ids are handed out by place in the list of languages. English is the only one here,
    // so it has the first id, 5000, and is the checked one.
    QAction* english = FindMenuAction(frame.menuBar(), ID_LANGUAGE_FIRST);
    ASSERT_NE(english, nullptr);
    EXPECT_TRUE(english->isChecked());
    EXPECT_EQ(frame.windowTitle().toStdString(), "Tunemill MP3 WMA Converter");
}

// Alt plus a letter reaches each popup of the menu bar.
TEST(MainFrame, MenuBarMnemonicsDiffer)
{
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    // Maps each shortcut letter, in lower case, to the popup that took it first. "&Convert" takes
    // c, which is why "C&onfiguration" has to use o.
    std::map<QChar, QString> seen;
    for (QAction* a : frame.menuBar()->actions()) {
        const QString text = a->text();
        const int amp = text.indexOf('&');
        // Has to stop the test when there is no ampersand, because the next line reads the
        // character after it.
        ASSERT_GE(amp, 0) << text.toStdString();
        const QChar key = text.at(amp + 1).toLower();
        EXPECT_FALSE(seen.count(key)) << text.toStdString() << " and " << seen[key].toStdString();
        seen[key] = text;
    }
}

TEST(MainFrame, ListContextMenuHoldsItsCommands)
{
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    // The caller owns the menu that is built, so the unique_ptr deletes it at the end of the test.
    std::unique_ptr<QMenu> menu(frame.BuildListContextMenu());
    std::vector<std::string> items;
    Describe(menu.get(), items);
    const std::vector<std::string> expected = {
        "32810 &Edit Tag", "-", "32821 &Convert", "32812 C&onvert To One File", "32831 &Burn CD",
        "32835 Set Conversion &Start Pos", "32836 Set Conversion &Length", "-", "32842 P&lay", "32843 &Stop",
        "32844 P&rev", "32845 &Next", "-", "32814 Re&move from list", "32815 &Invert Selection", "-",
        "32813 &Rename using Tag Information", "-", "32816 Group Edit &Album", "32817 Group Edit Ar&tist",
        "32818 Group Edit &Genre", "32819 Group Edit Tra&ck", "32820 Group Edit &Year",
        "32854 Group Edit Cover &Image",
    };
    EXPECT_EQ(items, expected);

    // Its items carry out the menu bar's commands.
    auto counts = SpyOnAllCommands(frame);
    // Invert needs at least one item in the list. The states are worked out from this list in the
    // next call, so the list must be filled before it.
    SetList(frame, 2, 1);
    frame.Commands().UpdateActions(menu.get());  // as when it opens
    for (QAction* a : menu->actions())
        if (a->data().toUInt() == ID_POP_INVERT)
            a->trigger();
    // ID_POP_INVERT is carried out as ID_INVERT_SELECT, so the one trigger is counted under the
    // menu bar's id.
    EXPECT_EQ(counts[ID_INVERT_SELECT], 1);
    EXPECT_EQ(counts[ID_POP_INVERT], 0);
}

// The enabling rules, for the four states a user meets.
TEST(MainFrame, EnablingRulesAsData)
{
    // The two numbers are the item count and the selected count, and the first flag says whether
    // music is playing. No window is needed, as IsRuleMet works on these values alone.
    const COMMAND_STATE none{0, 0, false, false};
    const COMMAND_STATE items{3, 0, false, false};
    const COMMAND_STATE selection{3, 1, false, true};
    const COMMAND_STATE playing{3, 1, true, true};
    // One letter per state in that order: 1 enabled, 0 disabled.
    const std::map<UINT, std::string> expected = {
        {ID_ADD_FILE, "1111"}, {ID_SEARCH_DIR, "1111"}, {ID_RIP_CD, "1111"}, {ID_REMOVE, "0111"},
        {ID_CLEAR_LIST, "0111"}, {ID_SELECT_ALL, "0111"}, {ID_INVERT_SELECT, "0111"}, {ID_MOVE_UP, "0011"},
        {ID_MOVE_DOWN, "0011"}, {ID_APP_EXIT, "1111"}, {ID_CONVERT, "0110"}, {ID_CONVERT_ONE_FILE, "0100"},
        {ID_BURN_CD, "0110"}, {ID_SET_START_POS, "0011"}, {ID_SET_LENGTH, "0011"}, {ID_PLAY, "0110"},
        {ID_PLAY_STOP, "0001"}, {ID_PLAY_PREV, "0001"}, {ID_PLAY_NEXT, "0001"}, {ID_EDIT_TAG, "0010"},
        {ID_RENAME_TAG, "0110"}, {ID_GROUP_ALBUM, "0010"}, {ID_GROUP_ARTIST, "0010"}, {ID_GROUP_GENRE, "0010"},
        {ID_GROUP_TRACK, "0010"}, {ID_GROUP_YEAR, "0010"}, {ID_COVER_IMAGE, "0010"}, {ID_ACTIVE_HIGH, "1111"},
        {ID_ACTIVE_NORMAL, "1111"}, {ID_ACTIVE_LOW, "1111"}, {ID_INACTIVE_HIGH, "1111"},
        {ID_INACTIVE_NORMAL, "1111"}, {ID_INACTIVE_LOW, "1111"}, {ID_BLANK_CD, "1111"}, {ID_PREFERENCE, "1111"},
        {ID_MP3_ENCODING, "1111"}, {ID_OGG_ENCODING, "1111"}, {ID_APE_ENCODING, "1111"}, {ID_NAME_RULES, "1111"},
        {ID_LANGUAGE_ADD, "1111"}, {ID_ONLINE_HELP, "1111"}, {ID_HOMEPAGE, "1111"}, {ID_APP_ABOUT, "1111"},
        {ID_POP_EDIT_TAG, "0010"}, {ID_POP_CONVERT, "0110"}, {ID_POP_ONE_FILE, "0100"}, {ID_POP_BURN_CD, "0110"},
        {ID_POP_START_POS, "0011"}, {ID_POP_LENGTH, "0011"}, {ID_POP_PLAY, "0110"}, {ID_POP_STOP, "0001"},
        {ID_POP_PREV, "0001"}, {ID_POP_NEXT, "0001"}, {ID_POP_REMOVE, "0111"}, {ID_POP_INVERT, "0111"},
        {ID_POP_RENAME, "0110"}, {ID_POP_ALBUM, "0010"}, {ID_POP_ARTIST, "0010"}, {ID_POP_GENRE, "0010"},
        {ID_POP_TRACK, "0010"}, {ID_POP_YEAR, "0010"}, {ID_POP_COVER, "1111"},
    };
    // A command dropped from the table would not be noticed by the loop, which visits only what is
    // there, so the sizes are compared first. The other way round, at() throws for an id that has
    // no expected string.
    ASSERT_EQ(CommandTable().size(), expected.size());
    for (const COMMAND_INFO& c : CommandTable()) {
        std::string got;
        // Builds the string in the order of the states. ID_CONVERT gives "0110": off for the empty
        // list, on with items, on with a selection, off while playing.
        for (const COMMAND_STATE& s : {none, items, selection, playing})
            got += IsRuleMet(c.rule, s) ? '1' : '0';
        EXPECT_EQ(got, expected.at(c.nId)) << c.nId;
    }

    // Joining: two items with one selected cannot be joined; with none selected they can.
    EXPECT_FALSE(IsRuleMet(FindCommand(ID_CONVERT_ONE_FILE)->rule, {2, 1, false, true}));
    // Without a selection the size of the list counts, so two items are enough.
    EXPECT_TRUE(IsRuleMet(FindCommand(ID_CONVERT_ONE_FILE)->rule, {2, 0, false, false}));
    // With a selection its size counts: two of three can be joined, while one of three cannot, as
    // the "0100" in the table above shows.
    EXPECT_TRUE(IsRuleMet(FindCommand(ID_CONVERT_ONE_FILE)->rule, {3, 2, false, false}));
}

// The window applies those rules to its menus, toolbar and keys.
TEST(MainFrame, MenusAndToolbarFollowTheListAndPlayback)
{
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    auto counts = SpyOnAllCommands(frame);
    struct Case {
        int n, selected, type;
        bool playing;
        std::string toolbar;  // buttons 1 to 11
        std::map<UINT, bool> menu;
    } cases[] = {
        {0, 0, TYPE_MP3, false, "11000000000", {{ID_REMOVE, false}, {ID_CONVERT, false}, {ID_SELECT_ALL, false}}},
        {2, 0, TYPE_MP3, false, "11100110100",
         {{ID_CONVERT_ONE_FILE, true}, {ID_MOVE_UP, false}, {ID_EDIT_TAG, false}}},
        {2, 1, TYPE_MP3, false, "11111110100", {{ID_CONVERT_ONE_FILE, false}, {ID_EDIT_TAG, true}}},
        // Only untaggable items selected: no tag commands.
        {2, 2, TYPE_WAV, false, "11111110100", {{ID_EDIT_TAG, false}, {ID_GROUP_ALBUM, false}}},
        {2, 1, TYPE_MP3, true, "11111001011",
         {{ID_CONVERT, false}, {ID_PLAY_STOP, true}, {ID_EDIT_TAG, false}, {ID_RENAME_TAG, false}}},
    };
    // The last case shows what playback changes. Two mp3 items with one selected give
    // "11111110100" at rest and "11111001011" while playing: buttons 6, 7 and 9 go off, and 8, 10
    // and 11 come on.
    for (const Case& c : cases) {
        SetList(frame, c.n, c.selected, c.type);
        // Only the flag is set and no playback is started, so the toolbar must be told to apply
        // the rules again before its buttons are read.
        frame.m_bPlaying = c.playing;
        frame.UpdateToolbarButtons();
        std::string toolbar;
        for (UINT b = 1; b <= 11; ++b)
            toolbar += frame.GetToolbarAction(b)->isEnabled() ? '1' : '0';
        EXPECT_EQ(toolbar, c.toolbar) << c.n << " " << c.selected << " " << c.playing;
        for (auto [id, enabled] : c.menu)
            EXPECT_EQ(MenuItemEnabled(frame, id), enabled) << id;
    }
    // A disabled toolbar button's command does nothing even when sent.
    SetList(frame, 0, 0);
    // The last case left the flag on. Without this reset Convert would be refused because of
    // playback, and the empty list would not be what is tested.
    frame.m_bPlaying = false;
    frame.OnCommand(6);
    EXPECT_EQ(counts[ID_CONVERT], 0);
    SetList(frame, 1, 0);
    // Button 6 is Convert. One item without a selection is enough for it, and the count of 1 also
    // shows that the first send was refused by the rule and not lost for want of a handler.
    frame.OnCommand(6);
    EXPECT_EQ(counts[ID_CONVERT], 1);
}

TEST(MainFrame, AcceleratorsRunEnabledCommandsOnly)
{
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    auto counts = SpyOnAllCommands(frame);
    // Takes the place of the counter set just before, so that Ctrl+A really selects and the test
    // can read the selection.
    frame.Commands().SetHandler(ID_SELECT_ALL, [&frame] { frame.OnSelectAll(); });
    fixture.Pump();  // the saved list's run, whose dialog takes the focus while it lasts
    frame.show();
    frame.activateWindow();
    // Shortcuts work only in the active window. If the window never became active, the zero counts
    // below would come out right for the wrong reason, so the test stops here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));

    // Ctrl+A is not in this table because its handler does not count; it is sent by itself after
    // each round.
    struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        UINT id;
    } keys[] = {{Qt::Key_F2, Qt::NoModifier, ID_ADD_FILE},
                {Qt::Key_F3, Qt::NoModifier, ID_SEARCH_DIR},
                {Qt::Key_F5, Qt::NoModifier, ID_CONVERT},
                {Qt::Key_Delete, Qt::NoModifier, ID_REMOVE}};
    // Empty list: only the two that are always enabled run; Ctrl+A selects nothing.
    for (const auto& k : keys)
        QTest::keyClick(&frame, k.key, k.mods);
    QTest::keyClick(&frame, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(counts[ID_ADD_FILE], 1);
    EXPECT_EQ(counts[ID_SEARCH_DIR], 1);
    EXPECT_EQ(counts[ID_CONVERT], 0);
    EXPECT_EQ(counts[ID_REMOVE], 0);

    // Three items with none selected are enough for Convert and Remove. Remove is only counted
    // here and takes nothing out, so the three items are still there when Ctrl+A selects them.
    SetList(frame, 3, 0);
    for (const auto& k : keys)
        QTest::keyClick(&frame, k.key, k.mods);
    QTest::keyClick(&frame, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(counts[ID_CONVERT], 1);
    EXPECT_EQ(counts[ID_REMOVE], 1);
    EXPECT_EQ(frame.GetListCtrl().GetSelectedCount(), 3);

    // While playing, F5 does nothing.
    frame.m_bPlaying = true;
    // The list still holds its items, so only the playing flag can keep the count at 1.
    QTest::keyClick(&frame, Qt::Key_F5);
    EXPECT_EQ(counts[ID_CONVERT], 1);
    frame.m_bPlaying = false;
}

TEST(MainFrame, SmallCommandsOfTheWindow)
{
    CFrameFixture fixture;
    // Stands in for message boxes and for opening web pages: it records both, so no browser starts
    // and no box waits for an answer.
    CScriptedPrompt prompt;
    CMainFrame& frame = fixture.Create();
    // Row 0 is selected, so inverting must leave rows 1 and 2 selected.
    SetList(frame, 3, 1);
    EXPECT_TRUE(frame.Commands().Execute(ID_INVERT_SELECT));
    EXPECT_FALSE(frame.GetListCtrl().IsSelected(0));
    EXPECT_TRUE(frame.GetListCtrl().IsSelected(1) && frame.GetListCtrl().IsSelected(2));
    EXPECT_TRUE(frame.Commands().Execute(ID_SELECT_ALL));
    EXPECT_EQ(frame.GetListCtrl().GetSelectedCount(), 3);
    EXPECT_TRUE(frame.Commands().Execute(ID_CLEAR_LIST));
    EXPECT_EQ(frame.GetListCtrl().GetItemCount(), 0);
    EXPECT_FALSE(frame.Commands().Execute(ID_CLEAR_LIST));  // nothing left to clear

    EXPECT_TRUE(frame.Commands().Execute(ID_ONLINE_HELP));
    EXPECT_TRUE(frame.Commands().Execute(ID_HOMEPAGE));
    EXPECT_TRUE(frame.Commands().Execute(ID_LANGUAGE_ADD));
    // The later lines index this vector, so a wrong size has to end the test.
    ASSERT_EQ(prompt.opened.size(), 3u);
    EXPECT_NE(prompt.opened[0].find("cvthelp/cvthelp.htm"), std::string::npos);
    EXPECT_TRUE(prompt.opened[1].rfind("https://", 0) == 0);
    EXPECT_TRUE(prompt.boxes.empty());
    // Without a browser each of them says so.
    prompt.shellOpens = false;
    // Failed tries are recorded in opened as well, after the three that worked. The second round
    // therefore fills places 3 to 5, and the third box, for ID_LANGUAGE_ADD, must name opened[5].
    for (UINT id : {ID_ONLINE_HELP, ID_HOMEPAGE, ID_LANGUAGE_ADD})
        frame.Commands().Execute(id);
    ASSERT_EQ(prompt.boxes.size(), 3u);
    EXPECT_EQ(prompt.boxes[2].text, "No web browser could be started to open " + prompt.opened[5]);
    EXPECT_EQ(prompt.boxes[2].owner, &frame);

    // Burning needs items; blanking is always there.
    EXPECT_FALSE(MenuItemEnabled(frame, ID_BURN_CD));
    // The list was cleared above and is still empty, which turns burning off but not blanking.
    EXPECT_TRUE(MenuItemEnabled(frame, ID_BLANK_CD));
    SetList(frame, 1, 1);
    EXPECT_TRUE(MenuItemEnabled(frame, ID_BURN_CD));
}

TEST(MainFrame, PriorityCommandsCheckTheirValue)
{
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    QAction* activeHigh = FindMenuAction(frame.menuBar(), ID_ACTIVE_HIGH);
    QAction* activeNormal = FindMenuAction(frame.menuBar(), ID_ACTIVE_NORMAL);
    QAction* inactiveLow = FindMenuAction(frame.menuBar(), ID_INACTIVE_LOW);
    QAction* inactiveNormal = FindMenuAction(frame.menuBar(), ID_INACTIVE_NORMAL);
    // Check marks are brought up to date by this call, so it comes before each group of isChecked
    // tests.
    frame.Commands().UpdateActions();
    EXPECT_TRUE(activeNormal->isChecked());  // defaults: normal when active, low when not
    EXPECT_TRUE(inactiveLow->isChecked());
    EXPECT_FALSE(activeHigh->isChecked());

    // Drops what was recorded while the window was being set up, so the sizes and lists below
    // count from here.
    fixture.priorities.clear();
    activeHigh->trigger();
    EXPECT_EQ(frame.m_nActivePriority, PRIORITY_HIGH);
    EXPECT_EQ(fixture.priorities, std::vector<int>{PRIORITY_HIGH});  // at once
    inactiveNormal->trigger();
    EXPECT_EQ(frame.m_nInactivePriority, PRIORITY_NORMAL);
    EXPECT_EQ(fixture.priorities.size(), 1u);  // only at the next deactivation
    frame.Commands().UpdateActions();
    EXPECT_TRUE(activeHigh->isChecked());
    EXPECT_FALSE(activeNormal->isChecked());
    EXPECT_TRUE(inactiveNormal->isChecked());
    EXPECT_FALSE(inactiveLow->isChecked());

    // Leaving the window applies the inactive priority and coming back applies the active one.
    // After the high set by the menu, this adds normal and then high, which makes three entries.
    frame.OnActivate(false);
    frame.OnActivate(true);
    EXPECT_EQ(fixture.priorities, (std::vector<int>{PRIORITY_HIGH, PRIORITY_NORMAL, PRIORITY_HIGH}));
    frame.m_bPlaying = true;  // playback keeps its own priority
    frame.OnActivate(false);
    EXPECT_EQ(fixture.priorities.size(), 3u);
}

TEST(MainFrame, LanguageSwitchRetranslatesMenusTipsAndBar)
{
    CTempDir lan;
    std::filesystem::copy_file(SourceDir() + "/res/lan/English.ini", lan.File("English.ini"));
    const std::string longTip(120, 't');
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the window reads it. It leaves out many texts, among them 32772 and the
    // popup titles after the first, to show what happens to a missing one.
    std::ofstream(lan.File("Deutsch.ini"))
        << "[Lan]\nId=1031\nName=Deutsch\n"
        << "[MainMenu]\nM1=&Datei\n32771=Datei &hinzuf\xC3\xBCgen\tF2\n57664=TunemillConverter &Info\n"
        << "[ToolBar]\n0=&Datei hinzuf\xC3\xBCgen\n1=" << longTip << "\n"
        << "[DlgBar]\nS1=Umwandeln in:\n[String]\nS24=Ordner der Quelle\n";

    CFrameFixture fixture;
    // Comes after the fixture, which brings its own language files, and before Create, so that the
    // window is built with these two languages.
    SetLanguageFolder(lan.Path());
    CMainFrame& frame = fixture.Create();
    // The actions are looked up once and used through both switches, so a switch has to change
    // their texts in place and not build the menu anew.
    QAction* addFile = FindMenuAction(frame.menuBar(), ID_ADD_FILE);
    QAction* searchDir = FindMenuAction(frame.menuBar(), ID_SEARCH_DIR);
    QAction* about = FindMenuAction(frame.menuBar(), ID_APP_ABOUT);
    QWidget* convertTo = FindCtrl(frame.m_wndDlgBar, IDC_CONVERT_TO);
    ASSERT_EQ(GetLanguageList().size(), 2u);
    EXPECT_EQ(GetCurrentLanguageIdInt(), 1033);

    ASSERT_TRUE(frame.Commands().Execute(ID_LANGUAGE_FIRST));  // Deutsch comes first by name
    EXPECT_EQ(frame.menuBar()->actions()[0]->text().toStdString(), "&Datei");
    EXPECT_EQ(addFile->text().toStdString(), "Datei &hinzuf\xC3\xBCgen\tF2");
    EXPECT_EQ(searchDir->text().toStdString(), "Search &Dir\tF3");  // missing: keeps the last text
    // The program's name is taken out of "TunemillConverter &Info", and the blank that followed it
    // stays in front.
    EXPECT_EQ(about->text().toStdString(), " &Info");
    // The file counts tips from 0 and the toolbar counts buttons from 1, so key 0 is the tip of
    // button 1.
    EXPECT_EQ(frame.GetToolbarTip(1), "&Datei hinzuf\xC3\xBCgen");
    // The tip in the file has 120 characters and is cut to 79.
    EXPECT_EQ(frame.GetToolbarTip(2), std::string(79, 't'));
    EXPECT_EQ(frame.GetToolbarTip(3), "&Remove From List");  // a missing tip is English.ini's
    // The tip shown by the button drops the ampersand that GetToolbarTip still returns.
    EXPECT_EQ(frame.GetToolbarAction(1)->toolTip().toStdString(), "Datei hinzuf\xC3\xBCgen");
    EXPECT_EQ(GetCtrlText(convertTo), "Umwandeln in:");
    EXPECT_EQ(frame.m_wndDlgBar->m_cbTargetDir->itemText(0).toStdString(), "Ordner der Quelle");
    QMenu* languages = frame.GetLanguageMenu();
    ASSERT_NE(languages, nullptr);
    EXPECT_TRUE(languages->actions()[0]->isChecked());
    EXPECT_FALSE(languages->actions()[1]->isChecked());
    // Deutsch.ini has no title for this popup, so the English one stays.
    EXPECT_EQ(languages->menuAction()->text().toStdString(), "&Language");

    // English is second by name, so it has the next id. Switching back must replace each German
    // text, including those that came from the toolbar and target bar sections.
    ASSERT_TRUE(frame.Commands().Execute(ID_LANGUAGE_FIRST + 1));
    EXPECT_EQ(frame.menuBar()->actions()[0]->text().toStdString(), "&File");
    EXPECT_EQ(addFile->text().toStdString(), "Add &File\tF2");
    EXPECT_EQ(about->text().toStdString(), "&About ...");
    EXPECT_EQ(frame.GetToolbarTip(1), "&Add File");
    EXPECT_EQ(GetCtrlText(convertTo), "Convert to:");
    EXPECT_EQ(frame.m_wndDlgBar->m_cbTargetDir->itemText(0).toStdString(), "Same directory as source file");
    EXPECT_TRUE(languages->actions()[1]->isChecked());
}

TEST(MainFrame, StatusBarShowsTheSummaryOnlyWhenItChanges)
{
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    for (UINT id : {ID_INDICATOR_PLAY, ID_INDICATOR_TIME, ID_INDICATOR_SUMMARY})
        EXPECT_EQ(frame.GetPaneText(id), "") << id;
    // One label more than the three panes read above.
    EXPECT_EQ(frame.statusBar()->findChildren<QLabel*>().size(), 4);

    frame.SetSummary("Total 12 Min, 1 wav | 3 mp3");
    // SetSummary does not have to write the pane at once; the text is looked for after pending
    // events have run.
    fixture.Pump();
    EXPECT_EQ(frame.GetPaneText(ID_INDICATOR_SUMMARY), "Total 12 Min, 1 wav | 3 mp3");
    // Puts a foreign text into the pane without a new summary. If the window wrote its summary
    // again on each round of events, the second Pump would bring the old text back.
    frame.SetPaneText(ID_INDICATOR_SUMMARY, "other");
    fixture.Pump();
    EXPECT_EQ(frame.GetPaneText(ID_INDICATOR_SUMMARY), "other");  // no new summary, no change
}

TEST(MainFrame, KeepsItsMinimumSize)
{
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    frame.show();
    // Asks for less than the minimum in both directions; the window must stay at 560 by 200 or
    // more.
    frame.resize(500, 150);
    EXPECT_GE(frame.width(), 560);
    EXPECT_GE(frame.height(), 200);
}

// A picture of the window and of its File menu, kept in the build folder.
TEST(MainFrame, Screenshot)
{
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    // Lets the saved list's run finish before an item is added and the picture is taken.
    fixture.Pump();
    frame.GetListCtrl().AppendItem(Item(TYPE_MP3));
    frame.SetSummary("Total 4 Min, 1 mp3");
    frame.show();
    fixture.Pump();
    const QString dir = ScreenshotFolder();
    QPixmap window = frame.grab();
    ASSERT_FALSE(window.isNull());
    EXPECT_GE(window.width(), 560);
    EXPECT_TRUE(window.save(dir + "/main-window.png"));

    QMenu* file = frame.menuBar()->actions()[0]->menu();
    // Opens the menu just below the left end of the menu bar. popup() returns at once, where
    // exec() would wait for the menu to close and the picture could not be taken.
    file->popup(frame.mapToGlobal(QPoint(0, frame.menuBar()->height())));
    file->setActiveAction(FindMenuAction(file, ID_SELECT_ALL));  // shows the highlight
    fixture.Pump();
    QPixmap menu = file->grab();
    // Hidden only after the grab, and before the assertion that may leave the test, so the menu
    // does not stay open.
    file->hide();
    ASSERT_FALSE(menu.isNull());
    EXPECT_TRUE(menu.save(dir + "/file-menu.png"));
}
