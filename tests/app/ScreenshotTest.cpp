// Pictures of the dialogs and menus in the English texts, kept in the build folder, and
// a check that every visible text fits its control: nothing cut at the right.
#include "app/AboutDlg.h"
#include "app/AddFilesDlg.h"
#include "app/ApeEncConfigDlg.h"
#include "app/ChildView.h"
#include "app/ChooseCDDriveDlg.h"
#include "app/DlgBar.h"
#include "app/EnterTimeDlg.h"
#include "app/FileExistDlg.h"
#include "app/GroupEditDlg.h"
#include "app/MenuStyle.h"
#include "app/Mp3EncConfigDlg.h"
#include "app/OggEncConfigDlg.h"
#include "app/PreferenceSheet.h"
#include "app/RenameDlg.h"
#include "app/TagEditDlg.h"
#include "app/framework/Framework.h"
#include "tests/app/AppTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

std::string Name(const QWidget* w, const QString& text)
{
    return std::string(w->metaObject()->className()) + " \"" + text.toStdString() + "\"";
}

// Each visible label, button, check box and radio button whose text is wider than the
// room the control gives it.
std::vector<std::string> CutTexts(const QWidget* root)
{
    std::vector<std::string> cut;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root))
            continue;
        QString text;
        int room = 0, needed = 0;
        if (auto* label = qobject_cast<const QLabel*>(w)) {
            if (label->wordWrap() || label->text().isEmpty() || label->textFormat() == Qt::RichText)
                continue;
            text = StripMnemonic(label->text());
            for (const QString& line : text.split('\n'))
                needed = std::max(needed, label->fontMetrics().horizontalAdvance(line));
            room = label->contentsRect().width() - 2 * label->margin();
        } else if (auto* push = qobject_cast<const QPushButton*>(w)) {
            if (push->text().isEmpty())
                continue;
            text = StripMnemonic(push->text());
            needed = push->fontMetrics().horizontalAdvance(text) + 6;  // the frame on both sides
            room = push->width();
        } else if (auto* box = qobject_cast<const QAbstractButton*>(w);
                   box && (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w))) {
            if (box->text().isEmpty())
                continue;
            text = StripMnemonic(box->text());
            needed = box->sizeHint().width();
            room = box->width();
        } else {
            continue;
        }
        if (needed > room)
            cut.push_back(Name(w, text) + " needs " + std::to_string(needed) + ", has " + std::to_string(room));
    }
    return cut;
}

class Screenshot : public ::testing::Test {
protected:
    // Runs the dialog modally, takes its picture and its cut texts, and closes it.
    void Check(const char* file, CDialog& dlg, const std::function<int()>& run)
    {
        bool shown = false;
        prompt.onDialog = [&](CDialog& d) {
            if (&d != &dlg)
                return;
            shown = true;
            fixture.Pump();
            EXPECT_TRUE(d.grab().save(ScreenshotFolder() + "/" + file));
            EXPECT_EQ(CutTexts(&d), std::vector<std::string>{}) << file;
            // A dialog's frame offers no minimise or maximise.
            EXPECT_FALSE(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) << file;
            d.EndDialog(IDCANCEL);
        };
        run();
        EXPECT_TRUE(shown) << file;
        prompt.onDialog = nullptr;
    }

    CScriptedPrompt prompt;
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
};

}  // namespace

TEST_F(Screenshot, DialogsShowTheirTextsWhole)
{
    PREFERENCES pref = frame.m_pref;
    const std::pair<const char*, std::function<std::unique_ptr<CDialog>()>> dialogs[] = {
        {"file-exists.png",
         [&] {
             auto d = std::make_unique<CFileExistDlg>(&frame);
             d->m_strText = "The file exists:\r\n/music/a.mp3";
             return d;
         }},
        {"range-start.png",
         [&] {
             auto d = std::make_unique<CEnterTimeDlg>(&frame, &frame);
             d->m_llMaxMs = 200000;
             return d;
         }},
        {"range-length.png",
         [&] {
             auto d = std::make_unique<CEnterTimeDlg>(&frame, &frame);
             d->m_llMaxMs = 200000;
             d->m_bLengthMode = true;
             return d;
         }},
        {"tag-edit.png",
         [&] {
             auto d = std::make_unique<CTagEditDlg>(&frame);
             d->m_nCount = 2;
             d->m_nIndex = 1;
             d->m_strPath = "/music/a.mp3";
             return d;
         }},
        {"rename.png", [&] { return std::make_unique<CRenameDlg>(&frame); }},
        {"group-edit.png", [&] { return std::make_unique<CGroupEditDlg>(&frame); }},
        {"mp3-encoding.png", [&] { return std::make_unique<CMP3EncConfigDlg>(&frame); }},
        {"ogg-encoding.png", [&] { return std::make_unique<COggEncConfigDlg>(&frame); }},
        {"ape-encoding.png", [&] { return std::make_unique<CApeEncConfigDlg>(&frame); }},
        {"add-files.png", [&] { return std::make_unique<CAddFilesDlg>(&frame); }},
        {"about.png", [&] { return std::make_unique<CAboutDlg>(&frame); }},
        {"cd-drive.png", [&] { return std::make_unique<CChooseCDDriveDlg>(&frame); }},
        {"preferences.png", [&] { return std::make_unique<CPreferenceSheet>("Preference", pref, &frame, 0); }},
    };
    for (const auto& [file, make] : dialogs) {
        std::unique_ptr<CDialog> dlg = make();
        Check(file, *dlg, [&] { return dlg->DoModal(); });
    }
}

// The list's titles and a time whole; the target bar's folder entry takes the room left.
TEST_F(Screenshot, ListHeadersAndTargetBarFit)
{
    MUSIC_STRUCT rec;
    rec.nType = TYPE_MP3;
    rec.strPath = "/music/a.mp3";
    rec.format.llLengthMs = rec.format.llConvertMs = 30000;
    frame.GetListCtrl().AppendItem(rec);
    frame.show();
    fixture.Pump();
    EXPECT_TRUE(frame.grab().save(ScreenshotFolder() + "/main-window-list.png"));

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
    EXPECT_EQ(CutTexts(bar), std::vector<std::string>{});
    // At the smallest window the folder entry still shows something.
    frame.resize(frame.minimumWidth(), frame.height());
    fixture.Pump();
    EXPECT_TRUE(frame.grab().save(ScreenshotFolder() + "/main-window-narrow.png"));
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
        EXPECT_TRUE(menu->grab().save(ScreenshotFolder() + "/menu-" + QString::number(i) + ".png"));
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
