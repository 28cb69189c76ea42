/*
 * Drives the MP3, Ogg and APE encoder dialogs by setting and clicking their controls, then checks
 * what they leave in the global settings g_mp3EncConfig, g_oggEncConfig and g_nApeLevel. The
 * fixture puts the defaults into these globals before each test, and its Run opens a dialog
 * modally while the scripted prompt hands it to the test's lambda. The lambda has to end the
 * dialog before control returns to the checks on the globals. The last test goes through the main
 * window's menu commands instead, and closes one window and creates another to follow the values
 * through the settings file.
 */
#include "app/settings/ApeEncConfigDlg.h"
#include "app/Language.h"
#include "app/frame/MainFrame.h"
#include "app/settings/Mp3EncConfigDlg.h"
#include "app/settings/OggEncConfigDlg.h"
#include "app/Resource.h"
#include "audio/ApeMusic.h"
#include "audio/Mp3Music.h"
#include "audio/OggMusic.h"
#include "tests/app/AppTestSupport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// The cast is unchecked, so the id must belong to a button, which includes check boxes and radio
// buttons; Combo has the same rule for its lists.
QAbstractButton* Button(const CDialog& dlg, int id) { return static_cast<QAbstractButton*>(dlg.GetDlgItem(id)); }
QComboBox* Combo(const CDialog& dlg, int id) { return static_cast<QComboBox*>(dlg.GetDlgItem(id)); }
std::string Text(const CDialog& dlg, int id) { return GetCtrlText(dlg.GetDlgItem(id)); }
bool Checked(const CDialog& dlg, int id) { return Button(dlg, id)->isChecked(); }
// A simulated mouse click, so OK goes through the normal event handling and not through a direct
// call of its handler.
void ClickOk(CDialog& dlg) { QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton); }

// Compares the raw bytes, so a field added to the record is covered without a change here. This
// works only while the record has no padding, whose bytes may differ between equal records.
bool SameMp3(const MP3ENC_STRUCT& a, const MP3ENC_STRUCT& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The language files and a prompt for one command's dialog; act works inside it.
class EncConfigDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder has to be set before the files are loaded from it, and the files loaded
        // before a language is selected. The texts the tests compare come from the language chosen
        // here.
        SetLanguageFolder(SourceDir() + "/res/lan");
        LoadLanguageFiles();
        SelectLanguageById(1033);
        // The settings are globals that outlive a test, so each test starts by putting the
        // defaults back.
        SetDefaultMp3EncConfig();
        SetDefaultOggEncConfig();
        SetDefaultApeEncConfig();
    }
    void TearDown() override { SetLanguageFolder(""); }

    // Shows one dialog without a parent and returns how it ended, IDOK or IDCANCEL. DoModal
    // returns only once the dialog is over, so everything a test does with the controls has to
    // happen in act, and act has to end the dialog.
    template <class Dlg>
    int Run(const std::function<void(Dlg&)>& act)
    {
        // The handler holds a reference to act, which lives only for this call. Each Run installs
        // its own handler before opening a dialog.
        prompt.onDialog = [&](CDialog& dlg) {
            EXPECT_EQ(dlg.parentWidget(), nullptr);
            // Throws std::bad_cast if a dialog of another type opens, so a test can't go on with
            // the wrong controls.
            act(dynamic_cast<Dlg&>(dlg));
        };
        Dlg dlg(nullptr);
        int result = dlg.DoModal();
        EXPECT_TRUE(dlg.IsEnded());
        return result;
    }

    CScriptedPrompt prompt;
    CQtUiScope ui;
};

}  // namespace

