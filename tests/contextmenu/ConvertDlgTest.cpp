// The convert dialog offscreen: it offers the target bar's choices, and OK leaves in
// [DlgBar] what the converter's own settings code then reads.
#include "app/frame/TargetCombos.h"
#include "audio/MusicStruct.h"
#include "contextmenu/ConvertDlg.h"
#include "contextmenu/ConverterStart.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

namespace {

// A dialog whose folder picker answers from a script.
class CScriptedConvertDlg : public CConvertDlg {
public:
    using CConvertDlg::CConvertDlg;
    std::deque<std::string> m_answers;  // "" cancels

protected:
    // Takes the place of the real picker when Browse is clicked and uses up one answer per call.
    // An empty queue counts as cancelled too, so a surplus click cannot block the test on a
    // window.
    bool BrowseForFolder(std::string& folder) override
    {
        folder = m_answers.empty() ? std::string() : m_answers.front();
        if (!m_answers.empty())
            m_answers.pop_front();
        return !folder.empty();
    }
};

// The click runs its handlers before it returns, so the result and the file can be checked
// straight afterwards without running the dialog's own loop.
void Click(QDialog& dlg, QDialogButtonBox::StandardButton which)
{
    dlg.findChild<QDialogButtonBox*>()->button(which)->click();
}

std::vector<std::string> Entries(const QComboBox* combo)
{
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i)
        out.push_back(combo->itemText(i).toStdString());
    return out;
}

// What the converter's target bar selects from the file (its default type is mp3).
struct READ_BACK {
    int bitrate, type, folder;
    std::vector<std::string> folders;
};
READ_BACK ReadAsConverter(const std::string& ini)
{
    QComboBox bitrate, type, folder;
    // The default type 1 differs from the 2 that the dialog saves on a first run, so reading 2
    // back proves that the value came from the file.
    LoadTargetCombos({&bitrate, &type, &folder}, ini, 1, "same");
    std::vector<std::string> folders = Entries(&folder);
    // Drops the "same" entry to leave only real folders. The folder index still counts it, so
    // index 9 means folders[8].
    folders.erase(folders.begin());
    return {bitrate.currentIndex(), type.currentIndex(), folder.currentIndex(), folders};
}

}  // namespace

TEST(ConvertDlg, FirstRunOffersTheTargetBarsChoicesAndOkWritesThem)
{
    CTempDir dir;
    const std::string ini = dir.File("converter.ini");
    CConvertDlg dlg(ini);
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Convert by Tunemill MP3 WMA M4A Converter");
    EXPECT_EQ(Entries(dlg.m_cbTargetType), TargetTypeList());
    ASSERT_EQ(dlg.m_cbBitrate->count(), BITRATE_COUNT);
    EXPECT_EQ(dlg.m_cbBitrate->itemText(11).toStdString(), "320");
    EXPECT_EQ(dlg.m_cbTargetType->currentText().toStdString(), "wma");
    EXPECT_EQ(dlg.m_cbBitrate->currentText().toStdString(), "128");
    EXPECT_EQ(Entries(dlg.m_cbTargetDir), std::vector<std::string>{"[Same as source file]"});
    EXPECT_EQ(dlg.m_cbTargetDir->currentIndex(), 0);

    Click(dlg, QDialogButtonBox::Ok);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The file stores list positions, not texts: 7 is "128" and 2 is "wma". The "[Same as source
    // file]" entry is not counted as a path, and selecting it is stored as 0.
    EXPECT_EQ(ReadFileBytes(ini),
              "[DlgBar]\nBitrate=7\nTargetType=2\nTargetPathListCount=0\nTargetPathListSelect=0\n");
    READ_BACK back = ReadAsConverter(ini);
    EXPECT_EQ(back.bitrate, 7);
    EXPECT_EQ(back.type, 2);
    EXPECT_EQ(back.folder, 0);
}

TEST(ConvertDlg, BitRateIsHiddenForTypesWithoutOne)
{
    CTempDir dir;
    CConvertDlg dlg(dir.File("converter.ini"));
    // The order switches between types with and without a bit rate, so the controls have to come
    // back as well as disappear.
    for (const char* type : {"ape", "mp3", "wav", "ogg", "m2a"}) {
        dlg.m_cbTargetType->setCurrentText(type);
        bool shown = std::string(type) != "ape" && std::string(type) != "wav";
        // The dialog is not shown here, so isVisible would be false throughout. isVisibleTo tells
        // whether the control would appear along with the dialog.
        EXPECT_EQ(dlg.m_cbBitrate->isVisibleTo(&dlg), shown) << type;
        EXPECT_EQ(dlg.m_stcBitrate->isVisibleTo(&dlg), shown) << type;
    }
}

