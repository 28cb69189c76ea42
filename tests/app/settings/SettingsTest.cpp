/*
 * Checks what the main frame takes from its INI file and encoder file when it is created, and what
 * it writes back when it is closed. A test puts a starting file in place before fixture.Create(),
 * because the settings are read there, then looks at the frame's members and reads the files again
 * after close(). The fixture's data folder outlives Destroy(), so a second frame can start on what
 * the first one left. Work put off until after creation, such as loading the saved list or running
 * a verb, happens in Pump(). The encoder settings and the verb are globals shared by the tests in
 * the process.
 */
#include "app/list/ChildView.h"
#include "app/CommandLine.h"
#include "app/frame/DlgBar.h"
#include "app/frame/MainFrame.h"
#include "app/framework/Framework.h"
#include "audio/ApeMusic.h"
#include "audio/Mp3Music.h"
#include "audio/OggMusic.h"
#include "platform/core/Profile.h"
#include "tests/app/AppTestSupport.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// The fallback -999 is a value no test here expects, so a key that was not written fails the
// comparison instead of passing as 0 or -1.
int IniInt(const std::string& ini, const char* section, const char* key)
{
    return GetPrivateProfileInt(section, key, -999, ini);
}

// "(missing)" tells an absent key from one saved with an empty value.
std::string IniText(const std::string& ini, const char* section, const char* key)
{
    return GetPrivateProfileString(section, key, "(missing)", 2048, ini);
}

// The stream is a temporary, closed at the end of its statement, so the text is on disk before a
// frame is created. An existing file is replaced, not extended.
void WriteIni(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

}  // namespace

