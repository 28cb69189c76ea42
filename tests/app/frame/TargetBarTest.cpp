/*
 * Checks the bar where the user picks target folder, type and bitrate. The tests set its combo
 * boxes directly or click Browse with prepared answers, then read the bar's getters or the path it
 * builds for a source file. Entry 0 of the folder box stands for the source's own folder and the
 * chosen folders follow it, so indexes and counts include that entry.
 */
#include "app/frame/DlgBar.h"
#include "app/Language.h"
#include "app/frame/MainFrame.h"
#include "app/Resource.h"
#include "app/framework/Dialog.h"
#include "tests/app/AppTestSupport.h"

#include <QComboBox>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Reads the entries from top to bottom, so a comparison covers their order as well as their texts.
std::vector<std::string> Entries(const QComboBox* combo)
{
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i)
        out.push_back(combo->itemText(i).toStdString());
    return out;
}

}  // namespace

TEST(TargetBar, TargetPathFromFolderNameAndType)
{
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    CDlgBar* bar = frame.m_wndDlgBar;
    // Adds the folders before the loop, because findText gives -1 for an entry that is not there.
    // The root is included to show that it yields "/song.ogg" with a single slash.
    bar->m_cbTargetDir->addItem("/out");
    bar->m_cbTargetDir->addItem("/");

    struct {
        const char* source;
        const char* folder;  // nullptr: the source's own folder
        const char* type;
        bool rule;           // UseRenameRule
        const char* name;    // display name
        const char* target;
    } cases[] = {
        {"/in/song.wma", nullptr, "mp3", false, "Artist-Song", "/in/song.mp3"},
        {"/in/song.wma", "/out", "mp3", false, "Artist-Song", "/out/song.mp3"},
        {"/in/song.wma", "/", "ogg", false, "Artist-Song", "/song.ogg"},
        {"/in/song.wma", nullptr, "mp3", true, "Artist-Song", "/in/Artist-Song.mp3"},
        {"/in/song.wma", "/out", "ape", true, "Artist-Song", "/out/Artist-Song.ape"},
        {"/in/song.wma", nullptr, "mp3", true, "", "/in/song.mp3"},  // no name to use
        // Tracks of a CUE-split image share the file: their names keep them apart.
        {"/img/disc.flac", nullptr, "mp3", false, "Band-Intro", "/img/Band-Intro.mp3"},
        {"/img/disc.APE", "/out", "wav", false, "Band-Intro", "/out/Band-Intro.wav"},
        {"/img/disc.flac", nullptr, "mp3", false, "", "/img/disc.mp3"},
        {"/in/noext", nullptr, "mp3", false, "x", "/in/noext.mp3"},
        {"/a.b/song", nullptr, "mp2", false, "x", "/a.b/song.mp2"},
    };
    for (const auto& c : cases) {
        // Each case sets folder, type and rule anew, so none depends on the one before. The last
        // two cases show that a file without extension just gets one, and that a dot in a folder
        // name, as in "/a.b/song", is not taken for the start of an extension.
        bar->m_cbTargetDir->setCurrentIndex(c.folder ? bar->m_cbTargetDir->findText(c.folder) : 0);
        bar->m_cbTargetType->setCurrentText(c.type);
        frame.m_pref.UseRenameRule = c.rule;
        std::string target;
        bar->BuildTargetPath(c.source, target, c.name);
        EXPECT_EQ(target, c.target) << c.source << " " << c.name;
    }
    // The last case has no folder, so the selection is back at entry 0.
    EXPECT_EQ(bar->GetTargetDirSelection(), 0);
}

TEST(TargetBar, TypeAndBitrateChoices)
{
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    CDlgBar* bar = frame.m_wndDlgBar;
    for (int i = 0; i < bar->m_cbTargetType->count(); ++i) {
        bar->m_cbTargetType->setCurrentIndex(i);
        EXPECT_EQ(bar->GetTargetType(), TargetIndexToType(i)) << i;
        const std::string type = bar->m_cbTargetType->currentText().toStdString();
        // The bitrate box and its unit label go away together for these two types. isHidden() is
        // used because the window is never shown, and isVisible() would be false for each type.
        const bool none = type == "wav" || type == "ape";
        EXPECT_EQ(bar->m_cbBitrate->isHidden(), none) << type;
        EXPECT_EQ(FindCtrl(bar, IDC_KBPS)->isHidden(), none) << type;
    }
    bar->m_cbTargetType->addItem("xyz");
    bar->m_cbTargetType->setCurrentText("xyz");
    EXPECT_EQ(bar->GetTargetType(), 0);  // no such type: wav
    // The box lists the bitrates in the order of BitrateTable, so the index of an entry is also
    // its index in the table.
    for (int i = 0; i < bar->m_cbBitrate->count(); ++i) {
        bar->m_cbBitrate->setCurrentIndex(i);
        EXPECT_EQ(bar->GetBitrate(), BitrateTable[i]);
    }
}