// Saved choices come back; browsing selects a known folder, adds a new one and lets
// the oldest go beyond nine; OK stores it all for the converter, Cancel nothing.
TEST(ConvertDlg, FoldersAreRememberedAsTheConverterRemembersThem)
{
    CTempDir dir;
    const std::string ini = dir.File("converter.ini");
    // Position 0 is the "same" entry, so a selection of 2 means TargetPathList1, which is
    // /music/b.
    WriteFileBytes(ini, "[DlgBar]\nBitrate=9\nTargetType=3\nTargetPathListCount=2\n"
                        "TargetPathList0=/music/a\nTargetPathList1=/music/b\nTargetPathListSelect=2\n");
    const std::string before = ReadFileBytes(ini);
    {
        CScriptedConvertDlg dlg(ini);
        EXPECT_EQ(dlg.m_cbBitrate->currentText().toStdString(), "192");
        EXPECT_EQ(dlg.m_cbTargetType->currentText().toStdString(), "ogg");
        EXPECT_EQ(dlg.m_cbTargetDir->currentText().toStdString(), "/music/b");
        dlg.m_answers = {"/new"};
        dlg.m_btnBrowse->click();
        Click(dlg, QDialogButtonBox::Cancel);
        EXPECT_EQ(ReadFileBytes(ini), before);
    }

    // A second dialog reads the file afresh. The count of 3 further down also shows that /new from
    // the cancelled dialog is gone.
    CScriptedConvertDlg dlg(ini);
    // /music/a is already listed, so it is selected at position 1 and not added again.
    dlg.m_answers = {"/music/a", ""};
    dlg.m_btnBrowse->click();
    EXPECT_EQ(dlg.m_cbTargetDir->currentIndex(), 1);
    dlg.m_btnBrowse->click();  // cancelled
    EXPECT_EQ(dlg.m_cbTargetDir->count(), 3);
    for (int i = 0; i < 8; ++i)
        dlg.m_answers.push_back("/f" + std::to_string(i));
    // Ends only because each click reaches BrowseForFolder, which removes one answer.
    while (!dlg.m_answers.empty())
        dlg.m_btnBrowse->click();
    // Two saved folders and eight new ones make ten. The oldest, /music/a, is dropped, and nine
    // folders plus the "same" entry remain.
    EXPECT_EQ(dlg.m_cbTargetDir->count(), 10);
    EXPECT_EQ(dlg.m_cbTargetDir->itemText(0).toStdString(), "[Same as source file]");
    EXPECT_EQ(dlg.m_cbTargetDir->itemText(1).toStdString(), "/music/b");
    dlg.m_cbTargetType->setCurrentText("mp3");
    dlg.m_cbBitrate->setCurrentText("320");
    Click(dlg, QDialogButtonBox::Ok);

    READ_BACK back = ReadAsConverter(ini);
    EXPECT_EQ(back.bitrate, 11);
    EXPECT_EQ(back.type, 1);
    // The folder added last, /f7, stays selected, at position 9 behind the "same" entry.
    EXPECT_EQ(back.folder, 9);
    EXPECT_EQ(back.folders, (std::vector<std::string>{"/music/b", "/f0", "/f1", "/f2", "/f3", "/f4", "/f5", "/f6", "/f7"}));
}

TEST(ConvertDlg, HelperArgumentsAreFileNamesFromTheWorkingFolder)
{
    // A leading dash does not turn a name into an option. With "/" as the working folder the
    // result has one slash, not two.
    EXPECT_EQ(DialogArgumentFiles({"a.wav", "/m/b.mp3", "-platform", "sub/c x.ogg"}, "/w"),
              (std::vector<std::string>{"/w/a.wav", "/m/b.mp3", "/w/-platform", "/w/sub/c x.ogg"}));
    EXPECT_EQ(DialogArgumentFiles({"a.wav"}, "/"), std::vector<std::string>{"/a.wav"});
}

// The helper run by hand without a screen: relative names and names that look like Qt's
// options are files; a missing file or a folder is left out with its reason; arguments
// that cannot be handed on end it before its dialog, and nothing is written.
TEST(ConvertDlg, HelperChecksItsFilesBeforeTheDialog)
{
    // The helper gets its own home, so it neither reads nor changes the user's settings, and a
    // separate working folder against which the relative names resolve.
    CTempDir home, work;
    WriteFileBytes(work.File("rel.wav"), "1");
    WriteFileBytes(work.File("t.wav"), "1");
    // The pair rel.wav, t.wav would read back as this one file.
    const std::string joined = work.File("rel.wav") + "|" + work.File("t.wav");
    // The joined name contains slashes, so as a path it needs real folders, the first of them
    // named "rel.wav|".
    std::filesystem::create_directories(std::filesystem::path(joined).parent_path());
    WriteFileBytes(joined, "1");
    std::filesystem::create_directories(work.File("folder.wav"));
    const std::string notFiles = "These were left out: they are not files that can be converted.\n";
    const std::string missing = work.File("missing.wav") + ": No such file or directory";
    const std::string folder = work.File("folder.wav") + ": Is a directory";
    // The status is 1 when no file is left to convert and 0 when at least one remains, even if
    // others were left out. The left out names are expected in the order of the arguments.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;  // in its output
        bool dialog;       // the dialog was reached
    } const cases[] = {
        {{"-platform", "X", "rel.wav"}, 0, "", true},
        {{"rel.wav", "t.wav"}, 0, "These files were left out", true},
        {{}, 1, "usage: menuvane-convert FILE...", false},
        {{"missing.wav"}, 1, notFiles + missing, false},
        {{"folder.wav"}, 1, notFiles + folder, false},
        {{"folder.wav", "rel.wav", "missing.wav"}, 0, notFiles + folder + "\n" + missing + "\n", true},
    };
    for (const Case& c : cases) {
        // The time limit turns a helper that hangs into a failed status instead of a stuck test.
        std::string command = "cd " + ShellQuote(work.Path()) + " && HOME=" + ShellQuote(home.Path()) +
                              " XDG_CONFIG_HOME=" + ShellQuote(home.File("config")) +
                              " QT_QPA_PLATFORM=offscreen timeout 60 " + ShellQuote(MENUVANE_CONVERT);
        for (const std::string& a : c.args)
            command += " " + ShellQuote(a);
        std::string out;
        // Error output is merged in, so a message counts whichever stream it was written to.
        EXPECT_EQ(RunCommand(command + " 2>&1", &out), c.status) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        // The word "cancelled" in the output is the sign that the dialog was reached, and it must
        // be absent where the helper stops earlier.
        EXPECT_EQ(out.find("cancelled") != std::string::npos, c.dialog) << out;
        EXPECT_FALSE(std::filesystem::exists(home.File("config/TunemillMp3WmaConverter/converter.ini"))) << out;
    }
}
