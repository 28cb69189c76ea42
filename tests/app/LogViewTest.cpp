// The logs a run fills while they are hidden and shows at its end: they open at their
// first line with a scroll bar that knows where the view is, and the scroll bar and the
// keyboard move them.
#include "app/Resource.h"
#include "app/convert/ConvertDialog.h"
#include "app/frame/MainFrame.h"
#include "app/list/ReloadListDlg.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ConvertTestSupport.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Where the text at the top of the view starts: 0 at the first line.
int TopPosition(const QPlainTextEdit* log) { return log->cursorForPosition(QPoint(1, 1)).position(); }
bool LastLineShows(const QPlainTextEdit* log)
{
    const QTextCursor bottom = log->cursorForPosition(QPoint(1, log->viewport()->height() - 4));
    return bottom.blockNumber() >= log->document()->blockCount() - 2;  // the last may be the empty one
}

void CheckShownLog(QPlainTextEdit* log)
{
    for (int pass = 0; pass < 8; ++pass)
        QApplication::processEvents();
    ASSERT_TRUE(log->isVisible());
    QScrollBar* bar = log->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "more lines than the log shows";
    EXPECT_EQ(TopPosition(log), 0);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(LastLineShows(log));

    // The scroll bar's arrow moves the view a line down.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(bar->value(), 1);
    EXPECT_GT(TopPosition(log), 0);

    log->setFocus();
    QTest::keyClick(log, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(LastLineShows(log));
    EXPECT_GE(bar->value(), bar->maximum() - 1);
    QTest::keyClick(log, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(TopPosition(log), 0);
    QTest::keyClick(log, Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 1);
    const int down = bar->value();
    QTest::keyClick(log, Qt::Key_PageUp);
    EXPECT_LT(bar->value(), down);
}

}  // namespace

TEST(LogView, TheRunsLogOpensAtItsFirstLineAndScrolls)
{
    CConvertScope scope;
    CTestConvertDialog dlg;
    // Sources that are gone: each job leaves a line in the log.
    for (int i = 1; i <= 30; ++i) {
        const MUSIC_STRUCT src = SourceRecord(scope.dir.File("gone-" + std::to_string(i) + ".wav"), 1000);
        dlg.m_jobs.push_back(MakeJob(src, scope.dir.File("out-" + std::to_string(i) + ".wav")));
    }
    RunConvertDialog(dlg, false, {}, [&](CConvertDialog& d) {
        auto* log = static_cast<QPlainTextEdit*>(d.GetDlgItem(IDC_CVT_LOG));
        EXPECT_EQ(log->document()->firstBlock().text().toStdString(),
                  "The file does not exist. - " + scope.dir.File("gone-1.wav"));
        CheckShownLog(log);
    });
}

TEST(LogView, TheListRunsLogOpensAtItsFirstLineAndScrolls)
{
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    fixture.Pump();
    CTempDir dir;
    std::vector<std::string> missing;
    for (int i = 1; i <= 30; ++i)
        missing.push_back(dir.File("missing-" + std::to_string(i) + ".mp3"));
    bool shown = false;
    prompt.onDialog = [&](CDialog& d) {
        if (shown)
            return;
        shown = true;
        EXPECT_FALSE(WaitForListRun(d));
        CheckShownLog(static_cast<QPlainTextEdit*>(d.GetDlgItem(IDC_RELOAD_LOG)));
        d.EndDialog(IDCANCEL);
    };
    frame.RunReloadList(RELOAD_DROPPED, missing);
    EXPECT_TRUE(shown);
}