// The default record as shown, then every field changed and taken on OK.
TEST_F(EncConfigDlgTest, Mp3ShowsTheRecordAndOkWritesEveryField)
{
    int result = Run<CMP3EncConfigDlg>([](CMP3EncConfigDlg& dlg) {
        EXPECT_EQ(dlg.windowTitle().toStdString(), "MP3 Encoding Configuration");
        EXPECT_EQ(Text(dlg, IDC_MP3_RESAMPLE), "No Resample");
        EXPECT_EQ(Combo(dlg, IDC_MP3_RESAMPLE)->count(), 11);
        EXPECT_EQ(Text(dlg, IDC_MP3_STEREO), "Joint Stereo");
        EXPECT_EQ(Text(dlg, IDC_MP3_PRESET), "Normal");
        EXPECT_EQ(Text(dlg, IDC_MP3_VBR_METHOD), "Default");
        EXPECT_EQ(Text(dlg, IDC_MP3_VBR_QUALITY), "5");
        EXPECT_EQ(Combo(dlg, IDC_MP3_VBR_QUALITY)->itemText(0).toStdString(), "0(Highest)");
        EXPECT_EQ(Combo(dlg, IDC_MP3_VBR_QUALITY)->itemText(9).toStdString(), "9(Lowest)");
        for (int id : {IDC_MP3_COPYRIGHT, IDC_MP3_CRC, IDC_MP3_ORIGINAL, IDC_MP3_PRIVATE, IDC_MP3_VBR, IDC_MP3_ABR})
            EXPECT_FALSE(Checked(dlg, id)) << id;
        EXPECT_TRUE(Checked(dlg, IDC_MP3_CBR));
        EXPECT_TRUE(Checked(dlg, IDC_MP3_VBR_HEADER));
        EXPECT_EQ(Text(dlg, IDC_MP3_MAX_BITRATE), "320");
        EXPECT_EQ(Text(dlg, IDC_MP3_CBR), "CBR(Constant Bitrate Encoding)");
        EXPECT_EQ(Text(dlg, IDC_MP3_VBR_METHOD_LABEL), "VBR Method");
        EXPECT_EQ(Text(dlg, IDCANCEL), "Cancel");

        // On a list that cannot be edited, setCurrentText selects an entry with exactly this text
        // and otherwise changes nothing.
        Combo(dlg, IDC_MP3_RESAMPLE)->setCurrentText("22050");
        Combo(dlg, IDC_MP3_STEREO)->setCurrentIndex(2);
        Combo(dlg, IDC_MP3_PRESET)->setCurrentIndex(5);
        Combo(dlg, IDC_MP3_VBR_METHOD)->setCurrentIndex(1);
        Combo(dlg, IDC_MP3_VBR_QUALITY)->setCurrentIndex(0);
        // Each click reverses a check box: the four flags go from off to on and the header box
        // from on to off. The click on ABR also clears CBR, as only one of the three methods can
        // be picked.
        for (int id : {IDC_MP3_COPYRIGHT, IDC_MP3_CRC, IDC_MP3_ORIGINAL, IDC_MP3_PRIVATE, IDC_MP3_VBR_HEADER, IDC_MP3_ABR})
            Button(dlg, id)->click();
        // A maximum the encoder cannot take: text that is not a number gives the default.
        static_cast<QLineEdit*>(dlg.GetDlgItem(IDC_MP3_MAX_BITRATE))->setText("fast");
        ClickOk(dlg);
    });
    EXPECT_EQ(result, IDOK);
    // In field order: rate 22050, stereo entry 2, preset entry 5, the four flags now 1, method 2
    // for ABR, maximum 320 in place of "fast", VBR method 1, header 0 and quality 0.
    const MP3ENC_STRUCT expected{22050, 2, 5, 1, 1, 1, 1, 2, 320, 1, 0, 0};
    EXPECT_TRUE(SameMp3(g_mp3EncConfig, expected));
}

