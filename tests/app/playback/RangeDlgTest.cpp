// The conversion range dialog: opening values, clamping of typed values, what OK and
// Cancel do to the selected items, its previews, and a trimmed item's conversion.
#include "app/frame/DlgBar.h"
#include "app/playback/EnterTimeDlg.h"
#include "app/list/FileListCtrl.h"
#include "tests/app/ConvertTestSupport.h"
#include "tests/platform/waveout/ClockPcm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QCoreApplication>
#include <QScrollBar>
#include <QSlider>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

// The cast is unchecked, so id must name a button of the dialog. Qt's click() does nothing on a
// disabled button, and otherwise its directly connected handlers have run when it returns, so
// callers can check the result on the next line.
void Click(CDialog& dlg, int id) { static_cast<QAbstractButton*>(dlg.GetDlgItem(id))->click(); }

// The four fields as "h m s ms".
std::string Fields(CDialog& d)
{
    // The texts are joined as they stand, without padding or parsing, so an empty field shows up
    // as two spaces in a row: "0 0  0" has no seconds.
    return d.GetDlgItemText(IDC_TIME_HOUR) + " " + d.GetDlgItemText(IDC_TIME_MINUTE) + " " +
           d.GetDlgItemText(IDC_TIME_SECOND) + " " + d.GetDlgItemText(IDC_TIME_MILLISECOND);
}

// The fields are set one at a time from the hour down, so the dialog also sees the mixed values in
// between. A mixed value beyond the maximum would be clamped and all four fields rewritten, so
// callers pick numbers that stay in range on the way, unless they want the clamping.
void Type(CDialog& d, const std::string& h, const std::string& m, const std::string& s, const std::string& ms)
{
    d.SetDlgItemText(IDC_TIME_HOUR, h);
    d.SetDlgItemText(IDC_TIME_MINUTE, m);
    d.SetDlgItemText(IDC_TIME_SECOND, s);
    d.SetDlgItemText(IDC_TIME_MILLISECOND, ms);
}

bool Enabled(CDialog& d, int id) { return d.GetDlgItem(id)->isEnabled(); }

// A test sets act, then runs a frame command; the prompt hands the dialog to act while the command
// is still running, and the test checks the list once Execute has returned. Checks on the open
// dialog therefore belong in act, which also has to end it.
class RangeDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = &fixture.Create();
        fixture.Pump();
        // Each dialog shown in these tests is taken for a range dialog without a check; a test
        // that opens another kind needs its own handler, as the conversion test below has. The
        // count goes up before act is looked at, so a dialog is counted even with no act set.
        prompt.onDialog = [this](CDialog& d) {
            ++shown;
            if (act)
                act(static_cast<CEnterTimeDlg&>(d));
        };
    }
    // The numbers go into the record unchecked, which lets tests build ranges that don't fit their
    // file, such as a start past the end. The path is only a label here; tests that play or
    // convert use real files instead.
    void Add(std::int64_t lengthMs, std::int64_t startMs, std::int64_t convertMs, bool selected = true)
    {
        MUSIC_STRUCT rec;
        // The count is taken before the append, so the first item is item0.wav, and numbering
        // starts again after Clear().
        rec.strPath = "/music/item" + std::to_string(List().GetItemCount()) + ".wav";
        rec.nType = TYPE_WAV;
        rec.format.llLengthMs = lengthMs;
        rec.format.llStartMs = startMs;
        rec.format.llConvertMs = convertMs;
        List().AppendItem(rec);
        List().SetSelected(List().GetItemCount() - 1, selected);
    }
    CFileListCtrl& List() { return frame->GetListCtrl(); }
    void Clear() { List().ClearList(); }
    // Gives "start+convert" in milliseconds, such as "12345+100000" for 100,000 ms from 12,345 on.
    // The file's length is left out.
    std::string Range(int row)
    {
        const MUSIC_FORMAT& f = List().ItemAt(row).format;
        return std::to_string(f.llStartMs) + "+" + std::to_string(f.llConvertMs);
    }

    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CMainFrame* frame = nullptr;
    int shown = 0;
    // Stays set from one command to the next, so a test replaces it before each dialog that should
    // behave differently.
    std::function<void(CEnterTimeDlg&)> act;
};

}  // namespace

