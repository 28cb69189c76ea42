// Pictures of every window in the English texts, kept in the build folder, and a check
// of how each is drawn: every text whole, every control inside the window and none over
// another. The same tests run again at QT_SCALE_FACTOR=1.5.
#include "app/frame/AboutDlg.h"
#include "app/list/AddFilesDlg.h"
#include "app/settings/ApeEncConfigDlg.h"
#include "app/list/ChildView.h"
#include "app/cd/ChooseCDDriveDlg.h"
#include "app/frame/DlgBar.h"
#include "app/playback/EnterTimeDlg.h"
#include "app/convert/FileExistDlg.h"
#include "app/tags/GroupEditDlg.h"
#include "app/frame/MenuStyle.h"
#include "app/settings/Mp3EncConfigDlg.h"
#include "app/settings/OggEncConfigDlg.h"
#include "app/cd/PopupMsgDlg.h"
#include "app/settings/PreferenceSheet.h"
#include "app/list/ReloadListDlg.h"
#include "app/tags/RenameDlg.h"
#include "app/Resource.h"
#include "app/Language.h"
#include "app/list/SearchDirectory.h"
#include "app/tags/TagEditDlg.h"
#include "app/update/UpdateDlg.h"
#include "app/framework/Framework.h"
#include "app/framework/Prompt.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ConvertTestSupport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <functional>
#include <memory>

namespace {

std::string Name(const QWidget* w, const QString& text = QString())
{
    std::string name = w->metaObject()->className();
    if (const int id = GetCtrlId(w))
        name += " " + std::to_string(id);
    if (!text.isEmpty())
        name += " \"" + text.toStdString() + "\"";
    return name;
}

// "" at scale 1, else "-x1.5" and the like: the pictures of both scales stay side by side.
QString ScaleSuffix()
{
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
    return scale.isEmpty() || scale == "1" ? QString() : "-x" + scale;
}

void SavePicture(QWidget& w, const QString& name)
{
    EXPECT_TRUE(w.grab().save(ScreenshotFolder() + "/" + name + ScaleSuffix() + ".png")) << name.toStdString();
}

// Room a control's text needs beyond the text itself, and what it has: 0 when it holds no
// text to fit. Cut texts are those whose need is larger than the room.
struct TEXT_ROOM {
    QString text;
    int needW = 0, hasW = 0, needH = 0, hasH = 0;
};

TEXT_ROOM TextRoom(const QWidget* w)
{
    TEXT_ROOM r;
    const QFontMetrics fm = w->fontMetrics();
    const QStyle* style = w->style();
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty())
            return r;
        r.text = label->text();
        const int margins = 2 * label->margin() + std::max(label->indent(), 0);
        if (label->wordWrap()) {
            // A wrapped text takes the lines it needs; they must all be there.
            r.needH = label->heightForWidth(label->width());
            r.hasH = label->height();
        } else {
            for (const QString& line : StripMnemonic(label->text()).split('\n'))
                r.needW = std::max(r.needW, fm.horizontalAdvance(line) + margins);
            r.hasW = label->contentsRect().width();
            r.needH = label->sizeHint().height();
            r.hasH = label->height();
        }
    } else if (auto* push = qobject_cast<const QPushButton*>(w)) {
        if (push->text().isEmpty())
            return r;
        // Its text, the margin the style keeps round it and the frame; not the style's
        // wish for a wider button.
        r.text = StripMnemonic(push->text());
        const int frame = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
        r.needW = fm.horizontalAdvance(r.text) + style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w) + frame;
        r.hasW = push->width();
        r.needH = fm.height() + frame;
        r.hasH = push->height();
    } else if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
        auto* box = static_cast<const QAbstractButton*>(w);
        if (box->text().isEmpty())
            return r;
        r.text = StripMnemonic(box->text());
        r.needW = box->sizeHint().width();
        r.hasW = box->width();
        r.needH = fm.height();
        r.hasH = box->height();
    } else if (auto* group = qobject_cast<const QGroupBox*>(w)) {
        if (group->title().isEmpty())
            return r;
        r.text = StripMnemonic(group->title());
        r.needW = fm.horizontalAdvance(r.text) + 2 * fm.averageCharWidth();
        r.hasW = group->width();
    } else if (auto* combo = qobject_cast<const QComboBox*>(w)) {
        // An edit field scrolls its text; a list shows its choice whole.
        if (combo->isEditable() || combo->currentText().isEmpty())
            return r;
        r.text = combo->currentText();
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        r.needW = style->sizeFromContents(QStyle::CT_ComboBox, &opt,
                                          QSize(fm.horizontalAdvance(r.text), fm.height()), combo).width();
        r.hasW = combo->width();
    }
    return r;
}

