// The main window and the dialogs driven by the keyboard alone: every key goes where a
// real key press goes, to the widget with the focus.
#include "app/list/AddFilesDlg.h"
#include "app/settings/ApeEncConfigDlg.h"
#include "app/cd/ChooseCDDriveDlg.h"
#include "app/frame/DlgBar.h"
#include "app/convert/FileExistDlg.h"
#include "app/list/FileListCtrl.h"
#include "app/tags/GroupEditDlg.h"
#include "app/frame/MainFrame.h"
#include "app/settings/Mp3EncConfigDlg.h"
#include "app/settings/OggEncConfigDlg.h"
#include "app/settings/PreferenceSheet.h"
#include "app/tags/RenameDlg.h"
#include "app/framework/Dialog.h"
#include "tests/app/ConvertTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace {

void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no widget has the focus";
    QTest::keyClick(focus, key, mods);
}

void Activate(QWidget& window)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// A shown window with an empty list that has the focus.
struct KeyFixture {
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CMainFrame& frame;
    CFileListCtrl& list;
    CDlgBar& bar;
    KeyFixture() : frame(fixture.Create()), list(frame.GetListCtrl()), bar(*frame.m_wndDlgBar)
    {
        fixture.Pump();
        Activate(frame);
    }
    void Fill(const std::string& names)
    {
        list.ClearList();
        for (char c : names) {
            MUSIC_STRUCT rec;
            rec.strName = std::string(1, c);
            rec.strPath = "/music/" + rec.strName + ".mp3";
            rec.nType = TYPE_MP3;
            list.AppendItem(rec);
        }
    }
    std::string Selection() const
    {
        std::string s;
        for (int i = 0; i < list.GetItemCount(); ++i)
            s += list.IsSelected(i) ? '1' : '0';
        return s;
    }
    std::string Names() const
    {
        std::string s;
        for (int i = 0; i < list.GetItemCount(); ++i)
            s += list.ItemAt(i).strName;
        return s;
    }
    // Row `row` current and the only one selected, as a click leaves it.
    void ClickRow(int row)
    {
        list.setFocus();
        list.selectionModel()->setCurrentIndex(list.model()->index(row, 3),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
};

// Opens what `open` opens and returns the item menu it showed (ids in order) and where.
std::vector<UINT> CaptureMenu(const std::function<void()>& open, QPoint& where)
{
    std::vector<UINT> items;
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions())
                if (!a->isSeparator())
                    items.push_back(a->data().toUInt());
            where = menu->pos();
            menu->close();
        }
    });
    open();
    return items;
}

// The widget with the focus, for the messages: the tab bar, or a control by its id.
std::string FocusName()
{
    QWidget* w = QApplication::focusWidget();
    if (!w)
        return "nothing";
    if (qobject_cast<QTabBar*>(w))
        return "tabs";
    return std::to_string(GetCtrlId(w));
}

// A change of size climbs from a control to its window one level per pass of the loop.
void Settle()
{
    for (int pass = 0; pass < 8; ++pass)
        QApplication::processEvents();
}

// The stops Tab visits from the focus until it comes back there.
std::vector<std::string> TabRound()
{
    std::vector<std::string> stops = {FocusName()};
    for (int i = 0; i < 20; ++i) {
        Key(Qt::Key_Tab);
        if (FocusName() == stops.front())
            break;
        stops.push_back(FocusName());
    }
    return stops;
}

}  // namespace

TEST(Keyboard, TabAndF6MoveBetweenTheListAndTheTargetBar)
{
    KeyFixture f;
    EXPECT_EQ(QApplication::focusWidget(), &f.list);  // the window opens with the list

    const std::vector<QWidget*> order = {&f.list, f.bar.m_cbBitrate, f.bar.m_cbTargetType, f.bar.m_cbTargetDir,
                                         FindCtrl(&f.bar, IDC_BROWSE)};
    for (size_t i = 1; i <= order.size(); ++i) {
        Key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i % order.size()]) << "Tab " << i;
    }
    for (size_t i = order.size(); i-- > 0;) {
        Key(Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "Shift+Tab " << i;
    }

    // F6 goes to the bar's first control, and back to the list from any of them.
    Key(Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), f.bar.m_cbBitrate);
    f.bar.m_cbTargetDir->setFocus();
    Key(Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), &f.list);

    // A wav target hides the bit rate: Tab and F6 pass it by.
    f.bar.m_cbTargetType->setCurrentText("wav");
    Key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), f.bar.m_cbTargetType);
    Key(Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), &f.list);
    Key(Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), f.bar.m_cbTargetType);
}