TEST_F(RangeDlgTest, CommandsNeedASelection)
{
    Add(200000, 0, 200000, false);
    // Pending messages run before the menu state is read, here and after the selection below.
    fixture.Pump();
    for (UINT id : {ID_SET_START_POS, ID_SET_LENGTH})
        EXPECT_FALSE(MenuItemEnabled(*frame, id)) << id;
    List().SetSelected(0, true);
    fixture.Pump();
    for (UINT id : {ID_SET_START_POS, ID_SET_LENGTH})
        EXPECT_TRUE(MenuItemEnabled(*frame, id)) << id;
    // The list's context menu runs the same dialog.
    act = [](CEnterTimeDlg& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Set Conversion Length");
        d.OnCancel();
    };
    frame->Commands().Execute(ID_POP_LENGTH);
    EXPECT_EQ(shown, 1);
}

TEST_F(RangeDlgTest, OpensOnTheItemsValueAndOkKeepsItUntouched)
{
    Add(200000, 12345, 100000);
    act = [](CEnterTimeDlg& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Set Conversion Start Pos");
        // The slider counts thousandths of the maximum, rounded down: 12345 * 1000 / 200000 =
        // 61.7, so 61.
        EXPECT_EQ(d.m_slider->value(), 61);
        EXPECT_EQ(Fields(d), "0 0 12 345");
        EXPECT_EQ(d.GetDlgItemText(IDC_TIME_PLAY), "Play");
        EXPECT_TRUE(Enabled(d, IDC_TIME_PLAY));
        EXPECT_FALSE(Enabled(d, IDC_TIME_STOP));
        Click(d, IDOK);
    };
    frame->Commands().Execute(ID_SET_START_POS);
    ASSERT_EQ(shown, 1);
    // The slider's place 61 would stand for 12,200 ms. The exact 12,345 must survive OK, so
    // opening the dialog may not take its value from the slider.
    EXPECT_EQ(Range(0), "12345+100000");

    // The slider moves the value on its grid of thousandths.
    act = [](CEnterTimeDlg& d) {
        // 500 thousandths of 200,000 ms are 100,000 ms, or 1 min 40 s. The 100,000 ms to convert
        // still just fit behind that start, so they stay.
        d.m_slider->setValue(500);
        EXPECT_EQ(Fields(d), "0 1 40 0");
        Click(d, IDOK);
    };
    frame->Commands().Execute(ID_SET_START_POS);
    EXPECT_EQ(Range(0), "100000+100000");

    // An up-down control writes its number into its field as a plain number.
    act = [](CEnterTimeDlg& d) {
        // From 0 1 40 0 the seconds go to 20 and the milliseconds to 42: 60000 + 20000 + 42 =
        // 80042.
        d.m_spinSecond->setValue(20);
        d.m_spinMillisecond->setValue(42);
        EXPECT_EQ(Fields(d), "0 1 20 42");
        Click(d, IDOK);
    };
    frame->Commands().Execute(ID_SET_START_POS);
    EXPECT_EQ(Range(0), "80042+100000");
    // Opened once more on a value off the slider's 200 ms grid, the dialog has to show and keep it
    // to the millisecond.
    act = [](CEnterTimeDlg& d) {
        EXPECT_EQ(Fields(d), "0 1 20 42");
        Click(d, IDOK);
    };
    frame->Commands().Execute(ID_SET_START_POS);
    EXPECT_EQ(Range(0), "80042+100000");
}