// How stored values outside the lists show and what OK then keeps.
TEST_F(EncConfigDlgTest, Mp3StoredValuesOutsideTheLists)
{
    // The first four values go into an otherwise default record. In kept only those four fields
    // count, and the zeros between them are filler that is never compared. A rate of 96000 shows
    // as "No Resample" and is stored as -1. In the last case stereo 7 becomes 1, method 9 becomes
    // 0 and quality 12 becomes 9.
    struct Case {
        std::int32_t resample, stereo, method, quality;
        const char* shownRate;
        MP3ENC_STRUCT kept;  // the resample rate, stereo mode, method and quality OK stores
    } cases[] = {
        {0, 1, 0, 5, "Encoder Decide", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
        {44100, 1, 1, 5, "44100", {44100, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5}},
        {96000, 1, 2, 5, "No Resample", {-1, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 5}},
        // Out of range: nothing selected or checked, and OK brings each into its range.
        {8000, 7, 9, 12, "8000", {8000, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}},
    };
    for (const Case& c : cases) {
        // OK in the previous pass has rewritten the record, so every case starts from the defaults
        // again.
        SetDefaultMp3EncConfig();
        g_mp3EncConfig.nResample = c.resample;
        g_mp3EncConfig.nStereoMode = c.stereo;
        g_mp3EncConfig.nMethod = c.method;
        g_mp3EncConfig.nVbrQuality = c.quality;
        // Starting from the stored record makes the final comparison cover the other fields too:
        // OK must leave them as they were.
        MP3ENC_STRUCT expected = g_mp3EncConfig;
        expected.nResample = c.kept.nResample;
        expected.nStereoMode = c.kept.nStereoMode;
        expected.nMethod = c.kept.nMethod;
        expected.nVbrQuality = c.kept.nVbrQuality;
        Run<CMP3EncConfigDlg>([&](CMP3EncConfigDlg& dlg) {
            EXPECT_EQ(Text(dlg, IDC_MP3_RESAMPLE), c.shownRate);
            // The method alone decides for all three checks below. That holds because stereo,
            // method and quality go out of range together, in the last case; a case with only one
            // of them out needs a separate flag for each.
            const bool inRange = c.method <= 2;
            EXPECT_EQ(Combo(dlg, IDC_MP3_STEREO)->currentIndex(), inRange ? c.stereo : -1);
            EXPECT_EQ(Combo(dlg, IDC_MP3_VBR_QUALITY)->currentIndex(), inRange ? c.quality : -1);
            // Counts the picked method buttons: one for methods 0 to 2, none for method 9.
            int checked = 0;
            for (int id : {IDC_MP3_CBR, IDC_MP3_VBR, IDC_MP3_ABR})
                checked += Checked(dlg, id);
            EXPECT_EQ(checked, inRange ? 1 : 0);
            ClickOk(dlg);
        });
        EXPECT_TRUE(SameMp3(g_mp3EncConfig, expected)) << c.resample;
    }
}

// Cancel, Escape and the close box change nothing in any of the three dialogs.
TEST_F(EncConfigDlgTest, CancelLeavesTheSettings)
{
    // Taken once, before the loop. Each pass has to leave the global equal to it, so the next pass
    // starts from the same values.
    const MP3ENC_STRUCT mp3 = g_mp3EncConfig;
    // These take the base class, so the same three ways of leaving serve all three dialog types.
    const std::function<void(CDialog&)> leave[] = {
        [](CDialog& dlg) { QTest::mouseClick(dlg.GetDlgItem(IDCANCEL), Qt::LeftButton); },
        [](CDialog& dlg) { QTest::keyClick(&dlg, Qt::Key_Escape); },
        [](CDialog& dlg) { dlg.close(); },
    };
    for (const auto& how : leave) {
        EXPECT_EQ(Run<CMP3EncConfigDlg>([&](CMP3EncConfigDlg& dlg) {
                      Combo(dlg, IDC_MP3_PRESET)->setCurrentIndex(3);
                      Button(dlg, IDC_MP3_CRC)->click();
                      Button(dlg, IDC_MP3_VBR)->click();
                      how(dlg);
                  }),
                  IDCANCEL);
        EXPECT_TRUE(SameMp3(g_mp3EncConfig, mp3));

        // Both limits are set, so both boxes start checked. The click clears the maximum and the
        // minimum becomes 64, which OK would store as {-1, 64}.
        g_oggEncConfig = {192, 96};
        EXPECT_EQ(Run<COggEncConfigDlg>([&](COggEncConfigDlg& dlg) {
                      Button(dlg, IDC_OGG_SET_MAX)->click();
                      static_cast<QLineEdit*>(dlg.GetDlgItem(IDC_OGG_MIN))->setText("64");
                      how(dlg);
                  }),
                  IDCANCEL);
        EXPECT_EQ(g_oggEncConfig.nMaxBitrate, 192);
        EXPECT_EQ(g_oggEncConfig.nMinBitrate, 96);

        // Entry 4 would be stored as 5000. The 2000 expected afterwards is the default from SetUp.
        EXPECT_EQ(Run<CApeEncConfigDlg>([&](CApeEncConfigDlg& dlg) {
                      Combo(dlg, IDC_APE_LEVEL)->setCurrentIndex(4);
                      how(dlg);
                  }),
                  IDCANCEL);
        EXPECT_EQ(g_nApeLevel, 2000);
    }
}

// The limits: what each stored pair shows, what OK stores, and the refusals, which
// keep the dialog open and change nothing (the maximum included).
TEST_F(EncConfigDlgTest, OggLimitsAndValidation)
{
    // A stored limit of -1 or 0 means none, and a cleared box stores -1 whatever its edit holds.
    // For a checked box "224kbps" gives 224, and "99999999999" is cut to OGG_MAX_LIMIT_KBPS.
    // Values such as "0", "" and "-5" are refused with message 68 for the maximum, and "none" with
    // 69 for the minimum.
    struct Case {
        OGGENC_STRUCT stored;
        bool setMax;
        const char* maxText;
        bool setMin;
        const char* minText;
        int refusal;  // the message number, 0 for none
        OGGENC_STRUCT expected;
    } cases[] = {
        {{-1, -1}, false, "", false, "", 0, {-1, -1}},
        {{-1, 0}, true, "256", true, "48", 0, {256, 48}},
        {{320, 64}, false, "320", false, "64", 0, {-1, -1}},
        {{320, 64}, true, "224kbps", true, "32", 0, {224, 32}},
        {{-1, -1}, true, "0", false, "", 68, {-1, -1}},
        {{-1, -1}, true, "", false, "", 68, {-1, -1}},
        {{320, -1}, true, "-5", true, "64", 68, {320, -1}},
        {{320, 64}, true, "256", true, "none", 69, {320, 64}},
        {{-1, -1}, false, "", true, "99999999999", 0, {-1, OGG_MAX_LIMIT_KBPS}},
    };
    for (const Case& c : cases) {
        g_oggEncConfig = c.stored;
        // The prompt collects message boxes across dialogs, so without this a second refusal would
        // break the check for exactly one box.
        prompt.boxes.clear();
        int result = Run<COggEncConfigDlg>([&](COggEncConfigDlg& dlg) {
            EXPECT_EQ(dlg.windowTitle().toStdString(), "Ogg Encoding Configuration ...");
            EXPECT_EQ(Text(dlg, IDC_OGG_SET_MAX), "Set Maximum bitrate");
            // One row for each limit, so the maximum and the minimum go through the same checks.
            const struct {
                int box, edit;
                std::int32_t stored;
                bool set;
                const char* text;
            } limits[] = {{IDC_OGG_SET_MAX, IDC_OGG_MAX, c.stored.nMaxBitrate, c.setMax, c.maxText},
                          {IDC_OGG_SET_MIN, IDC_OGG_MIN, c.stored.nMinBitrate, c.setMin, c.minText}};
            for (const auto& l : limits) {
                const bool on = l.stored > 0;
                EXPECT_EQ(Checked(dlg, l.box), on);
                EXPECT_EQ(dlg.GetDlgItem(l.edit)->isEnabled(), on);
                EXPECT_EQ(Text(dlg, l.edit), on ? std::to_string(l.stored) : "");
                // A click toggles the box, so it is clicked only when its state has to change: a
                // stored 320 that stays set needs no click, a stored -1 that is to be set needs
                // one.
                if (l.set != on)
                    Button(dlg, l.box)->click();
                EXPECT_EQ(dlg.GetDlgItem(l.edit)->isEnabled(), l.set);
                // Written even when the edit is disabled, which shows that the box and not the
                // text decides whether a limit is stored.
                static_cast<QLineEdit*>(dlg.GetDlgItem(l.edit))->setText(l.text);
            }
            ClickOk(dlg);
            // An accepted OK has already ended the dialog; the rest is for refusals.
            if (c.refusal == 0)
                return;
            EXPECT_FALSE(dlg.IsEnded());
            ASSERT_EQ(prompt.boxes.size(), 1u);
            EXPECT_EQ(prompt.boxes[0].text, GetLangString(c.refusal));
            EXPECT_EQ(prompt.boxes[0].owner, &dlg);  // in front of the dialog, not behind it
            EXPECT_EQ(g_oggEncConfig.nMaxBitrate, c.stored.nMaxBitrate);
            // A refused dialog is still open and has to be cancelled for DoModal to return, which
            // is why a refusal ends in IDCANCEL below.
            QTest::mouseClick(dlg.GetDlgItem(IDCANCEL), Qt::LeftButton);
        });
        EXPECT_EQ(result, c.refusal ? IDCANCEL : IDOK) << c.maxText << "/" << c.minText;
        EXPECT_EQ(g_oggEncConfig.nMaxBitrate, c.expected.nMaxBitrate) << c.maxText << "/" << c.minText;
        EXPECT_EQ(g_oggEncConfig.nMinBitrate, c.expected.nMinBitrate) << c.maxText << "/" << c.minText;
    }
}

// Entry n of the list stands for level (n + 1) * 1000, so 2000 shows as entry 1 and choosing entry
// 4 stores 5000. Levels such as 2500 and 7000 match no entry and select nothing: OK then keeps
// 2500 when nothing is chosen, while choosing entry 2 replaces 7000 with 3000.
TEST_F(EncConfigDlgTest, ApeLevels)
{
    struct Case {
        std::int32_t stored;
        int shown;   // the selected entry, -1 for none
        int choose;  // the entry chosen before OK, -1 to leave it
        std::int32_t expected;
    } cases[] = {{2000, 1, 4, 5000}, {4000, 3, 0, 1000}, {2500, -1, -1, 2500}, {7000, -1, 2, 3000}};
    for (const Case& c : cases) {
        g_nApeLevel = c.stored;
        Run<CApeEncConfigDlg>([&](CApeEncConfigDlg& dlg) {
            EXPECT_EQ(dlg.windowTitle().toStdString(), "APE Encoding Configuration ...");
            EXPECT_EQ(Text(dlg, IDC_APE_LEVEL_LABEL), "Compress Level");
            QComboBox* list = Combo(dlg, IDC_APE_LEVEL);
            ASSERT_EQ(list->count(), 5);
            EXPECT_EQ(list->itemText(3).toStdString(), "Extra High");
            EXPECT_EQ(list->currentIndex(), c.shown);
            // Passing -1 on would clear the selection instead of leaving it alone.
            if (c.choose >= 0)
                list->setCurrentIndex(c.choose);
            ClickOk(dlg);
        });
        EXPECT_EQ(g_nApeLevel, c.expected) << c.stored;
    }
}

// The menu commands open the dialogs; what they set is saved at close and read by the
// next window.
TEST(EncConfigDlg, CommandsAndRoundTripThroughTheSettingsFile)
{
    // Declared first, so it is destroyed last, after the prompt and the UI scope.
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CMainFrame& frame = fixture.Create();
    fixture.Pump();
    // One handler serves all three commands and tells the dialogs apart by their type. The last
    // branch takes whatever is neither MP3 nor Ogg, here the APE dialog.
    prompt.onDialog = [&frame](CDialog& dlg) {
        EXPECT_EQ(dlg.parentWidget(), &frame);  // owned, so it stays in front of the window
        if (auto* mp3 = dynamic_cast<CMP3EncConfigDlg*>(&dlg)) {
            Combo(*mp3, IDC_MP3_RESAMPLE)->setCurrentText("48000");
            Combo(*mp3, IDC_MP3_VBR_QUALITY)->setCurrentIndex(2);
            Button(*mp3, IDC_MP3_VBR)->click();
        } else if (auto* ogg = dynamic_cast<COggEncConfigDlg*>(&dlg)) {
            Button(*ogg, IDC_OGG_SET_MAX)->click();
            static_cast<QLineEdit*>(ogg->GetDlgItem(IDC_OGG_MAX))->setText("160");
        } else {
            Combo(dlg, IDC_APE_LEVEL)->setCurrentIndex(2);
        }
        ClickOk(dlg);
    };
    for (UINT id : {ID_MP3_ENCODING, ID_OGG_ENCODING, ID_APE_ENCODING}) {
        EXPECT_TRUE(MenuItemEnabled(frame, id)) << id;
        ASSERT_TRUE(frame.Commands().Execute(id)) << id;
    }
    // Copied now because the global is reset further down, before the second window is created.
    const MP3ENC_STRUCT saved = g_mp3EncConfig;
    EXPECT_EQ(saved.nResample, 48000);
    EXPECT_EQ(saved.nVbrQuality, 2);
    EXPECT_EQ(saved.nMethod, 1);

    CloseListLogs(prompt);
    frame.show();
    frame.close();
    fixture.Destroy();

    // With the defaults back in the globals, the values found after the second Create must have
    // been read from the file and are not leftovers in memory.
    SetDefaultMp3EncConfig();
    SetDefaultOggEncConfig();
    SetDefaultApeEncConfig();
    fixture.Create();
    EXPECT_TRUE(SameMp3(g_mp3EncConfig, saved));
    EXPECT_EQ(g_oggEncConfig.nMaxBitrate, 160);
    // The handler never touched the minimum, so no limit comes back as -1, next to the 160 typed
    // for the maximum.
    EXPECT_EQ(g_oggEncConfig.nMinBitrate, -1);
    EXPECT_EQ(g_nApeLevel, 3000);
}