// Whether w is a page that scrolls inside its parent, where reaching past is how it works.
bool ScrollsInParent(const QWidget* w)
{
    const QWidget* parent = w->parentWidget();
    const QWidget* area = parent ? parent->parentWidget() : nullptr;
    auto* scroll = qobject_cast<const QAbstractScrollArea*>(area);
    return scroll && scroll->viewport() == parent;
}

// Everything in a window that would look broken: a text cut or elided, a control past
// the edge of what holds it, a visible control lying over a sibling, a bar that had to
// fold some of its items away.
std::vector<std::string> LookFaults(const QWidget* root)
{
    std::vector<std::string> faults;
    auto say = [&](const QWidget* w, const QString& text, const std::string& what) {
        faults.push_back(Name(w, text) + " " + what);
    };
    std::vector<const QWidget*> shown;
    for (const QWidget* w : root->findChildren<QWidget*>())
        if (!w->isWindow() && w->isVisibleTo(root))
            shown.push_back(w);
    for (const QWidget* w : shown) {
        const TEXT_ROOM r = TextRoom(w);
        if (r.needW > r.hasW)
            say(w, r.text, "needs " + std::to_string(r.needW) + " wide, has " + std::to_string(r.hasW));
        if (r.needH > r.hasH)
            say(w, r.text, "needs " + std::to_string(r.needH) + " high, has " + std::to_string(r.hasH));
        if (r.text.contains(QChar(0x2026)))
            say(w, r.text, "is elided");
        if (auto* tabs = qobject_cast<const QTabBar*>(w))
            for (int i = 0; i < tabs->count(); ++i) {
                const QString text = StripMnemonic(tabs->tabText(i));
                const int need = tabs->fontMetrics().horizontalAdvance(text) +
                                 tabs->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, tabs);
                if (tabs->tabRect(i).width() < need)
                    say(w, text, "tab is cut");
            }
        if (w->objectName() == "qt_toolbar_ext_button" || w->objectName() == "qt_menubar_ext_button")
            say(w, QString(), "folds items away");
        const QWidget* parent = w->parentWidget();
        if (!ScrollsInParent(w) && !parent->rect().contains(w->geometry()))
            say(w, QString(), "reaches past the edge of " + Name(parent));
    }
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const QWidget* a = shown[i];
            const QWidget* b = shown[j];
            if (a->parentWidget() != b->parentWidget() || !a->geometry().intersects(b->geometry()))
                continue;
            // A group box is drawn behind the controls it frames.
            auto frames = [](const QWidget* box, const QWidget* in) {
                return qobject_cast<const QGroupBox*>(box) && box->geometry().contains(in->geometry());
            };
            if (!frames(a, b) && !frames(b, a))
                say(a, QString(), "overlaps " + Name(b));
        }
    return faults;
}

// The least width a window manager needs to show a window's caption whole: the caption in
// a bold font of the window's size, and the room of an icon, three buttons and their
// padding, seven lines high (a common window manager's default theme cuts "MP3 Encoding
// Configuration" short at 284 pixels, shows it whole at 288).
int TitleNeeds(const QWidget* window)
{
    QFont font = window->font();
    font.setBold(true);
    const QFontMetrics fm(font);
    return fm.horizontalAdvance(window->windowTitle()) + 7 * fm.height();
}

// The room between a dialog's edges and its controls, when it is not kDialogMargin on
// every side: "left 10 top 8 right 11 bottom 36".
std::string UnevenMargins(const QWidget* dlg)
{
    QMargins m;
    if (const QLayout* box = dlg->layout()) {
        m = box->contentsMargins();
    } else {
        QRect bounds;
        for (const QWidget* w : dlg->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!w->isWindow() && w->isVisibleTo(dlg))
                bounds |= w->geometry();
        m = QMargins(bounds.left(), bounds.top(), dlg->width() - 1 - bounds.right(),
                     dlg->height() - 1 - bounds.bottom());
    }
    if (m == QMargins(kDialogMargin, kDialogMargin, kDialogMargin, kDialogMargin))
        return "";
    return "left " + std::to_string(m.left()) + " top " + std::to_string(m.top()) + " right " +
           std::to_string(m.right()) + " bottom " + std::to_string(m.bottom());
}