TEST_F(RangeDlgTest, TypedValuesAreClampedToTheRange)
{
    // The item: 200,000 ms from 30,000 on, 100,000 of them to convert. One field typed.
    struct {
        const char* what;
        // Picks the dialog and with it the maximum: the whole 200,000 ms for a start, but 200000 -
        // 30000 = 170,000 for a length. The start dialog opens on 0 0 30 0, the length dialog on 0
        // 1 40 0.
        bool length;
        int field;
        const char* text;
        // All four fields after the one was typed. A clamped value is written back to every field:
        // 3 minutes make the length 220,000 ms, which becomes 170,000 and shows as 0 2 50 0. A
        // value in range leaves the text alone, even an "x" that counts as 0.
        const char* fields;
        // Thousandths of the dialog's own maximum, rounded down: 90,000 of 200,000 give 450, and
        // 100,005 of 170,000 give 588.
        int slider;
        const char* range;
    } cases[] = {
        // A start clamped to the end: the item keeps nothing to convert.
        {"an hour into the start", false, IDC_TIME_HOUR, "1", "0 3 20 0", 1000, "200000+0"},
        {"below zero", false, IDC_TIME_SECOND, "-5", "0 0 0 0", 0, "0+100000"},
        {"a minute", false, IDC_TIME_MINUTE, "1", "0 1 30 0", 450, "90000+100000"},
        {"a huge number", false, IDC_TIME_HOUR, "999999999999999999", "0 3 20 0", 1000, "200000+0"},
        {"text counts as 0", false, IDC_TIME_MINUTE, "x", "0 x 30 0", 150, "30000+100000"},
        {"an empty field changes nothing", false, IDC_TIME_SECOND, "", "0 0  0", 150, "30000+100000"},
        {"past the length's range", true, IDC_TIME_MINUTE, "3", "0 2 50 0", 1000, "30000+170000"},
        {"a length", true, IDC_TIME_MILLISECOND, "5", "0 1 40 5", 588, "30000+100005"},
    };
    for (const auto& c : cases) {
        Clear();
        Add(200000, 30000, 100000);
        act = [&](CEnterTimeDlg& d) {
            // Text set from code is not held to the digits-only rule for keys and pasting, which
            // is how "-5" and "x" get into a field here.
            d.SetDlgItemText(c.field, c.text);
            EXPECT_EQ(Fields(d), c.fields) << c.what;
            EXPECT_EQ(d.m_slider->value(), c.slider) << c.what;
            Click(d, IDOK);
            // Should OK leave the dialog open, Cancel ends it, so that the command can return.
            if (!d.IsEnded())
                Click(d, IDCANCEL);
        };
        frame->Commands().Execute(c.length ? ID_SET_LENGTH : ID_SET_START_POS);
        EXPECT_EQ(Range(0), c.range) << c.what;
    }

    // A cleared field holds the value until all four have text again.
    Clear();
    Add(200000, 30000, 100000);
    act = [](CEnterTimeDlg& d) {
        d.SetDlgItemText(IDC_TIME_SECOND, "");
        d.SetDlgItemText(IDC_TIME_MINUTE, "2");
        // The 2 minutes are not counted yet, because the seconds are still empty. Once they read
        // 7, the value becomes 120000 + 7000, and the 100,000 ms to convert shrink to the 73,000
        // left behind that start.
        EXPECT_EQ(d.m_llValueMs, 30000);
        d.SetDlgItemText(IDC_TIME_SECOND, "7");
        EXPECT_EQ(d.m_llValueMs, 127000);
        Click(d, IDOK);
    };
    frame->Commands().Execute(ID_SET_START_POS);
    EXPECT_EQ(Range(0), "127000+73000");
}