TEST(TargetBar, BrowseAddsOrSelectsAndKeepsNineFolders)
{
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CMainFrame& frame = fixture.Create();
    CDlgBar* bar = frame.m_wndDlgBar;
    QComboBox* dirs = bar->m_cbTargetDir;
    const std::string source = "Same directory as source file";
    // Queues the answer first, because the click opens the folder prompt and returns only when it
    // is done. With nullptr nothing is queued, which the prompt treats as a cancel.
    auto browse = [&](const char* answer) {
        if (answer)
            prompt.folderAnswers.push_back(answer);
        QTest::mouseClick(FindCtrl(bar, IDC_BROWSE), Qt::LeftButton);
    };

    browse("/music");
    EXPECT_EQ(Entries(dirs), (std::vector<std::string>{source, "/music"}));
    EXPECT_EQ(dirs->currentIndex(), 1);
    ASSERT_EQ(prompt.folderTitles.size(), 1u);
    EXPECT_EQ(prompt.folderTitles[0], "Choose the target directory:");

    // Moves away from "/music", so that finding it selected again proves that Browse did it.
    dirs->setCurrentIndex(0);
    browse("/music");  // known: selected, not added
    EXPECT_EQ(dirs->count(), 2);
    EXPECT_EQ(dirs->currentIndex(), 1);
    browse("/MUSIC");  // another folder on this system
    EXPECT_EQ(dirs->count(), 3);
    EXPECT_EQ(dirs->currentIndex(), 2);
    browse(nullptr);  // cancelled
    EXPECT_EQ(dirs->count(), 3);
    EXPECT_EQ(dirs->currentIndex(), 2);

    // Two folders are there already, so "/f6" makes nine and "/f7" would be the tenth. "/music",
    // the first one added, is dropped for it, while the entry for the source's folder does not
    // count and stays.
    for (int i = 0; i < 8; ++i)
        browse(("/f" + std::to_string(i)).c_str());
    std::vector<std::string> expected = {source, "/MUSIC"};
    for (int i = 0; i < 8; ++i)
        expected.push_back("/f" + std::to_string(i));
    EXPECT_EQ(Entries(dirs), expected);  // the oldest went
    // Ten entries in all, the source's folder and nine others, with the newest last and selected.
    EXPECT_EQ(dirs->currentIndex(), 9);
    std::string target;
    // The path follows the folder just chosen, and mp3 is the type set at the start.
    bar->BuildTargetPath("/in/a.wav", target, "");
    EXPECT_EQ(target, "/f7/a.mp3");
}

TEST(TargetBar, ToolTipsFromTheLanguageShowAtMost79Characters)
{
    CTempDir lan;
    std::filesystem::copy_file(SourceDir() + "/res/lan/English.ini", lan.File("English.ini"));
    // Key 0 of this section is the bitrate tip. The other tips are left out, so one of them can
    // show the fallback below.
    std::ofstream(lan.File("Long.ini")) << "[Lan]\nId=1031\nName=Long\n[DlgBar]\n0=" << std::string(120, 't') << "\n";
    CFrameFixture fixture;
    SetLanguageFolder(lan.Path());
    CMainFrame& frame = fixture.Create();
    CDlgBar* bar = frame.m_wndDlgBar;
    // English is in use until the switch, so the tips are its own texts at full length.
    EXPECT_EQ(bar->GetTip(IDC_BITRATE), "Target bitrate for converting.");
    EXPECT_EQ(bar->GetTip(IDC_TARGET_DIR), "Target directory for converting.");
    EXPECT_EQ(bar->m_cbTargetType->toolTip().toStdString(), "Target music type for converting.");

    ASSERT_TRUE(frame.Commands().Execute(ID_LANGUAGE_FIRST + 1));  // Long
    EXPECT_EQ(bar->GetTip(IDC_BITRATE), std::string(79, 't'));
    // The cut applies to the tip the widget shows as well as to the one GetTip returns.
    EXPECT_EQ(bar->m_cbBitrate->toolTip().toStdString(), std::string(79, 't'));
    EXPECT_EQ(bar->GetTip(IDC_TARGET_TYPE), "Target music type for converting.");  // missing: English.ini's
}