// A change of size climbs from a control to its window one level per pass of the loop.
void Settle()
{
    for (int pass = 0; pass < 8; ++pass)
        QApplication::processEvents();
}

// The checks and the picture of one window, and every page of its tabs.
void CheckWindow(QWidget& window, const QString& name)
{
    Settle();
    const std::string at = name.toStdString() + ScaleSuffix().toStdString();
    auto* tabs = window.findChild<QTabWidget*>();
    const int pages = tabs ? tabs->count() : 1;
    for (int page = 0; page < pages; ++page) {
        QString picture = name;
        if (tabs && page > 0) {
            tabs->setCurrentIndex(page);
            Settle();
            picture += "-" + QString::number(page + 1);
        }
        SavePicture(window, picture);
        EXPECT_EQ(LookFaults(&window), std::vector<std::string>{}) << at << " page " << page + 1;
    }
}

// A wait dialog that stays up until the test is done with it: its worker's word is held.
class CHeldPopupMsgDlg : public CPopupMsgDlg {
public:
    using CPopupMsgDlg::CPopupMsgDlg;
    bool OnPostedMessage(const MSG& msg, LRESULT& result) override
    {
        if (msg.message == WM_POPUPMSG_DONE)
            return true;
        return CPopupMsgDlg::OnPostedMessage(msg, result);
    }
};

// Runs the event loop until done() or about ten seconds have passed.
bool WaitUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 1000 && !done(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class Screenshot : public ::testing::Test {
protected:
    // Shows the window `show` opens, lets `ready` bring it to the state to look at, checks
    // it and ends it. margins: the room round its controls when it is not the shared one.
    void Check(const char* name, const std::function<void()>& show, const std::function<void(CDialog&)>& ready,
               const std::string& margins = "")
    {
        const auto shown = OnFirstDialog([&](CDialog& d) {
            if (ready)
                ready(d);
            fixture.Pump();
            CheckWindow(d, name);
            EXPECT_EQ(UnevenMargins(&d), margins) << name;
            EXPECT_GE(d.width(), TitleNeeds(&d)) << name << ": " << d.windowTitle().toStdString();
            // A dialog's frame offers no minimise or maximise.
            EXPECT_FALSE(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) << name;
            if (!d.IsEnded())
                d.EndDialog(IDCANCEL);
        });
        show();
        EXPECT_TRUE(*shown) << name;
        prompt.onDialog = nullptr;
    }

    // Hands the first dialog shown from now on to look; those it opens itself are left
    // alone. The flag says whether one was shown.
    std::shared_ptr<bool> OnFirstDialog(std::function<void(CDialog&)> look)
    {
        auto shown = std::make_shared<bool>(false);
        prompt.onDialog = [shown, look = std::move(look)](CDialog& d) {
            if (*shown)
                return;
            *shown = true;
            look(d);
        };
        return shown;
    }

    // The main window shown with one 30-second MP3 in its list.
    void ShowWithOneItem()
    {
        MUSIC_STRUCT rec;
        rec.nType = TYPE_MP3;
        rec.strPath = "/music/a.mp3";
        rec.format.llLengthMs = rec.format.llConvertMs = 30000;
        frame.GetListCtrl().AppendItem(rec);
        frame.show();
        fixture.Pump();
    }

    CScriptedPrompt prompt;
    CQtUiScope ui;
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    CTempDir dir;
};

// A small picture for the tag editor's wide form.
std::string MakePicture(const CTempDir& dir)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const std::string path = dir.File("cover.png");
    image.save(QString::fromStdString(path));
    return path;
}

}  // namespace