TEST(Keyboard, ShiftKeysSelectWholeRows)
{
    KeyFixture f;
    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    };
    const auto S = Qt::ShiftModifier;
    const auto CS = Qt::ControlModifier | Qt::ShiftModifier;
    const struct {
        const char* what;
        std::vector<Press> keys;
        const char* selection;  // of six rows, row 2 clicked first
        int current;
    } cases[] = {
        {"Shift+Down twice", {{Qt::Key_Down, S}, {Qt::Key_Down, S}}, "001110", 4},
        {"Shift+Up", {{Qt::Key_Up, S}}, "011000", 1},
        {"Shift+Down, then Up back", {{Qt::Key_Down, S}, {Qt::Key_Up, S}}, "001000", 2},
        {"Shift+End", {{Qt::Key_End, S}}, "001111", 5},
        {"Shift+Home", {{Qt::Key_Home, S}}, "111000", 0},
        {"Ctrl+Shift+End", {{Qt::Key_End, CS}}, "001111", 5},
        {"Ctrl+Shift+Home", {{Qt::Key_Home, CS}}, "111000", 0},
        {"End", {{Qt::Key_End, Qt::NoModifier}}, "000001", 5},
        {"Home", {{Qt::Key_Home, Qt::NoModifier}}, "100000", 0},
        // Left and Right scroll the columns; the row stays.
        {"Right, Left, Shift+Right", {{Qt::Key_Right, {}}, {Qt::Key_Left, {}}, {Qt::Key_Right, S}}, "001000", 2},
    };
    for (const auto& c : cases) {
        f.Fill("abcdef");
        f.ClickRow(2);
        for (const Press& p : c.keys)
            Key(p.key, p.mods);
        EXPECT_EQ(f.Selection(), c.selection) << c.what;
        EXPECT_EQ(f.list.currentIndex().row(), c.current) << c.what;
        EXPECT_EQ(f.list.GetSelectedCount(), static_cast<int>(std::count(c.selection, c.selection + 6, '1'))) << c.what;
    }

    // Del then removes every selected row.
    f.Fill("abcdef");
    f.ClickRow(1);
    Key(Qt::Key_Down, S);
    Key(Qt::Key_Down, S);
    Key(Qt::Key_Delete);
    EXPECT_EQ(f.Names(), "aef");
}

TEST(Keyboard, MenuKeysOpenTheItemMenuUnderTheCurrentRow)
{
    KeyFixture f;
    f.frame.move(0, 0);
    Activate(f.frame);
    f.Fill("abc");
    f.ClickRow(1);
    const QRect row = f.list.visualRect(f.list.model()->index(1, 0));
    const QPoint under = f.list.viewport()->mapToGlobal(QPoint(row.left() + f.list.iconSize().width(), row.bottom()));
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } keys[] = {{Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}};
    for (const auto& k : keys) {
        Activate(f.frame);  // a closed menu leaves the offscreen window inactive
        f.list.setFocus();
        QPoint where;
        std::vector<UINT> items = CaptureMenu([&] { Key(k.key, k.mods); }, where);
        ASSERT_FALSE(items.empty()) << k.key;
        EXPECT_EQ(items.front(), ID_POP_EDIT_TAG);
        EXPECT_EQ(items.back(), ID_POP_COVER);
        EXPECT_EQ(where, under) << k.key;
    }
    // A context-menu request by keyboard (the platform's own Menu key event) does the same.
    QPoint where;
    CaptureMenu(
        [&] {
            QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(1, 1), f.list.mapToGlobal(QPoint(1, 1)));
            QApplication::sendEvent(&f.list, &e);
        },
        where);
    EXPECT_EQ(where, under);
}

