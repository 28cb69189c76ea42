/*
 * Checks how the main window picks a CD drive when the simulator offers none, one or two. Each
 * table row builds its own simulated drives, window and prompt, then calls ChooseCDDrive. The
 * prompt's handler plays the user inside the chooser, and the result, the device text, the number
 * of choosers and the message boxes are compared afterwards.
 */
#include "app/ChooseCDDriveDlg.h"
#include "app/MainFrame.h"
#include "platform/scsi/SimulatedDisc.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/CdTestSupport.h"

#include <QComboBox>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>

TEST(CdCommands, ChooserIsSkippedWithOneDriveAndReportsNone)
{
    const struct {
        std::vector<const char*> drives;
        int pick;  // line chosen in the chooser, -1 for Cancel, -2 when none may be shown
        bool result;
        const char* device;
        const char* caption;
    } cases[] = {
        {{}, -2, false, "", nullptr},
        {{"sr0"}, -2, true, "/dev/sr0", nullptr},
        {{"sr0", "sr1"}, 1, true, "/dev/sr1", "Burn CD ..."},
        {{"sr0", "sr1"}, -1, false, "", "Burn CD ..."},
    };
    for (const auto& c : cases) {
        // Declared first, so the simulated drives are there before the window is made and are
        // removed only after it is gone.
        CSimulatorScope sim;
        for (const char* d : c.drives)
            ASSERT_TRUE(MakeSimulatedDrive(sim.Path(), d, std::string(d) == "sr1" ? SimDiscKind::DataDisc : SimDiscKind::BlankCdr));
        CFrameFixture fixture;
        CScriptedPrompt prompt;
        CQtUiScope ui;
        int shown = 0;
        prompt.onDialog = [&](CDialog& dlg) {
            // Other dialogs also reach this handler; they are dealt with before the counter, so
            // only choosers are counted.
            if (!dynamic_cast<CChooseCDDriveDlg*>(&dlg)) {
                WaitForListRun(dlg);  // the list saved on closing
                return;
            }
            ++shown;
            EXPECT_EQ(dlg.windowTitle().toStdString(), c.caption);
            EXPECT_EQ(dlg.GetDlgItemText(IDC_CD_DRIVE_LABEL), "Choose CD Drive");
            auto* combo = static_cast<QComboBox*>(dlg.GetDlgItem(IDC_CD_DRIVE_COMBO));
            ASSERT_EQ(combo->count(), 2);
            EXPECT_EQ(combo->itemText(0).toStdString(), "/dev/sr0:[:TUNEMILL SIMULATED CDRW]");
            EXPECT_EQ(combo->itemText(1).toStdString(), "/dev/sr1:[TUNEMILL:TUNEMILL SIMULATED CDRW]");
            // Escape stands for Cancel; a pick of 1 selects the second line and must give
            // /dev/sr1.
            if (c.pick < 0) {
                QTest::keyClick(&dlg, Qt::Key_Escape);
                return;
            }
            combo->setCurrentIndex(c.pick);
            QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
        };
        CMainFrame& frame = fixture.Create();
        // Starts with a value no row expects, so the rows expecting "" prove that the text is
        // cleared on failure too.
        std::string device = "x";
        EXPECT_EQ(frame.ChooseCDDrive(device, 1), c.result);
        EXPECT_EQ(device, c.device);
        EXPECT_EQ(shown, c.pick == -2 ? 0 : 1);
        std::vector<std::string> texts;
        for (const auto& box : prompt.boxes)
            texts.push_back(box.text);
        // Comparing the whole list also catches extra boxes: no drive gives exactly one message,
        // while a cancelled chooser gives none.
        EXPECT_EQ(texts, c.drives.empty() ? std::vector<std::string>{"No CD drive was found in this computer."}
                                          : std::vector<std::string>{});
    }
}