TEST_F(Screenshot, EveryDialogIsDrawnWhole)
{
    PREFERENCES pref = frame.m_pref;
    fixture.Pump();
    using Make = std::function<std::unique_ptr<CDialog>()>;
    auto modal = [](const Make& make) {
        return [make] {
            std::unique_ptr<CDialog> dlg = make();
            dlg->DoModal();
        };
    };
    auto tagEditor = [&](bool picture) {
        return modal([&, picture] {
            auto d = std::make_unique<CTagEditDlg>(&frame);
            d->m_nCount = 2;
            d->m_nIndex = 1;
            d->m_strPath = "/music/Some Artist - A Rather Long Title.mp3";
            // Longer than their fields: each shows its start.
            d->m_tag.strTitle = "A Rather Long Title, Followed by a Subtitle That Is Surprisingly Long";
            d->m_tag.strArtist = "Some Artist with the Orchestra and Choir of a Faraway Town Hall";
            d->m_tag.strGenre = "Rock";
            if (picture) {
                d->m_tag.strPicFile = MakePicture(dir);
                d->m_tag.nPicSize = static_cast<std::int32_t>(std::filesystem::file_size(d->m_tag.strPicFile));
                d->m_tag.bHasPic = true;
            }
            return d;
        });
    };
    auto range = [&](bool length) {
        return modal([&, length] {
            auto d = std::make_unique<CEnterTimeDlg>(&frame, &frame);
            d->m_llMaxMs = 200000;
            d->m_bLengthMode = length;
            return d;
        });
    };
    auto finishedRun = [&] {
        CTestConvertDialog d;
        // Two jobs whose sources are gone: the run ends with its log of them.
        for (const char* name : {"gone-1.wav", "gone-2.wav"}) {
            const MUSIC_STRUCT src = SourceRecord(dir.File(name), 1000);
            d.m_jobs.push_back(MakeJob(src, dir.File(std::string("out-") + name)));
        }
        d.Run(false);
    };
    auto untilRunEnds = [](CDialog& d) {
        EXPECT_TRUE(WaitUntil([&] { return static_cast<CConvertDialog&>(d).IsRunFinished(); }));
    };
    auto waitDialog = modal([] {
        auto d = std::make_unique<CHeldPopupMsgDlg>();
        d->m_nMode = 1;  // the lead-in pause of a burn, here with no drive at all
        return d;
    });
    auto updateOffer = modal([&] {
        auto d = std::make_unique<CUpdateDlg>(&frame, DefaultUpdateSettings());
        d->m_strNewVersion = "6.6";
        return d;
    });
    auto listRunLog = [&] { frame.RunReloadList(RELOAD_DROPPED, {dir.File("missing.mp3")}); };
    auto untilListLogShows = [](CDialog& d) { EXPECT_FALSE(WaitForListRun(d)); };

    const struct {
        const char* name;
        std::function<void()> show;
        std::function<void(CDialog&)> ready;
        const char* margins = "";
    } windows[] = {
        {"tag-edit", tagEditor(false), {}},
        {"tag-edit-picture", tagEditor(true), {}},
        {"group-edit", modal([&] {
             auto d = std::make_unique<CGroupEditDlg>(&frame);
             d->m_strLabel = "Album:";
             d->m_arrChoices = {"First Album", "Second Album"};
             return d;
         }), {}},
        {"range-start", range(false), {}},
        {"range-length", range(true), {}},
        {"rename", modal([&] { return std::make_unique<CRenameDlg>(&frame); }), {}},
        {"preferences", modal([&] { return std::make_unique<CPreferenceSheet>("Preference", pref, &frame, 0); }), {}},
        {"mp3-encoding", modal([&] { return std::make_unique<CMP3EncConfigDlg>(&frame); }), {}},
        {"ogg-encoding", modal([&] { return std::make_unique<COggEncConfigDlg>(&frame); }), {}},
        {"ape-encoding", modal([&] { return std::make_unique<CApeEncConfigDlg>(&frame); }), {}},
        {"cd-drive", modal([&] { return std::make_unique<CChooseCDDriveDlg>(&frame); }), {}},
        {"wait", waitDialog, {}},
        {"update-offer", updateOffer, {}},
        {"about", modal([&] { return std::make_unique<CAboutDlg>(&frame); }), {}},
        // The log of a finished run stands at its own place above the button.
        {"run-finished", finishedRun, untilRunEnds, "left 28 top 5 right 28 bottom 11"},
        {"file-exists", modal([&] {
             auto d = std::make_unique<CFileExistDlg>(&frame);
             d->m_strText = "The file exists:\r\n/music/converted/Some Artist - A Rather Long Title.mp3";
             return d;
         }), {}},
        {"list-run-log", listRunLog, untilListLogShows},
        {"add-files", modal([&] { return std::make_unique<CAddFilesDlg>(&frame); }), {}},
        {"search-dir", modal([&] {
             auto d = std::make_unique<CSearchDirectory>(&frame);
             d->m_pList = &frame.GetListCtrl();
             return d;
         }), {}},
    };
    for (const auto& w : windows)
        Check(w.name, w.show, w.ready, w.margins);
}