// What a user types or pastes into a number field: digits only, at most 18 of them.
TEST_F(RangeDlgTest, FieldsTakeDigitsOnly)
{
    Add(360000000, 0, 360000000);  // 100 hours: nothing typed below is clamped
    act = [](CEnterTimeDlg& d) {
        const struct {
            // Each refused key is dropped and the others still count, so "a1 b2." leaves 12. Of
            // the twenty zeros only 18 fit.
            const char* keys;
            const char* text;
        } typed[] = {{"3p", "3"}, {"-1", "1"}, {"a1 b2.", "12"}, {"00000000000000000000", "000000000000000000"}};
        for (int id : {IDC_TIME_HOUR, IDC_TIME_MINUTE, IDC_TIME_SECOND, IDC_TIME_MILLISECOND}) {
            auto* edit = static_cast<QLineEdit*>(d.GetDlgItem(id));
            for (const auto& t : typed) {
                edit->clear();
                QTest::keyClicks(edit, t.keys);
                EXPECT_EQ(edit->text().toStdString(), t.text) << id << " " << t.keys;
            }
            edit->clear();
            // A paste is taken whole or not at all: "4x" leaves the field empty, where the same
            // two keys typed would have left the 4.
            QApplication::clipboard()->setText("4x");
            edit->paste();
            EXPECT_EQ(edit->text().toStdString(), "") << id;
            QApplication::clipboard()->setText("45");
            edit->paste();
            EXPECT_EQ(edit->text().toStdString(), "45") << id;
        }
        EXPECT_EQ(Fields(d), "45 45 45 45");
        // The last paste left 45 in each field, so the value is 164,745,045 ms, still under the
        // item's 360,000,000; clamping would have rewritten the fields.
        EXPECT_EQ(d.m_llValueMs, 45 * 3600000 + 45 * 60000 + 45 * 1000 + 45);
        Click(d, IDCANCEL);
    };
    frame->Commands().Execute(ID_SET_START_POS);
    EXPECT_EQ(shown, 1);
}

