/*
 * Drives the file-exists dialog through each way of answering it and checks the number left in
 * m_nChoice. Every case gets a fresh dialog; the hook in the scope's prompt checks the texts while
 * the dialog is up and then performs the case's action, so the checks after DoModal see a finished
 * answer.
 */
#include "app/convert/FileExistDlg.h"
#include "tests/app/ConvertTestSupport.h"

#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

TEST(FileExistDlg, ShowsTheFilesAndRecordsEachAnswer)
{
    CConvertScope scope;
    struct {
        const char* what;
        std::function<void(CDialog&)> act;
        int choice;
    } cases[] = {
        {"overwrite", [](CDialog& d) { static_cast<QPushButton*>(d.GetDlgItem(IDC_EXIST_OVERWRITE))->click(); }, 1},
        {"overwrite all", [](CDialog& d) { static_cast<QPushButton*>(d.GetDlgItem(IDC_EXIST_OVERWRITE_ALL))->click(); }, 2},
        {"skip", [](CDialog& d) { static_cast<QPushButton*>(d.GetDlgItem(IDC_EXIST_SKIP))->click(); }, 3},
        {"skip all", [](CDialog& d) { static_cast<QPushButton*>(d.GetDlgItem(IDC_EXIST_SKIP_ALL))->click(); }, 4},
        {"change name", [](CDialog& d) { static_cast<QPushButton*>(d.GetDlgItem(IDC_EXIST_CHANGE_NAME))->click(); }, 5},
        {"cancel", [](CDialog& d) { static_cast<QPushButton*>(d.GetDlgItem(IDC_EXIST_CANCEL))->click(); }, 0},
        {"escape", [](CDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0},
        {"close box", [](CDialog& d) { d.close(); }, 0},
        {"enter at once", [](CDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFileExistDlg dlg;
        // The lines go in separated by CRLF, and the hook expects them back from the control with
        // a bare LF.
        dlg.m_strText = "Song Name: a\r\nSource Path: /m/a.wav\r\nDestination Path: /m/a.mp3";
        bool shown = false;
        // Must be set before DoModal. The action comes last in it because it ends the dialog whose
        // texts are being checked.
        scope.prompt.onDialog = [&](CDialog& d) {
            shown = true;
            EXPECT_EQ(d.GetDlgItemText(IDC_EXIST_TEXT), "Song Name: a\nSource Path: /m/a.wav\nDestination Path: /m/a.mp3");
            EXPECT_EQ(d.windowTitle().toStdString(), "File Exists...");
            EXPECT_EQ(d.GetDlgItemText(IDC_EXIST_OVERWRITE_ALL), "O&verwrite All");
            EXPECT_EQ(d.GetDlgItemText(IDC_EXIST_CANCEL), "C&ancel");
            c.act(d);
        };
        dlg.DoModal();
        // Without this, a hook that never ran would skip its text checks unnoticed.
        EXPECT_TRUE(shown);
        EXPECT_EQ(dlg.m_nChoice, c.choice);
        EXPECT_FALSE(dlg.isVisible());
    }
}