// The dialogs whose sizes are given open at them, their controls within the shared
// margin; at a larger scale they may grow for their texts, never shrink.
TEST_F(Screenshot, DialogsOpenAtTheirGivenSizes)
{
    auto tagEditor = [&](bool picture) {
        auto d = std::make_unique<CTagEditDlg>(&frame);
        d->m_nCount = d->m_nIndex = 1;
        d->m_strPath = "/music/a.mp3";
        if (picture) {
            d->m_tag.strPicFile = MakePicture(dir);
            d->m_tag.nPicSize = static_cast<std::int32_t>(std::filesystem::file_size(d->m_tag.strPicFile));
            d->m_tag.bHasPic = true;
        }
        return d;
    };
    const struct {
        const char* name;
        std::function<std::unique_ptr<CDialog>()> make;
        QSize size;
    } dialogs[] = {
        {"file-exists", [&] { return std::make_unique<CFileExistDlg>(&frame); }, DluToPixels(0, 0, 305, 86).size()},
        {"group-edit", [&] { return std::make_unique<CGroupEditDlg>(&frame); }, DluToPixels(0, 0, 239, 61).size()},
        {"rename", [&] { return std::make_unique<CRenameDlg>(&frame); }, DluToPixels(0, 0, 250, 177).size()},
        {"tag-edit", [&] { return tagEditor(false); }, QSize(419, 244)},
        {"tag-edit-picture", [&] { return tagEditor(true); }, QSize(611, 244)},
    };
    const bool scaled = !ScaleSuffix().isEmpty();
    for (const auto& c : dialogs) {
        SCOPED_TRACE(c.name);
        const auto shown = OnFirstDialog([&](CDialog& d) {
            Settle();
            if (scaled) {
                EXPECT_GE(d.width(), c.size.width());
                EXPECT_GE(d.height(), c.size.height());
            } else {
                EXPECT_EQ(d.size(), c.size);
            }
            EXPECT_EQ(UnevenMargins(&d), "");
            d.EndDialog(IDCANCEL);
        });
        std::unique_ptr<CDialog> dlg = c.make();
        dlg->DoModal();
        EXPECT_TRUE(*shown);
    }
    prompt.onDialog = nullptr;
}

// The main window with an item in its list and a playback under way, at its first size
// and at its smallest; an empty status pane is not there at all.
TEST_F(Screenshot, MainWindowIsDrawnWhole)
{
    ShowWithOneItem();
    CheckWindow(frame, "main-window");

    QStatusBar* bar = frame.statusBar();
    auto shownPanes = [&] {
        std::vector<UINT> ids;
        for (UINT id : {ID_INDICATOR_PLAY, ID_INDICATOR_TIME, ID_INDICATOR_SUMMARY})
            if (QWidget* pane = FindCtrl(bar, static_cast<int>(id)); pane && pane->isVisibleTo(bar))
                ids.push_back(id);
        return ids;
    };
    EXPECT_EQ(shownPanes(), std::vector<UINT>{ID_INDICATOR_SUMMARY});
    for (QLabel* label : bar->findChildren<QLabel*>())
        if (label->isVisibleTo(bar)) {
            EXPECT_FALSE(label->text().isEmpty()) << Name(label);
        }
    frame.SetPaneText(ID_INDICATOR_PLAY, "Playing a.mp3");
    frame.SetPaneText(ID_INDICATOR_TIME, " 00 : 00 : 12 ");
    fixture.Pump();
    EXPECT_EQ(shownPanes(), (std::vector<UINT>{ID_INDICATOR_PLAY, ID_INDICATOR_TIME, ID_INDICATOR_SUMMARY}));
    CheckWindow(frame, "main-window-playing");
    frame.SetPaneText(ID_INDICATOR_PLAY, "");
    frame.SetPaneText(ID_INDICATOR_TIME, "");
    EXPECT_EQ(shownPanes(), std::vector<UINT>{ID_INDICATOR_SUMMARY});

    frame.resize(frame.minimumSize());
    fixture.Pump();
    CheckWindow(frame, "main-window-smallest");
}