TEST(Settings, FirstRunDefaultsAndWhatCloseWrites)
{
    CFrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    const std::string ini = fixture.IniPath();

    // The combo boxes are checked by text here and by row number after the close: "128" is row 7
    // of 12 and "mp3" is row 1 of 7.
    EXPECT_EQ(frame.m_wndDlgBar->m_cbBitrate->currentText().toStdString(), "128");
    EXPECT_EQ(frame.m_wndDlgBar->m_cbBitrate->count(), 12);
    EXPECT_EQ(frame.m_wndDlgBar->m_cbTargetType->currentText().toStdString(), "mp3");
    EXPECT_EQ(frame.m_wndDlgBar->m_cbTargetType->count(), 7);
    EXPECT_EQ(frame.m_wndDlgBar->m_cbTargetDir->count(), 1);
    EXPECT_EQ(frame.m_wndDlgBar->m_cbTargetDir->currentText().toStdString(), "Same directory as source file");
    const NAME_RULE& rule = frame.m_nameRule;
    // Positions 0, 3 and 4 of the rule are switched on, and the order is the identity.
    EXPECT_EQ(std::vector<int>(rule.m_bRenameCheck, rule.m_bRenameCheck + 6), (std::vector<int>{1, 0, 0, 1, 1, 0}));
    EXPECT_EQ(std::vector<int>(rule.m_nRenameOrder, rule.m_nRenameOrder + 6), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(rule.m_strSplitter, "-");
    // Addresses are compared, not contents: the current rule must be the frame's own member, so
    // that an edit to one is seen through the other.
    EXPECT_EQ(&GetCurrentNameRule(), &frame.m_nameRule);
    EXPECT_EQ(frame.m_nActivePriority, 1);
    EXPECT_EQ(frame.m_nInactivePriority, 0);
    // pValue is a pointer to a member of the preferences, so this loop covers whatever keys the
    // table holds.
    for (const PREFERENCE_KEY& k : PreferenceKeys())
        EXPECT_EQ(frame.m_pref.*k.pValue, k.nDefault) << k.szKey;
    // The loop above takes its expected values from the table and would accept a changed default.
    // This sum pins three of them to 1 without using the table.
    EXPECT_EQ(frame.m_pref.ReloadList + frame.m_pref.SaveList + frame.m_pref.DelToRecyclebin, 3);
    // Only the first-run mark is written before the window closes.
    EXPECT_EQ(IniInt(ini, "Rename", "Reset"), 1);
    // Absent now and present after the close, which shows that it is the close that writes the
    // preferences.
    EXPECT_EQ(IniText(ini, "Preference", "SaveList"), "(missing)");

    frame.show();
    frame.close();
    for (const PREFERENCE_KEY& k : PreferenceKeys())
        EXPECT_EQ(IniInt(ini, "Preference", k.szKey), k.nDefault) << k.szKey;
    EXPECT_EQ(IniInt(ini, "System", "Lan"), 1033);
    // The row is saved, not the rate: 7 is the row of "128". Adding or reordering rows would
    // change the meaning of files already saved.
    EXPECT_EQ(IniInt(ini, "DlgBar", "Bitrate"), 7);
    EXPECT_EQ(IniInt(ini, "DlgBar", "TargetType"), 1);
    // The box has one row, yet the count is 0, because the built-in "Same directory as source
    // file" entry is not one of the saved folders.
    EXPECT_EQ(IniInt(ini, "DlgBar", "TargetPathListCount"), 0);
    EXPECT_EQ(IniInt(ini, "DlgBar", "TargetPathListSelect"), 0);
    EXPECT_EQ(IniInt(ini, "Rename", "RenameIndex4"), 4);
    EXPECT_EQ(IniInt(ini, "Rename", "RenameCheck1"), 0);
    EXPECT_EQ(IniText(ini, "Rename", "Splitter"), "-");
    EXPECT_EQ(IniInt(ini, "Priority", "Active"), 1);
    EXPECT_EQ(IniInt(ini, "Priority", "NotActive"), 0);
    EXPECT_EQ(IniInt(ini, "WindowState", "Max"), 0);
    // Right is saved as Left plus the width. QRect::right() is one less than that, so saving it
    // directly would make this difference one too small.
    QRect r = frame.frameGeometry();
    EXPECT_EQ(IniInt(ini, "WindowState", "Right") - IniInt(ini, "WindowState", "Left"), r.width());
}

TEST(Settings, SavedValuesAreKept)
{
    CFrameFixture fixture;
    // Values differ from the first-run defaults wherever a test below relies on them, so a key
    // that was ignored shows up. The selection 2 counts the built-in entry as row 0, which makes
    // it TargetPathList1 and not a row past the end.
    WriteIni(fixture.IniPath(),
             "[DlgBar]\nBitrate=3\nTargetType=4\nTargetPathListCount=2\nTargetPathList0=/music/out\n"
             "TargetPathList1=/tmp/other dir\nTargetPathListSelect=2\n"
             "[Rename]\nReset=1\nRenameIndex0=4\nRenameIndex1=0\nRenameIndex2=1\nRenameIndex3=2\nRenameIndex4=3\n"
             "RenameIndex5=5\nRenameCheck0=1\nRenameCheck1=0\nRenameCheck2=1\nRenameCheck3=0\nRenameCheck4=1\n"
             "RenameCheck5=0\nSplitter= _ \n"
             "[Priority]\nActive=2\nNotActive=1\n"
             "[WindowState]\nMax=0\nLeft=50\nTop=60\nRight=750\nBottom=560\n"
             "[System]\nLan=1033\n"
             "[Preference]\nShowWelcome=0\nReloadList=0\nSaveList=0\nAskBeforeConverting=1\nUseRenameRule=1\n"
             "DelToRecyclebin=0\n");
    {
        CMainFrame& frame = fixture.Create();
        CDlgBar* bar = frame.m_wndDlgBar;
        EXPECT_EQ(bar->m_cbBitrate->currentText().toStdString(), "64");
        EXPECT_EQ(bar->m_cbTargetType->currentText().toStdString(), "ape");
        // isHidden() reports an explicit hide even though the frame has not been shown yet;
        // isVisible() would be false for every child at this point.
        EXPECT_TRUE(bar->m_cbBitrate->isHidden());  // ape has no bit rate
        // The built-in entry plus the two saved folders.
        ASSERT_EQ(bar->m_cbTargetDir->count(), 3);
        EXPECT_EQ(bar->m_cbTargetDir->currentText().toStdString(), "/tmp/other dir");
        EXPECT_EQ(frame.m_nameRule.m_nRenameOrder[0], 4);
        EXPECT_EQ(frame.m_nameRule.m_bRenameCheck[3], 0);
        EXPECT_EQ(frame.m_nameRule.m_strSplitter, "_");  // the INI reader trims blanks
        EXPECT_EQ(frame.m_nActivePriority, 2);
        EXPECT_EQ(frame.m_nInactivePriority, 1);
        EXPECT_EQ(frame.m_pref.AskBeforeConverting, 1);
        EXPECT_EQ(frame.m_pref.ReloadList, 0);
        EXPECT_EQ(frame.m_pref.DelToRecyclebin, 0);
        // The saved rectangle is checked after ShowWindow() and a pump, when the window has taken
        // its place.
        frame.ShowWindow();
        fixture.Pump();
        // The edges become a size by subtraction: 750 - 50 = 700 wide and 560 - 60 = 500 high.
        EXPECT_EQ(frame.frameGeometry(), QRect(50, 60, 700, 500));

        // Changes the type alone. The saved bit rate row must still be 3 afterwards, although the
        // box was hidden for ape.
        bar->m_cbTargetType->setCurrentIndex(0);  // wav
        frame.m_nameRule.m_strSplitter = " - ";  // its blanks survive the restart
        frame.close();
    }
    const std::string ini = fixture.IniPath();
    EXPECT_EQ(IniInt(ini, "DlgBar", "TargetType"), 0);
    EXPECT_EQ(IniInt(ini, "DlgBar", "Bitrate"), 3);
    EXPECT_EQ(IniInt(ini, "DlgBar", "TargetPathListCount"), 2);
    EXPECT_EQ(IniText(ini, "DlgBar", "TargetPathList1"), "/tmp/other dir");
    EXPECT_EQ(IniInt(ini, "DlgBar", "TargetPathListSelect"), 2);
    EXPECT_EQ(IniInt(ini, "Rename", "RenameIndex0"), 4);
    // The reader cut " _ " down to "_" above, so getting " - " back whole means the save stored it
    // in a form that protects its blanks.
    EXPECT_EQ(IniText(ini, "Rename", "Splitter"), " - ");
    EXPECT_EQ(IniInt(ini, "Priority", "Active"), 2);
    EXPECT_EQ(IniInt(ini, "Preference", "UseRenameRule"), 1);
    // Nothing moved the window, so the edges go back as they came: reading and saving must use the
    // same convention, or the window would creep at each restart.
    EXPECT_EQ(IniInt(ini, "WindowState", "Left"), 50);
    EXPECT_EQ(IniInt(ini, "WindowState", "Bottom"), 560);
}

TEST(Settings, OutOfRangeValuesFallBack)
{
    CFrameFixture fixture;
    // 99 is past the 12 bit rate rows, -3 is below the first type, and the folder count and
    // selection are far above what the box accepts. No TargetPathList keys are given, so the
    // folders have to come from a fallback.
    WriteIni(fixture.IniPath(),
             "[DlgBar]\nBitrate=99\nTargetType=-3\nTargetPathListCount=1000000\nTargetPathListSelect=50\n"
             "[Rename]\nReset=1\nRenameIndex0=2\n"
             "[WindowState]\nMax=0\nLeft=0\nTop=60\nRight=950\nBottom=700\n");
    CMainFrame& frame = fixture.Create();
    CDlgBar* bar = frame.m_wndDlgBar;
    EXPECT_EQ(bar->m_cbBitrate->currentText().toStdString(), "128");
    EXPECT_EQ(bar->m_cbTargetType->currentText().toStdString(), "mp3");
    // The count of 1000000 is cut to nine, and the built-in entry makes ten rows.
    EXPECT_EQ(bar->m_cbTargetDir->count(), 10);  // at most nine remembered folders
    // Selection 50 lies beyond those ten rows and falls back to the built-in entry.
    EXPECT_EQ(bar->m_cbTargetDir->currentIndex(), 0);
    // A remembered folder without a saved path becomes the home folder with a slash at its end.
    EXPECT_EQ(bar->m_cbTargetDir->itemText(1).toStdString(), std::string(getenv("HOME")) + "/");
    // A rule that stops after its first position: every element, all switched on.
    EXPECT_EQ(std::vector<int>(frame.m_nameRule.m_bRenameCheck, frame.m_nameRule.m_bRenameCheck + 6),
              std::vector<int>(6, 1));
    // The saved RenameIndex0=2 is dropped along with the rest of the incomplete rule; it is not
    // mixed with defaults.
    EXPECT_EQ(frame.m_nameRule.m_nRenameOrder[0], 0);
    frame.ShowWindow();
    fixture.Pump();
    // Restoring the rectangle would have given 950 - 0 = 950 by 700 - 60 = 640.
    EXPECT_NE(frame.frameGeometry().size(), QSize(950, 640));  // Left = 0: not restored
}

// Only a rectangle that fits the screen (800 x 600 offscreen) is restored; any other
// leaves the default placement.
TEST(Settings, WindowRectanglesOutsideTheScreenAreNotRestored)
{
    // A new fixture per call keeps one rectangle's INI file from reaching the next. The geometry
    // is copied out before the frame is destroyed.
    auto shownWith = [](const std::string& ini) {
        CFrameFixture fixture;
        WriteIni(fixture.IniPath(), ini);
        CMainFrame& frame = fixture.Create();
        frame.ShowWindow();
        fixture.Pump();
        const QRect shown = frame.frameGeometry();
        fixture.Destroy();
        return shown;
    };
    // An INI file without a WindowState section gives the default placement that rejected
    // rectangles are compared with.
    const QRect placed = shownWith("");
    // In turn: edges at the int limit, a window partly off the screen, a width of 700 + 2147483647
    // that does not fit in an int, and edges one pixel past 800 x 600.
    const char* rects[] = {"Left=1\nTop=1\nRight=2147483647\nBottom=2147483647", "Left=600\nTop=400\nRight=900\nBottom=700",
                           "Left=-2147483647\nTop=5\nRight=700\nBottom=500", "Left=1\nTop=1\nRight=801\nBottom=601"};
    for (const char* rect : rects)
        EXPECT_EQ(shownWith(std::string("[WindowState]\nMax=0\n") + rect + "\n"), placed) << rect;
    // One pixel less on the right and the bottom is accepted, which puts the limit exactly at the
    // screen's edge: 800 - 1 = 799 and 600 - 1 = 599.
    EXPECT_EQ(shownWith("[WindowState]\nMax=0\nLeft=1\nTop=1\nRight=800\nBottom=600\n"), QRect(1, 1, 799, 599));
}

TEST(Settings, MaximisedCloseWritesOnlyTheFlag)
{
    CFrameFixture fixture;
    // The old edges serve as markers: if the close saved the maximised geometry, Left would no
    // longer be 10.
    WriteIni(fixture.IniPath(), "[WindowState]\nMax=0\nLeft=10\nTop=20\nRight=810\nBottom=620\n");
    CMainFrame& frame = fixture.Create();
    frame.showMaximized();
    fixture.Pump();
    frame.close();
    EXPECT_EQ(IniInt(fixture.IniPath(), "WindowState", "Max"), 1);
    EXPECT_EQ(IniInt(fixture.IniPath(), "WindowState", "Left"), 10);
    // The first frame goes before a second is created on the same data folder, where it finds the
    // Max=1 just written.
    fixture.Destroy();
    CMainFrame& again = fixture.Create();
    EXPECT_TRUE(again.m_bStartMaximized);
}

// A window closed before its saved list was loaded keeps that list as it was; the load
// waiting to run does not run under the save.
TEST(Settings, ClosingBeforeTheSavedListIsLoadedKeepsIt)
{
    CFrameFixture fixture;
    // SaveList=1 matters here: without it the close would have no reason to write the list, and
    // the test would pass for nothing.
    WriteIni(fixture.IniPath(), "[Preference]\nSaveList=1\nReloadList=1\nShowWelcome=0\n[FileList]\nCount=1\n"
                                "FileList0=/nowhere/a.wav\n");
    CMainFrame& frame = fixture.Create();
    frame.close();  // before the step after creation has come round
    // Gives the waiting load its chance to run after the close; the empty list shows that it did
    // not.
    fixture.Pump();
    EXPECT_EQ(frame.GetListCtrl().GetItemCount(), 0);
    fixture.Destroy();
    // Read after the frame is gone, so a write during its destruction would be noticed too.
    EXPECT_EQ(GetPrivateProfileInt("FileList", "Count", -1, fixture.IniPath()), 1);
    EXPECT_EQ(GetPrivateProfileString("FileList", "FileList0", "", 2048, fixture.IniPath()), "/nowhere/a.wav");
}

TEST(Settings, AVerbRunWritesNothing)
{
    struct {
        const char* argument;
        int verb;
    } cases[] = {{"convert|/nowhere/a.mp3|", VERB_CONVERT}, {"year|/nowhere/a.mp3|", VERB_YEAR}};
    for (const auto& c : cases) {
        // Without an INI file the run must not create one; with one, its bytes must stay the same.
        for (bool existing : {false, true}) {
            CFrameFixture fixture;
            const std::string before = "[Preference]\nSaveList=1\n";
            if (existing)
                WriteIni(fixture.IniPath(), before);
            int verbRuns = 0;
            CMainFrame& frame = fixture.Create(c.argument);
            // These handlers take the place of the real commands and only count. They have to be
            // set between Create() and Pump(), since Create() has parsed the verb but Pump() runs
            // it.
            frame.Commands().SetHandler(ID_CONVERT, [&] { ++verbRuns; });
            frame.Commands().SetHandler(ID_GROUP_YEAR, [&] { ++verbRuns; });
            EXPECT_EQ(g_nCommandVerb, c.verb);
            EXPECT_TRUE(frame.m_bStartMinimized);
            fixture.Pump();  // the post-create step: the verb, then the end of the run
            EXPECT_TRUE(IsQuitPosted());
            // Convert runs on the empty list; the tag verbs need an item to act on.
            EXPECT_EQ(verbRuns, c.verb == VERB_CONVERT ? 1 : 0);
            if (c.verb != VERB_CONVERT) {
                EXPECT_EQ(frame.windowTitle().toStdString(), "Edit Tag ...");
            }
            frame.close();  // even a close writes nothing in a verb run
            fixture.Destroy();
            if (existing) {
                // Whole bytes are compared, so a rewrite that kept the values but changed the
                // layout would fail as well.
                EXPECT_EQ(ReadFileBytes(fixture.IniPath()), before);
            } else {
                EXPECT_FALSE(std::filesystem::exists(fixture.IniPath())) << c.argument;
            }
        }
    }
}

TEST(Settings, EncoderFileLoadsOverDefaultsAndSavesAtClose)
{
    // Mirrors the file's layout byte for byte: 4 bytes of version, 48 of MP3 settings, 8 of Ogg
    // settings and 4 of APE level, 64 in all.
    struct Record {
        std::int32_t version;
        MP3ENC_STRUCT mp3;
        OGGENC_STRUCT ogg;
        std::int32_t ape;
    };
    auto datPath = [](CFrameFixture& f) { return f.m_data.Path() + "/TunemillMp3WmaConverter/cvtconfig.dat"; };

    {  // no file: the defaults; close writes them
        CFrameFixture fixture;
        CMainFrame& frame = fixture.Create();
        EXPECT_EQ(g_nApeLevel, 2000);
        // Copied before the close, to compare with what the file then holds.
        MP3ENC_STRUCT defaults = g_mp3EncConfig;
        frame.close();
        fixture.Destroy();
        std::string bytes = ReadFileBytes(datPath(fixture));
        ASSERT_EQ(bytes.size(), 64u);
        Record r;
        std::memcpy(&r, bytes.data(), 64);
        EXPECT_EQ(r.version, 1);
        EXPECT_EQ(std::memcmp(&r.mp3, &defaults, sizeof defaults), 0);
        EXPECT_EQ(r.ape, 2000);
    }
    // A whole file is loaded. Version 2 is refused entirely. 58 bytes end inside the second Ogg
    // value, so the first Ogg value and the MP3 settings count while the APE level stays at its
    // default. 3 bytes do not even hold the version. An expectedOggMax of -1 skips the checks of
    // Ogg and MP3 values.
    struct Case {
        std::int32_t version;
        size_t length;  // bytes of the file
        int expectedApe;
        int expectedOggMax;
    } cases[] = {{1, 64, 4000, 250}, {2, 64, 2000, -1}, {1, 58, 2000, 250}, {1, 3, 2000, -1}};
    for (const Case& c : cases) {
        CFrameFixture fixture;
        // The previous case may have left its loaded settings in the global, so it is reset before
        // the record is built from it.
        SetDefaultMp3EncConfig();
        Record r{c.version, g_mp3EncConfig, {250, 64}, 4000};
        // A marker that shows whether the MP3 part of the file was taken.
        r.mp3.nVbrQuality = 7;
        std::filesystem::create_directories(fixture.m_data.Path() + "/TunemillMp3WmaConverter");
        WriteFileBytes(datPath(fixture), std::string(reinterpret_cast<const char*>(&r), c.length));
        fixture.Create();
        EXPECT_EQ(g_nApeLevel, c.expectedApe) << c.version << "/" << c.length;
        // The Ogg defaults leave the limits unset.
        if (c.expectedOggMax >= 0) {
            EXPECT_EQ(g_oggEncConfig.nMaxBitrate, c.expectedOggMax);
            EXPECT_EQ(g_mp3EncConfig.nVbrQuality, 7);
        }
        fixture.Destroy();
    }
}

TEST(Settings, EncoderFileValuesOutOfRangeAreCheckedWhenRead)
{
    // The version is right and the length complete, so the file is accepted and it is the check of
    // single values that changes them.
    struct Record {
        std::int32_t version;
        MP3ENC_STRUCT mp3;
        OGGENC_STRUCT ogg;
        std::int32_t ape;
    } r{1, {96000, 3, 6, 0, 0, 0, 0, 2, -1, 3, 1, -4}, {0, 1000000}, 2500};
    CFrameFixture fixture;
    const std::string folder = fixture.m_data.Path() + "/TunemillMp3WmaConverter";
    std::filesystem::create_directories(folder);
    WriteFileBytes(folder + "/cvtconfig.dat", std::string(reinterpret_cast<const char*>(&r), sizeof r));
    fixture.Create();
    const MP3ENC_STRUCT& m = g_mp3EncConfig;
    EXPECT_EQ(m.nResample, -1);
    EXPECT_EQ(m.nStereoMode, 1);
    EXPECT_EQ(m.nPreset, 0);
    EXPECT_EQ(m.nMethod, 2);
    EXPECT_EQ(m.nMaxBitrate, 320);
    EXPECT_EQ(m.nVbrMethod, 0);
    EXPECT_EQ(m.nVbrQuality, 0);
    // The two Ogg limits are corrected differently: a maximum of 0 becomes -1, which is unset,
    // while a minimum of 1000000 is cut to the largest limit.
    EXPECT_EQ(g_oggEncConfig.nMaxBitrate, -1);
    EXPECT_EQ(g_oggEncConfig.nMinBitrate, OGG_MAX_LIMIT_KBPS);
    // 2500 is not moved to a nearby level's value of its own; the level returns to the default of
    // 2000.
    EXPECT_EQ(g_nApeLevel, 2000);
    fixture.Destroy();
}