// One value typed for the selected items: OK gives it to each within its own length,
// Cancel to none.
TEST_F(RangeDlgTest, OkSetsEverySelectedItemWithinItsLengthCancelNone)
{
    struct Item {
        std::int64_t length, start, convert;
        bool selected = true;
    };
    const struct {
        const char* what;
        std::vector<Item> items;
        UINT command;
        std::array<const char*, 4> typed;  // h m s ms
        int button;
        // One entry per item in list order, unselected ones included. A start is cut to the item's
        // length, then the convert length to what is left: 250,000 gives 250000+50000 on a 300,000
        // ms item and 200000+0 on a 200,000 ms one. A length is cut to the item's length less its
        // start, so 60,000 becomes 100000 - 80000 = 20,000.
        std::vector<std::string> ranges;
    } cases[] = {
        {"a start for items of every length",
         {{300000, 0, 300000}, {200000, 0, 100000}, {200000, 0, 200000, false}, {100000, 90000, 10000}},
         ID_SET_START_POS, {"0", "4", "10", "0"}, IDOK,
         {"250000+50000", "200000+0", "0+200000", "100000+0"}},  // the unselected one unchanged
        {"a start that shortens a length running past the end", {{200000, 0, 100000}},
         ID_SET_START_POS, {"0", "2", "30", "0"}, IDOK, {"150000+50000"}},
        {"a length for items of other starts, never past their ends", {{200000, 30000, 1000}, {100000, 80000, 1000}},
         ID_SET_LENGTH, {"0", "1", "0", "0"}, IDOK, {"30000+60000", "80000+20000"}},
        {"a start at the first item's very end; a longer item keeps the rest", {{100000, 0, 100000}, {300000, 0, 300000}},
         ID_SET_START_POS, {"0", "1", "40", "0"}, IDOK, {"100000+0", "100000+200000"}},
        {"a start, cancelled", {{200000, 1000, 5000}, {100000, 2000, 6000}},
         ID_SET_START_POS, {"0", "0", "50", "0"}, IDCANCEL, {"1000+5000", "2000+6000"}},
        {"a length, cancelled", {{200000, 1000, 5000}, {100000, 2000, 6000}},
         ID_SET_LENGTH, {"0", "0", "50", "0"}, IDCANCEL, {"1000+5000", "2000+6000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        for (const Item& item : c.items)
            Add(item.length, item.start, item.convert, item.selected);
        // The count runs over all cases, so it starts again here for the check of exactly one
        // dialog per command, however many items are selected.
        shown = 0;
        act = [&](CEnterTimeDlg& d) {
            Type(d, c.typed[0], c.typed[1], c.typed[2], c.typed[3]);
            Click(d, c.button);
            EXPECT_TRUE(d.IsEnded());
        };
        frame->Commands().Execute(c.command);
        EXPECT_EQ(shown, 1);
        for (std::size_t i = 0; i < c.ranges.size(); ++i)
            EXPECT_EQ(Range(static_cast<int>(i)), c.ranges[i]) << i;
        // The frame may not keep a pointer to the dialog once its command has returned.
        EXPECT_EQ(frame->m_pTimeDlg, nullptr);
        EXPECT_TRUE(prompt.boxes.empty());
    }
}

// OK with a length of 0 is refused with a message; the dialog stays until a usable value
// or Cancel. A start is always taken, at the end as well.
TEST_F(RangeDlgTest, BrokenOrEmptyRangesGiveNoNegativeValues)
{
    // The item's numbers come first, and several contradict each other on purpose. With a length
    // of 3000 and a start of 5000 the room left would be -2000; it has to count as 0, so the typed
    // second is clamped to 0 and refused. A negative convert length of -500 comes out as 0 after
    // OK on a start.
    struct {
        const char* what;
        std::int64_t length, start, convert;
        UINT command;
        const char* typed;  // seconds
        bool refused;
        const char* range;
    } cases[] = {
        {"start past the end, length dialog", 3000, 5000, 1000, ID_SET_LENGTH, "1", true, "5000+1000"},
        {"negative convert length, start dialog", 3000, 1000, -500, ID_SET_START_POS, "1", false, "1000+0"},
        {"item of length 0", 0, 0, 0, ID_SET_START_POS, "1", false, "0+0"},
        {"start equals length", 5000, 5000, 0, ID_SET_LENGTH, "1", true, "5000+0"},
        {"length 0", 5000, 1000, 2000, ID_SET_LENGTH, "0", true, "1000+2000"},
        {"start at the end", 5000, 1000, 2000, ID_SET_START_POS, "9", false, "5000+0"},
        {"start just before the end", 5000, 1000, 2000, ID_SET_START_POS, "4", false, "4000+1000"},
    };
    for (const auto& c : cases) {
        Clear();
        Add(c.length, c.start, c.convert);
        prompt.boxes.clear();
        act = [&](CEnterTimeDlg& d) {
            // Checked before anything is typed, since the maximum and the slider are worked out on
            // opening. For the item of length 0 the slider has no range to take thousandths of.
            EXPECT_GE(d.m_llMaxMs, 0) << c.what;
            EXPECT_GE(d.m_slider->value(), 0) << c.what;
            Type(d, "0", "0", c.typed, "0");
            Click(d, IDOK);
            EXPECT_EQ(d.IsEnded(), !c.refused) << c.what;
            // After a refusal Cancel is what ends the dialog, and the item must keep the range it
            // had, even a broken one such as 5000+1000.
            if (!d.IsEnded())
                Click(d, IDCANCEL);
        };
        frame->Commands().Execute(c.command);
        EXPECT_EQ(Range(0), c.range) << c.what;
        // An ASSERT, because the text of the first box is read next.
        ASSERT_EQ(prompt.boxes.size(), c.refused ? 1u : 0u) << c.what;
        if (c.refused) {
            EXPECT_EQ(prompt.boxes[0].text, "The range to convert must be longer than 0 ms.");
        }
    }
}

TEST(RangeDlgConvert, TrimmedItemConvertsToItsRange)
{
    CConvertScope scope;
    CFrameFixture fx;
    CMainFrame& frame = fx.Create();
    fx.Pump();
    std::filesystem::create_directories(scope.dir.File("out"));
    ASSERT_TRUE(MakeSineWav(scope.dir.File("song.wav"), 2.0, 22050, 1));
    MUSIC_STRUCT rec;
    ASSERT_TRUE(ReadRecord(scope.dir.File("song.wav"), rec));
    frame.GetListCtrl().AppendItem(rec);
    frame.GetListCtrl().SetSelected(0, true);

    std::string typed;  // seconds and milliseconds for the next range dialog
    std::string runLog;
    // One handler serves the whole run: the two range commands and the conversion each bring up a
    // dialog, and its type decides what is done. The string in typed has to be set before each
    // range command; it is cut as one digit of seconds, a separator and the milliseconds, so
    // "1.250" gives 1 and 250.
    scope.prompt.onDialog = [&](CDialog& d) {
        if (auto* time = dynamic_cast<CEnterTimeDlg*>(&d)) {
            Type(*time, "0", "0", typed.substr(0, 1), typed.substr(2));
            Click(*time, IDOK);
        } else if (auto* run = dynamic_cast<CConvertDialog*>(&d)) {
            CloseRunWhenFinished(*run, [&](CConvertDialog& r) { runLog = LogText(r); });
        }
    };
    typed = "0.500";
    frame.Commands().Execute(ID_SET_START_POS);
    // With the start at 500 the 2-second file has 1500 ms left, so 1250 is taken unclamped.
    typed = "1.250";
    frame.Commands().Execute(ID_SET_LENGTH);
    EXPECT_EQ(frame.GetListCtrl().ItemAt(0).format.llStartMs, 500);
    EXPECT_EQ(frame.GetListCtrl().ItemAt(0).format.llConvertMs, 1250);

    CDlgBar* bar = frame.m_wndDlgBar;
    bar->m_cbTargetType->setCurrentText("wav");
    // The output goes to its own folder because it is named song.wav like the source. The new
    // entry is the last one in the box, hence count() - 1.
    bar->m_cbTargetDir->addItem(QString::fromStdString(scope.dir.File("out")));
    bar->m_cbTargetDir->setCurrentIndex(bar->m_cbTargetDir->count() - 1);
    ASSERT_TRUE(frame.Commands().Execute(ID_CONVERT));
    EXPECT_EQ(runLog, "Completed");
    // The result's length shows that the range reached the converter: untrimmed it would be about
    // 2000 ms.
    EXPECT_EQ(ProbeMs(scope.dir.File("out/song.wav")), 1250);
}

// Previews play on the test's clocked sound device.
class RangeDlgPreview : public RangeDlgTest {
protected:
    // The clock is emptied and held, and the device chosen, before the base class creates the
    // window. If the device failed to load, the ASSERT returns early: frame stays null and gtest
    // skips the test's body, but still runs TearDown().
    void SetUp() override
    {
        ASSERT_TRUE(m_clock.Loaded()) << m_clock.Error();
        m_clock.Clear();
        m_clock.SetFree(false);
        setenv("AUDIODEV", "tmclock", 1);
        RangeDlgTest::SetUp();
    }
    void TearDown() override
    {
        // The window goes first, as destroying it stops and joins a playback that still runs; only
        // then are the shared clock and the environment put back for other tests.
        fixture.Destroy();
        m_clock.SetFree(true);
        unsetenv("AUDIODEV");
    }
    // Runs both Qt's events and the window's messages, because the end of a playback reaches the
    // frame and the dialog through them. Tests call it from act, with the dialog still open. It
    // gives up with false after 4000 rounds of 5 ms, at least 20 seconds.
    bool PumpUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 4000; ++i) {
            QCoreApplication::processEvents();
            fixture.Pump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void AddWav(int ms, int startMs = 0)
    {
        const std::string path = fixture.m_data.File("a.wav");
        MakeWav(path, ms);
        AddFile(path, ms, startMs);
    }
    // Adds a selected item that converts from startMs to the file's end. A failed ASSERT only
    // leaves this helper; the calling test goes on without the item.
    void AddFile(const std::string& path, int ms, int startMs = 0)
    {
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(path, rec));
        rec.format.llStartMs = startMs;
        rec.format.llConvertMs = ms - startMs;
        List().AppendItem(rec);
        List().SetSelected(List().GetItemCount() - 1, true);
    }
    CClockPcm& m_clock = CClockPcm::Instance();
};

TEST_F(RangeDlgPreview, PlayDisablesInputsUntilThePreviewEnds)
{
    AddWav(1000);
    struct {
        int button;
        int samples;  // 8 kHz mono 16-bit: what the preview plays
    } cases[] = {
        {IDC_TIME_PLAY, 8000 / 1000 * 600},   // from 400 ms to the end
        {IDC_TIME_PLAY_END, 8000 / 1000 * 400},  // the 5 s before 400 ms: what there is of them
    };
    for (const auto& c : cases) {
        m_clock.Clear();
        // The held clock keeps the preview from ending while the disabled inputs are checked;
        // SetFree(true) further down lets it run out.
        m_clock.SetFree(false);
        act = [&](CEnterTimeDlg& d) {
            Type(d, "0", "0", "0", "400");
            Click(d, c.button);
            EXPECT_TRUE(frame->m_bPlaying);
            for (int id : {IDC_TIME_PLAY, IDC_TIME_PLAY_END, IDC_TIME_SLIDER, IDC_TIME_HOUR, IDC_TIME_SPIN_HOUR})
                EXPECT_FALSE(Enabled(d, id)) << id;
            EXPECT_TRUE(Enabled(d, IDC_TIME_STOP));
            EXPECT_TRUE(Enabled(d, IDOK));
            m_clock.SetFree(true);
            EXPECT_TRUE(PumpUntil([&] { return !frame->m_bPlaying; }));
            EXPECT_TRUE(Enabled(d, IDC_TIME_PLAY));
            EXPECT_FALSE(Enabled(d, IDC_TIME_STOP));
            Click(d, IDCANCEL);
        };
        frame->Commands().Execute(ID_SET_START_POS);
        // Two bytes a sample: Play gives 4800 samples or 9600 bytes, the other button 3200 samples
        // or 6400 bytes.
        EXPECT_EQ(m_clock.Heard().size(), static_cast<size_t>(c.samples * 2)) << c.button;
    }
}

// The start dialog's value is a place in the file, the length dialog's a length from the
// item's own start: each preview plays the stretch the user is setting.
TEST_F(RangeDlgPreview, PreviewsOfATrimmedItemPlayWhatTheValueMeans)
{
    AddWav(1000, 200);
    struct {
        UINT command;
        int button;
        // The length dialog's 300 ms count from the item's start at 200, so its place in the file
        // is 500 ms. The stretch before that place reaches back to the file's beginning, not just
        // to the item's start, so the last case hears 500 ms and not 300.
        int heardMs;
    } cases[] = {
        {ID_SET_START_POS, IDC_TIME_PLAY, 600},      // 400 ms to the end of the file
        {ID_SET_START_POS, IDC_TIME_PLAY_END, 400},  // up to 400 ms in the file
        {ID_SET_LENGTH, IDC_TIME_PLAY, 500},         // from 200 + 300 ms to the end
        {ID_SET_LENGTH, IDC_TIME_PLAY_END, 500},     // up to 200 + 300 ms
    };
    for (const auto& c : cases) {
        m_clock.Clear();
        m_clock.SetFree(true);
        act = [&](CEnterTimeDlg& d) {
            Type(d, "0", "0", "0", c.command == ID_SET_LENGTH ? "300" : "400");
            Click(d, c.button);
            EXPECT_TRUE(PumpUntil([&] { return !frame->m_bPlaying; }));
            Click(d, IDCANCEL);
        };
        frame->Commands().Execute(c.command);
        // 8 samples a millisecond of 2 bytes each, so 600 ms are 9600 bytes.
        EXPECT_EQ(m_clock.Heard().size(), static_cast<size_t>(8 * c.heardMs * 2)) << c.command << " " << c.button;
    }
}

// The length dialog's value at the item's end: Play has nothing left to play, and says
// nothing of it, whatever the format.
TEST_F(RangeDlgPreview, PlayAtAnItemsEndPlaysNothingQuietly)
{
    const std::string wav = fixture.m_data.File("a.wav"), ogg = fixture.m_data.File("a.ogg");
    MakeWav(wav, 1000);
    // Needs the oggenc program on the machine; without it the test fails here.
    ASSERT_EQ(RunCommand("oggenc -Q -o " + ShellQuote(ogg) + " " + ShellQuote(wav)), 0);
    for (const std::string& path : {wav, ogg}) {
        Clear();
        AddFile(path, 1000);
        // The typed second must be exactly the end. Were the encoded file read as longer, there
        // would be something left to play.
        ASSERT_EQ(List().ItemAt(0).format.llLengthMs, 1000) << path;
        m_clock.Clear();
        m_clock.SetFree(true);
        prompt.boxes.clear();
        act = [&](CEnterTimeDlg& d) {
            Type(d, "0", "0", "1", "0");
            Click(d, IDC_TIME_PLAY);
            EXPECT_TRUE(PumpUntil([&] { return !frame->m_bPlaying; })) << path;
            Click(d, IDCANCEL);
        };
        frame->Commands().Execute(ID_SET_LENGTH);
        EXPECT_TRUE(m_clock.Heard().empty()) << path;
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(prompt.boxes.empty()) << path << ": " << prompt.boxes.front().text;
    }
}

TEST_F(RangeDlgPreview, OpenedWhilePlayingAndStopped)
{
    AddWav(1000);
    // The clock is held, so the item is still playing when the dialog opens.
    frame->Commands().Execute(ID_PLAY);
    ASSERT_TRUE(frame->m_bPlaying);
    act = [&](CEnterTimeDlg& d) {
        EXPECT_FALSE(Enabled(d, IDC_TIME_PLAY));
        EXPECT_FALSE(Enabled(d, IDC_TIME_MILLISECOND));
        EXPECT_TRUE(Enabled(d, IDC_TIME_STOP));
        Click(d, IDC_TIME_STOP);
        EXPECT_TRUE(Enabled(d, IDC_TIME_PLAY));
        // Play is enabled as soon as Stop is clicked, but the playback itself winds down through
        // messages, so both flags are awaited before the dialog closes.
        EXPECT_TRUE(PumpUntil([&] { return !frame->m_bPlaying && !frame->IsPlaybackRunning(); }));
        Click(d, IDCANCEL);
    };
    frame->Commands().Execute(ID_SET_START_POS);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(frame->m_pTimeDlg, nullptr);
    // What the dialog hooked up to hear of the playback's end must be gone with it; a later end
    // would otherwise call into a closed dialog.
    EXPECT_FALSE(frame->m_onPlaybackEnded);
}

// Without a sound device a preview does not start: its message is shown and the dialog
// stays as it was, ready for input.
TEST_F(RangeDlgPreview, APreviewThatCannotPlayLeavesTheInputsOn)
{
    AddWav(1000);
    // Replaces the device set in SetUp(). The variable has to name the missing device before the
    // preview tries to open it; TearDown() removes it again.
    setenv("AUDIODEV", "tm-no-such-device", 1);
    for (int button : {IDC_TIME_PLAY, IDC_TIME_PLAY_END}) {
        prompt.boxes.clear();
        act = [&](CEnterTimeDlg& d) {
            Type(d, "0", "0", "0", "400");
            Click(d, button);
            fixture.Pump();
            EXPECT_FALSE(frame->m_bPlaying);
            for (int id : {IDC_TIME_PLAY, IDC_TIME_PLAY_END, IDC_TIME_SLIDER, IDC_TIME_MILLISECOND, IDC_TIME_SPIN_HOUR})
                EXPECT_TRUE(Enabled(d, id)) << button << " " << id;
            EXPECT_FALSE(Enabled(d, IDC_TIME_STOP)) << button;
            Click(d, IDOK);
        };
        frame->Commands().Execute(ID_SET_START_POS);
        EXPECT_EQ(prompt.boxes.size(), 1u) << button;
        // The failed preview does not get in the way of OK: the start becomes 400 and the 1000 ms
        // to convert shrink to 600. The second round starts from that range and ends on it again.
        EXPECT_EQ(Range(0), "400+600") << button;
    }
}