// The list's titles and a time whole; the target bar's folder entry takes the room left.
TEST_F(Screenshot, ListHeadersAndTargetBarFit)
{
    ShowWithOneItem();
    SavePicture(frame, "main-window-list");

    CFileListCtrl& list = frame.GetListCtrl();
    QHeaderView* header = list.horizontalHeader();
    const int time = list.fontMetrics().horizontalAdvance("00:00:30.000");
    for (int c = 0; c < LIST_COLUMN_COUNT; ++c) {
        const std::string title = list.GetColumnTitle(c);
        const int needed = header->fontMetrics().horizontalAdvance(QString::fromStdString(title)) + 8;
        EXPECT_GE(header->sectionSize(c), needed) << title;
        if (c >= 3 && c <= 5) {
            EXPECT_GE(header->sectionSize(c), time + 8) << title;
        }
    }

    CDlgBar* bar = frame.m_wndDlgBar;
    for (QComboBox* combo : {bar->m_cbBitrate, bar->m_cbTargetType})
        EXPECT_GE(combo->width(), combo->sizeHint().width());
    EXPECT_EQ(LookFaults(bar), std::vector<std::string>{});
    // At the smallest window the folder entry still shows something.
    frame.resize(frame.minimumWidth(), frame.height());
    fixture.Pump();
    SavePicture(frame, "main-window-narrow");
    EXPECT_GE(bar->m_cbTargetDir->width(), 100);
}

// Every item of every drop-down menu: its text and its shortcut fit between the drawn margins.
TEST_F(Screenshot, MenusShowTheirTextsWhole)
{
    frame.show();
    fixture.Pump();
    const QFontMetrics fm(CMenuStyle::MenuFont());
    std::vector<QMenu*> menus;
    for (QAction* a : frame.menuBar()->actions())
        if (a->menu())
            menus.push_back(a->menu());
    for (size_t i = 0; i < menus.size(); ++i) {
        QMenu* menu = menus[i];
        menu->popup(frame.mapToGlobal(QPoint(0, frame.menuBar()->height())));
        fixture.Pump();
        SavePicture(*menu, "menu-" + QString::number(i));
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            if (a->menu())
                menus.push_back(a->menu());
            const QString text = a->text();
            const int tab = text.indexOf('\t');
            int needed = 27 + 8 + fm.horizontalAdvance(StripMnemonic(text.left(tab < 0 ? text.size() : tab)));
            if (tab > 0)
                needed += fm.horizontalAdvance("  ") + fm.horizontalAdvance(text.mid(tab + 1));
            EXPECT_GE(menu->actionGeometry(a).width(), needed) << text.toStdString();
        }
        menu->hide();
    }
}

namespace {

// A language whose every text is three times the English one.
void WriteLongerLanguage(const std::string& path)
{
    std::ifstream in(SourceDir() + "/res/lan/English.ini");
    std::ofstream out(path);
    std::string line, section;
    const std::regex conversion("%[-0-9.]*[a-zA-Z%]");
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[')
            section = line;
        const std::size_t eq = line.find('=');
        if (line.rfind("Id=", 0) == 0) {
            line = "Id=1034";
        } else if (line.rfind("Name=", 0) == 0) {
            line = "Name=Longer";
        } else if (eq != std::string::npos && section != "[Lan]") {
            std::string more = std::regex_replace(line.substr(eq + 1), conversion, "");
            more.erase(std::remove(more.begin(), more.end(), '&'), more.end());
            if (!more.empty() && more.find('\\') == std::string::npos)
                line += " " + more + " " + more;
        }
        out << line << "\n";
    }
}

}  // namespace