TEST(Keyboard, OnlyKeysAddFilesPickTheTargetAndConvert)
{
    CConvertScope scope;
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    fixture.Pump();
    std::filesystem::create_directories(scope.dir.File("src"));
    std::filesystem::create_directories(scope.dir.File("out"));
    const std::string a = scope.dir.File("src/a.wav"), b = scope.dir.File("src/b.wav");
    ASSERT_TRUE(MakeSineWav(a, 1.0, 44100, 2));
    ASSERT_TRUE(MakeSineWav(b, 0.5, 44100, 2));
    scope.prompt.fileAnswers.push_back({a, b});
    scope.prompt.folderAnswers.push_back(scope.dir.File("out"));
    bool runClosedByEnter = false;
    scope.prompt.onDialog = [&](CDialog& dlg) {
        if (WaitForListRun(dlg))
            return;
        if (auto* run = dynamic_cast<CConvertDialog*>(&dlg)) {
            Activate(dlg);
            ASSERT_TRUE(QTest::qWaitFor([&] { return run->IsRunFinished(); }, 60000));
            Key(Qt::Key_Return);
            runClosedByEnter = dlg.IsEnded();
            if (!runClosedByEnter)
                dlg.EndDialog(IDCANCEL);
        }
    };
    Activate(frame);
    CDlgBar& bar = *frame.m_wndDlgBar;

    Key(Qt::Key_F2);  // Add File, answered by the picker
    ASSERT_EQ(frame.GetListCtrl().GetItemCount(), 2);
    Activate(frame);
    ASSERT_EQ(QApplication::focusWidget(), &frame.GetListCtrl());

    Key(Qt::Key_Tab);  // the bit rate: 128 down to 64
    for (int i = 0; i < 4; ++i)
        Key(Qt::Key_Up);
    EXPECT_EQ(bar.GetBitrate(), 64);
    Key(Qt::Key_Tab);  // the type: wav first, then mp3
    Key(Qt::Key_Home);
    EXPECT_EQ(bar.GetTargetType(), TYPE_WAV);
    Key(Qt::Key_Down);
    EXPECT_EQ(bar.GetTargetType(), TYPE_MP3);
    Key(Qt::Key_Tab);  // the folder, then its button picks a new one
    EXPECT_EQ(QApplication::focusWidget(), bar.m_cbTargetDir);
    Key(Qt::Key_Tab);
    Key(Qt::Key_Space);
    EXPECT_EQ(bar.m_cbTargetDir->currentText().toStdString(), scope.dir.File("out"));

    Key(Qt::Key_F5);
    EXPECT_TRUE(runClosedByEnter);
    for (const char* name : {"out/a.mp3", "out/b.mp3"}) {
        const std::string target = scope.dir.File(name);
        ASSERT_TRUE(std::filesystem::exists(target)) << name;
        std::string rate;
        RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 " +
                       ShellQuote(target),
                   &rate);
        EXPECT_EQ(rate.substr(0, 5), "64000") << name;
    }
}

// Enter does what the default button does and Escape what Cancel does, with the focus
// where the dialog put it.
TEST(Keyboard, EnterAndEscapeInDialogs)
{
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CMainFrame& frame = fixture.Create();
    fixture.Pump();
    PREFERENCES pref;
    const struct {
        const char* name;
        std::function<CDialog*()> make;
        int enter;  // the result Enter gives
    } dialogs[] = {
        {"start-up chooser", [] { return new CAddFilesDlg; }, IDOK},  // the focused choice
        {"drive chooser", [] { return new CChooseCDDriveDlg; }, IDOK},
        {"group edit", [] { return new CGroupEditDlg; }, IDOK},
        {"ape options", [] { return new CApeEncConfigDlg; }, IDOK},
        {"mp3 options", [] { return new CMP3EncConfigDlg; }, IDOK},
        {"ogg options", [] { return new COggEncConfigDlg; }, IDOK},
        {"preferences", [&] { return new CPreferenceSheet("Preference", pref, &frame, 0); }, IDOK},
        {"rename rules", [] { return new CRenameDlg; }, IDOK},
        {"target exists", [] { return new CFileExistDlg; }, 0},  // Overwrite
    };
    for (const auto& d : dialogs) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            std::unique_ptr<CDialog> dlg(d.make());
            bool ended = false;
            prompt.onDialog = [&](CDialog& shown) {
                Activate(shown);
                Key(key);
                ended = shown.IsEnded();
                if (!ended)
                    shown.EndDialog(-5);
            };
            const int result = dlg->DoModal();
            EXPECT_TRUE(ended) << d.name << (key == Qt::Key_Return ? " Enter" : " Escape");
            EXPECT_EQ(result, key == Qt::Key_Return ? d.enter : IDCANCEL) << d.name;
        }
    }
    {
        CAddFilesDlg chooser;
        prompt.onDialog = [](CDialog& shown) {
            Activate(shown);
            Key(Qt::Key_Tab);
            Key(Qt::Key_Return);
        };
        EXPECT_EQ(chooser.DoModal(), IDOK);
        EXPECT_EQ(chooser.m_nChoice, 1);  // Search Directory had the focus
    }
}

