#include "app/frame/AboutDlg.h"
#include "app/CommandLine.h"
#include "app/frame/MainFrame.h"
#include "app/frame/TunemillConverterApp.h"
#include "app/framework/Framework.h"
#include "tests/app/ConvertTestSupport.h"

#include <QAbstractButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

TEST(App, AVerbRunEndsTheLoopAndSavesNothing)
{
    CFrameFixture scope;  // private data folder and language files
    CScriptedPrompt prompt;
    CloseListLogs(prompt);  // the missing file is logged
    {
        CTunemillConverterApp app;
        ASSERT_TRUE(app.InitInstance("convert|/nowhere/a.mp3|"));
        EXPECT_TRUE(app.GetMainFrame()->isMinimized());
        EXPECT_EQ(app.Run(), 1);  // the post-create step ends the loop; the missing file fails it
        EXPECT_EQ(app.GetMainFrame(), nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(scope.IniPath()));
}

// A convert verb tells its caller whether every file was made.
TEST(App, AConvertVerbExitsNonZeroWhenAJobFailed)
{
    struct {
        const char* folder;  // the saved target folder, under the test folder
        int exitCode;
    } cases[] = {{"out", 0}, {"a.wav/out", 1}};
    for (const auto& c : cases) {
        CFrameFixture scope;
        CTempDir dir;
        MakeWav(dir.File("a.wav"), 300);
        std::filesystem::create_directories(std::filesystem::path(scope.IniPath()).parent_path());
        WriteFileBytes(scope.IniPath(), "[DlgBar]\nTargetType=0\nTargetPathListCount=1\nTargetPathList0=" +
                                            dir.File(c.folder) + "\nTargetPathListSelect=1\n");
        CScriptedPrompt prompt;
        prompt.onDialog = [](CDialog& dlg) {
            if (auto* run = dynamic_cast<CConvertDialog*>(&dlg))
                CloseRunWhenFinished(*run);  // a run that logged something waits for its button
        };
        CTunemillConverterApp app;
        ASSERT_TRUE(app.InitInstance("convert|" + dir.File("a.wav") + "|"));
        EXPECT_EQ(app.Run(), c.exitCode) << c.folder;
        EXPECT_EQ(std::filesystem::exists(dir.File("out/a.wav")), c.exitCode == 0);
    }
}

TEST(App, AboutBoxNamesTheProgramVersionAndFormats)
{
    CFrameFixture scope;
    CScriptedPrompt prompt;
    CTunemillConverterApp app;
    ASSERT_TRUE(app.InitInstance(""));
    bool shown = false;
    prompt.onDialog = [&](CDialog& dlg) {
        if (!dynamic_cast<CAboutDlg*>(&dlg))
            return;  // the saved list is loaded while the box opens
        shown = true;
        EXPECT_EQ(dlg.GetDlgItemText(IDC_ABOUT_NAME), "Tunemill MP3 WMA Converter");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_ABOUT_VERSION), "Version 6.5");
        std::string formats = dlg.GetDlgItemText(IDC_ABOUT_FORMATS);
        EXPECT_EQ(formats.rfind("Supported format: wav mp3 wma cda ", 0), 0u) << formats;
        EXPECT_NE(formats.find(" amr rmvb "), std::string::npos);
        EXPECT_EQ(dlg.windowTitle().toStdString(), "About Tunemill Converter");
        QTest::keyClick(&dlg, Qt::Key_Escape);
    };
    EXPECT_TRUE(app.GetMainFrame()->Commands().Execute(ID_APP_ABOUT));
    EXPECT_TRUE(shown);
    app.ExitInstance();
}

// The box has no buttons: Escape and the caption's close button close it, Enter does not.
TEST(App, AboutBoxHasNoButtonsAndClosesWithEscapeOrItsCloseButton)
{
    CFrameFixture scope;
    CScriptedPrompt prompt;
    const struct {
        const char* how;
        std::function<void(CDialog&)> close;
        bool closes;
    } cases[] = {
        {"Escape", [](CDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, true},
        {"close button", [](CDialog& d) { d.close(); }, true},
        {"Enter", [](CDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, false},
    };
    for (const auto& c : cases) {
        bool closed = false;
        prompt.onDialog = [&](CDialog& d) {
            EXPECT_TRUE(d.findChildren<QAbstractButton*>().isEmpty()) << c.how;
            c.close(d);
            closed = d.IsEnded();
            if (!closed)
                d.EndDialog(IDCANCEL);
        };
        CAboutDlg about;
        about.DoModal();
        EXPECT_EQ(closed, c.closes) << c.how;
    }
}