// Texts that widen a dialog: what spanned it still spans it, what stood at its right edge
// stands at the new one, and its caption still fits.
TEST_F(Screenshot, ControlsFollowADialogWidenedForLongerTexts)
{
    CTempDir lan;
    std::filesystem::copy_file(SourceDir() + "/res/lan/English.ini", lan.File("English.ini"));
    WriteLongerLanguage(lan.File("Longer.ini"));
    SetLanguageFolder(lan.Path());
    LoadLanguageFiles();
    ASSERT_TRUE(SelectLanguageById(1034));
    CGate gate;
    auto runDialog = [&] {
        CTestConvertDialog d;
        // A job that waits at the gate: the progress area stays up.
        FAKE_SOURCE waits;
        waits.gate = &gate;
        auto events = std::make_shared<CEventLog>();
        d.makeReader = [&](const MUSIC_STRUCT& src) { return new CFakeReader(src, waits, events); };
        d.makeWriter = [&](const MUSIC_STRUCT& dst) {
            return new CFakeWriter(dst, std::make_shared<WRITER_RECORD>(), events);
        };
        d.m_jobs.push_back(MakeJob(SourceRecord(dir.File("a.wav"), 1000), dir.File("out.wav")));
        d.Run(false);
    };
    auto range = [&] {
        CEnterTimeDlg d(&frame, &frame);
        d.m_llMaxMs = 200000;
        d.DoModal();
    };
    const struct {
        const char* name;
        std::function<void()> show;
        std::vector<int> atRightEdge;
        std::vector<std::pair<int, int>> besides;  // a control, and the one it stands beside
    } dialogs[] = {
        {"run-longer", runDialog, {IDC_CVT_FROM, IDC_CVT_TO, IDC_CVT_PERCENT, IDC_CVT_FILE_TIME, IDC_CVT_TOTAL_TIME},
         {{IDC_CVT_PROGRESS, IDC_CVT_PERCENT}}},
        {"range-longer", range, {IDC_TIME_SLIDER, IDC_TIME_PLAY_END, IDCANCEL}, {{IDOK, IDCANCEL}}},
    };
    for (const auto& c : dialogs) {
        SCOPED_TRACE(c.name);
        const auto shown = OnFirstDialog([&](CDialog& d) {
            auto* run = dynamic_cast<CConvertDialog*>(&d);
            if (run) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return run->m_pReader != nullptr; }, 60000));
            }
            Settle();
            CheckWindow(d, c.name);
            EXPECT_EQ(UnevenMargins(&d), "");
            EXPECT_GE(d.width(), TitleNeeds(&d));
            for (int id : c.atRightEdge)
                EXPECT_EQ(d.GetDlgItem(id)->geometry().right(), d.width() - 1 - kDialogMargin) << Name(d.GetDlgItem(id));
            for (auto [id, next] : c.besides) {
                const int gap = d.GetDlgItem(next)->x() - d.GetDlgItem(id)->geometry().right();
                EXPECT_GT(gap, 0);
                EXPECT_LE(gap, kDialogMargin) << Name(d.GetDlgItem(id));
            }
            if (run) {
                gate.Open();
                EXPECT_TRUE(QTest::qWaitFor([&] { return run->IsRunFinished(); }, 60000));
                // The finished run's log keeps its margins in the wider window.
                Settle();
                SavePicture(d, "run-longer-finished");
                EXPECT_EQ(UnevenMargins(&d), "left 28 top 5 right 28 bottom 11");
            }
            d.EndDialog(IDCANCEL);
        });
        c.show();
        EXPECT_TRUE(*shown);
    }
    prompt.onDialog = nullptr;
}

// Message boxes size themselves to their text; a short one is still as wide as its caption.
TEST_F(Screenshot, MessageBoxesAreAsWideAsTheirCaptions)
{
    const struct {
        const char* text;
        const char* caption;
        UINT type;
    } boxes[] = {
        {"Search completed.", APP_TITLE, MB_ICONINFORMATION},
        {"Burning completed.", "Converter", MB_OK},
        {"Do you want to stop converting?", "Converter", MB_YESNO | MB_ICONQUESTION},
    };
    int n = 0;
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.text);
        std::unique_ptr<QMessageBox> box = MakeMessageBox(&frame, b.text, b.caption, b.type);
        box->show();
        Settle();
        CheckWindow(*box, "message-box-" + QString::number(++n));
        EXPECT_GE(box->width(), TitleNeeds(box.get()));
        box->hide();
    }
}