// The Preference sheet opens with its tabs focused and the focus drawn; Tab goes on
// through the page to OK, Cancel and Apply; Space at the first stops works on them and
// leaves the sheet open; both pages keep one sheet size.
TEST(Keyboard, PreferenceSheetGoesFromItsTabsThroughThePageToItsButtons)
{
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CMainFrame& frame = fixture.Create();
    fixture.Pump();
    PREFERENCES pref;
    const std::string ok = std::to_string(IDOK), cancel = std::to_string(IDCANCEL);
    const std::string apply = std::to_string(ID_APPLY_NOW);
    auto id = [](int n) { return std::to_string(n); };
    const std::vector<std::string> general = {
        "tabs", id(IDC_PREF_SHOW_WELCOME), id(IDC_PREF_RELOAD_LIST), id(IDC_PREF_SAVE_LIST),
        id(IDC_PREF_ASK_CONVERT), id(IDC_PREF_ASK_REMOVE), id(IDC_PREF_ASK_GROUP_EDIT), id(IDC_PREF_ASK_BURN),
        id(IDC_PREF_FLASH_WINDOW), id(IDC_PREF_ASK_RENAME), ok, cancel};
    prompt.onDialog = [&](CDialog& shown) {
        Activate(shown);
        auto* tabs = shown.findChild<QTabBar*>();
        EXPECT_EQ(FocusName(), "tabs");
        QStyleOptionTab look;
        look.initFrom(tabs);  // what the style draws the current tab from
        EXPECT_TRUE(look.state & QStyle::State_HasFocus);
        EXPECT_TRUE(look.state & QStyle::State_KeyboardFocusChange) << "the focus is not drawn";
        EXPECT_EQ(TabRound(), general);  // Apply is off until something changes

        Key(Qt::Key_Space);  // on the tabs
        Key(Qt::Key_Tab);
        Key(Qt::Key_Space);  // on the first box
        ASSERT_FALSE(shown.IsEnded());
        EXPECT_TRUE(static_cast<QAbstractButton*>(shown.GetDlgItem(IDC_PREF_SHOW_WELCOME))->isChecked());
        Key(Qt::Key_Tab, Qt::ShiftModifier);
        std::vector<std::string> withApply = general;
        withApply.push_back(apply);
        EXPECT_EQ(TabRound(), withApply);

        Settle();
        const QSize size = shown.size();
        Key(Qt::Key_Right);  // the Convert page
        Settle();
        EXPECT_EQ(tabs->currentIndex(), 1);
        EXPECT_EQ(shown.size(), size);
        // Removing from the list is on while deleting is off, the bin box off; of the
        // two naming choices Tab stops at the chosen one.
        EXPECT_EQ(TabRound(), (std::vector<std::string>{"tabs", id(IDC_PREF_DELETE_SOURCE),
                                                        id(IDC_PREF_REMOVE_FROM_LIST), id(IDC_PREF_SOURCE_NAME),
                                                        ok, cancel, apply}));
        Key(Qt::Key_Left);
        Settle();
        EXPECT_EQ(shown.size(), size);
        Key(Qt::Key_Escape);
    };
    CPreferenceSheet sheet("Preference", pref, &frame, 0);
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(pref.ShowWelcome, 0);
}
