// Playing list items from the main window on the test's clocked sound device: item
// after item with wrap-around, stop, previous and next, previews, the status panes,
// the command states and the priority while playing.
#include "app/list/FileListCtrl.h"
#include "app/frame/Priority.h"
#include "app/Resource.h"
#include "audio/PlaybackMusic.h"
#include "tests/app/AppTestSupport.h"
#include "tests/platform/waveout/ClockPcm.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 8000;

std::string Le(std::uint32_t v, int n)
{
    std::string b;
    for (int i = 0; i < n; ++i)
        b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

// An 8 kHz mono WAV file of the given sample width and data.
void WriteWav(const std::string& path, int bits, const std::string& pcm)
{
    const std::uint32_t align = static_cast<std::uint32_t>(bits / 8);
    WriteFileBytes(path, "RIFF" + Le(36 + static_cast<std::uint32_t>(pcm.size()), 4) + "WAVEfmt " + Le(16, 4) +
                             Le(1, 2) + Le(1, 2) + Le(kRate, 4) + Le(kRate * align, 4) + Le(align, 2) + Le(bits, 2) +
                             "data" + Le(static_cast<std::uint32_t>(pcm.size()), 4) + pcm);
}

std::string Samples16(const std::vector<std::int16_t>& samples)
{
    std::string s;
    for (std::int16_t v : samples)
        s += Le(static_cast<std::uint16_t>(v), 2);
    return s;
}

// The heard 16-bit samples as runs of one value: (value, count).
std::vector<std::pair<int, std::size_t>> Runs(const std::string& heard)
{
    std::vector<std::pair<int, std::size_t>> runs;
    for (std::size_t i = 0; i + 1 < heard.size(); i += 2) {
        const int v = static_cast<std::int16_t>(static_cast<unsigned char>(heard[i]) |
                                                (static_cast<unsigned char>(heard[i + 1]) << 8));
        if (runs.empty() || runs.back().first != v)
            runs.push_back({v, 0});
        ++runs.back().second;
    }
    return runs;
}

class Playback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_clock.Loaded()) << m_clock.Error();
        m_clock.Clear();
        m_clock.SetFree(false);
        setenv("AUDIODEV", "tmclock", 1);
        m_fx.Create();
        m_fx.Pump();
    }
    void TearDown() override
    {
        m_fx.Destroy();
        m_clock.SetFree(true);
        unsetenv("AUDIODEV");
    }

    CMainFrame& Frame() { return m_fx.Frame(); }
    CFileListCtrl& List() { return Frame().GetListCtrl(); }

    // A 16-bit item whose every sample is value, of ms milliseconds.
    void AddConstant(const std::string& name, std::int16_t value, int ms)
    {
        AddWav(name, 16, Samples16(std::vector<std::int16_t>(kRate / 1000 * ms, value)));
    }
    void AddWav(const std::string& name, int bits, const std::string& pcm)
    {
        const std::string path = m_fx.m_data.File(name);
        WriteWav(path, bits, pcm);
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(path, rec)) << name;
        List().AppendItem(rec);
    }

    // Runs the window's messages until done holds (false after a generous wait).
    bool PumpUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 4000; ++i) {
            m_fx.Pump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool PumpUntilIdle()
    {
        return PumpUntil([&] { return !Frame().m_bPlaying && !Frame().IsPlaybackRunning(); });
    }
    // Runs a command and waits until the item at index plays on a newly opened device.
    bool RunAndWaitFor(UINT command, int index)
    {
        const int opens = m_clock.Opens();
        Frame().Commands().Execute(command);
        return PumpUntil([&] {
            return m_clock.Opens() == opens + 1 && Frame().m_bPlaying && Frame().m_nPlayIndex == index;
        });
    }

    CClockPcm& m_clock = CClockPcm::Instance();
    CScriptedPrompt m_prompt;
    CQtUiScope m_ui;
    CFrameFixture m_fx;
};

}  // namespace

TEST_F(Playback, ItemsPlayOneAfterAnotherAndWrapAround)
{
    // The middle item has 8-bit samples: the 16-bit sink hears them widened.
    AddConstant("a.wav", 0x1111, 200);
    AddWav("b.wav", 8, std::string(kRate / 5, static_cast<char>(0xA0)));
    AddConstant("c.wav", 0x3333, 200);
    m_clock.SetFree(true);

    Frame().Commands().Execute(ID_PLAY);
    ASSERT_TRUE(Frame().m_bPlaying);
    const std::size_t item = kRate / 5;
    ASSERT_TRUE(PumpUntil([&] { return Runs(m_clock.Heard()).size() >= 4; }));
    Frame().Commands().Execute(ID_PLAY_STOP);
    ASSERT_TRUE(PumpUntilIdle());

    const auto runs = Runs(m_clock.Heard());
    ASSERT_GE(runs.size(), 4u);
    EXPECT_EQ(runs[0], std::make_pair(0x1111, item));
    EXPECT_EQ(runs[1], std::make_pair(0x2000, item));
    EXPECT_EQ(runs[2], std::make_pair(0x3333, item));
    EXPECT_EQ(runs[3].first, 0x1111);  // after the last item the first one again
    EXPECT_TRUE(m_prompt.boxes.empty());
}

TEST_F(Playback, StopPartWayEndsThePlaybackAndNothingFollows)
{
    AddConstant("a.wav", 0x1111, 1000);
    AddConstant("b.wav", 0x2222, 1000);
    const std::string name = List().ItemAt(0).strName;

    m_clock.Allow(2000);
    Frame().Commands().Execute(ID_PLAY);
    ASSERT_TRUE(PumpUntil([&] { return m_clock.Heard().size() == 4000; }));

    // While it plays: the panes, the priority and the command states.
    EXPECT_EQ(Frame().GetPaneText(ID_INDICATOR_PLAY), "Playing " + name);
    EXPECT_EQ(m_fx.priorities.back(), PRIORITY_HIGH);
    Frame().OnActivate(false);
    EXPECT_EQ(m_fx.priorities.back(), PRIORITY_HIGH);  // activation leaves it alone
    m_fx.Pump();
    struct State {
        UINT id;
        bool enabled;
    } playing[] = {
        {ID_PLAY, false}, {ID_POP_PLAY, false}, {ID_PLAY_STOP, true}, {ID_PLAY_PREV, true}, {ID_PLAY_NEXT, true},
        {ID_POP_STOP, true}, {ID_POP_PREV, true}, {ID_POP_NEXT, true}, {ID_CONVERT, false},
    };
    for (const State& s : playing)
        EXPECT_EQ(Frame().Commands().IsEnabled(s.id), s.enabled) << s.id;
    for (UINT button : {8u, 10u, 11u})
        EXPECT_TRUE(Frame().GetToolbarAction(button)->isEnabled()) << button;
    EXPECT_FALSE(Frame().GetToolbarAction(9)->isEnabled());

    Frame().Commands().Execute(ID_PLAY_STOP);
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(m_clock.Heard(), Samples16(std::vector<std::int16_t>(2000, 0x1111)));
    EXPECT_EQ(m_clock.PendingBytes(), 0u);  // the rest was dropped, not played out
    EXPECT_EQ(Frame().GetPaneText(ID_INDICATOR_PLAY), "");
    EXPECT_EQ(Frame().GetPaneText(ID_INDICATOR_TIME), "");
    EXPECT_EQ(m_fx.priorities.back(), PRIORITY_NORMAL);
    for (const State& s : playing)
        EXPECT_EQ(Frame().Commands().IsEnabled(s.id), !s.enabled) << s.id;

    // Nothing follows, even once the device runs on.
    m_clock.SetFree(true);
    for (int i = 0; i < 20; ++i)
        m_fx.Pump();
    EXPECT_FALSE(Frame().m_bPlaying);
    EXPECT_EQ(m_clock.Opens(), 1);
}

TEST_F(Playback, NextAndPrevWrapAroundTheList)
{
    AddConstant("a.wav", 0x1111, 1000);
    AddConstant("b.wav", 0x2222, 1000);
    AddConstant("c.wav", 0x3333, 1000);
    List().SetSelected(2, true);

    struct Step {
        UINT command;
        int index;
    } steps[] = {
        {ID_PLAY, 2},       // the selected item
        {ID_PLAY_NEXT, 0},  // past the last item
        {ID_POP_PREV, 2},   // before the first item
        {ID_PLAY_PREV, 1},
        {ID_POP_NEXT, 2},
    };
    int opens = 0;
    for (const Step& s : steps) {
        ASSERT_TRUE(RunAndWaitFor(s.command, s.index)) << s.command;
        EXPECT_EQ(m_clock.Opens(), ++opens) << s.command;
        EXPECT_EQ(m_fx.priorities.back(), PRIORITY_HIGH) << s.command;
    }
    // What the device hears is the item now playing.
    m_clock.Allow(10);
    ASSERT_TRUE(PumpUntil([&] { return m_clock.Heard().size() == 20; }));
    EXPECT_EQ(Runs(m_clock.Heard()).front().first, 0x3333);
    Frame().Commands().Execute(ID_PLAY_STOP);
    ASSERT_TRUE(PumpUntilIdle());
}

TEST_F(Playback, PositionPaneShowsTheTimeInTheFile)
{
    AddConstant("a.wav", 0x1111, 1000);
    Frame().Commands().Execute(ID_PLAY);
    ASSERT_TRUE(Frame().m_bPlaying);
    // The second is read ahead at once: its last progress comes before the cases' own.
    ASSERT_TRUE(PumpUntil([&] { return Frame().GetPaneText(ID_INDICATOR_TIME) == " 00 : 00 : 01 "; }));

    // The pane counts in the list record's range, whatever the range.
    struct Case {
        std::int64_t startMs, convertMs;
        WPARAM permille;
        const char* text;
    } cases[] = {
        {60000, 1000, 0, " 00 : 01 : 00 "},
        {0, 3723000, 1000, " 01 : 02 : 03 "},
        {0, 10000, 500, " 00 : 00 : 05 "},
        {90000000, 1000, 0, " 25 : 00 : 00 "},
    };
    const MUSIC_STRUCT original = List().ItemAt(0);
    for (const Case& c : cases) {
        MUSIC_STRUCT rec = original;
        rec.format.llStartMs = c.startMs;
        rec.format.llConvertMs = c.convertMs;
        List().SetItem(0, rec);
        PostMessage(Frame().GetSafeHwnd(), WM_MUSIC_PROGRESS, c.permille, 0);
        m_fx.Pump();
        EXPECT_EQ(Frame().GetPaneText(ID_INDICATOR_TIME), c.text) << c.startMs << " " << c.permille;
    }
    List().SetItem(0, original);
    Frame().OnPlayStop();
    ASSERT_TRUE(PumpUntilIdle());
}

TEST_F(Playback, PreviewOfARangesEndPlaysTheFiveSecondsBeforeIt)
{
    // Each sample holds the second it belongs to.
    std::vector<std::int16_t> ramp(13 * kRate);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::int16_t>(i / kRate);
    AddWav("ramp.wav", 16, Samples16(ramp));
    AddConstant("after.wav", 0x2222, 200);
    m_clock.SetFree(true);

    struct Case {
        int posMs;
        std::vector<std::pair<int, std::size_t>> heard;
    } cases[] = {
        {12000, {{7, kRate}, {8, kRate}, {9, kRate}, {10, kRate}, {11, kRate}}},
        {3000, {{0, kRate}, {1, kRate}, {2, kRate}}},  // what there is before the end
    };
    for (const Case& c : cases) {
        m_clock.Clear();
        m_clock.SetFree(true);
        Frame().PlaySelected(2, c.posMs);
        ASSERT_TRUE(Frame().m_bPlaying);
        ASSERT_TRUE(PumpUntilIdle());
        EXPECT_EQ(Runs(m_clock.Heard()), c.heard) << c.posMs;  // and no other item after it
    }
}

TEST_F(Playback, FailedStartsLeaveNothingPlaying)
{
    MUSIC_STRUCT aac;
    aac.strPath = m_fx.m_data.File("song.aac");
    aac.nType = TYPE_AAC;
    aac.format = {44100, 2, 128, 16, 0, 1000, 1000};
    struct Case {
        const char* device;
        bool aacItem;
        const char* message;
    } cases[] = {
        {"tmclock", true, "InitSrcMusic failed."},
        {"tm-no-such-device", false, "Specified device identifier is out of range."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        List().ClearList();
        if (c.aacItem)
            List().AppendItem(aac);
        else
            AddConstant("a.wav", 0x1111, 200);
        setenv("AUDIODEV", c.device, 1);
        m_prompt.boxes.clear();
        m_fx.priorities.clear();
        Frame().Commands().Execute(ID_PLAY);
        m_fx.Pump();
        ASSERT_EQ(m_prompt.boxes.size(), 1u);
        EXPECT_NE(m_prompt.boxes[0].text.find(c.message), std::string::npos) << m_prompt.boxes[0].text;
        EXPECT_FALSE(Frame().m_bPlaying);
        EXPECT_FALSE(Frame().IsPlaybackRunning());
        EXPECT_TRUE(Frame().Commands().IsEnabled(ID_PLAY));
        EXPECT_FALSE(Frame().Commands().IsEnabled(ID_PLAY_STOP));
        EXPECT_EQ(Frame().GetPaneText(ID_INDICATOR_PLAY), "");
        EXPECT_TRUE(m_fx.priorities.empty());
    }
}

TEST_F(Playback, ClosingWhilePlayingStopsAndJoinsThePlayback)
{
    AddConstant("a.wav", 0x1111, 1000);
    m_clock.Allow(100);
    Frame().Commands().Execute(ID_PLAY);
    ASSERT_TRUE(PumpUntil([&] { return m_clock.Heard().size() == 200; }));
    m_fx.Destroy();  // the reader is asleep in the sink, waiting for the device
    EXPECT_EQ(m_clock.PendingBytes(), 0u);
}

TEST_F(Playback, PreviewAskedForWhileAnItemPlaysStartsWhenThatOneHasEnded)
{
    AddConstant("a.wav", 0x1111, 1000);
    AddConstant("b.wav", 0x2222, 1000);
    Frame().Commands().Execute(ID_PLAY);
    ASSERT_TRUE(Frame().IsPlaybackRunning());
    const CMusic* firstReader = Frame().m_pPlayReader;

    // The running playback is stopped; its objects stay until its finished message.
    Frame().PlaySelected(1, 500);
    EXPECT_EQ(Frame().m_pPlayReader, firstReader);
    ASSERT_TRUE(PumpUntil([&] { return m_clock.Opens() == 2; }));
    EXPECT_TRUE(Frame().m_bPlaying);
    EXPECT_EQ(Frame().m_nPlayIndex, 0);

    m_clock.SetFree(true);
    ASSERT_TRUE(PumpUntilIdle());
    // From 500 ms on for the item's convert length: the file's last half second.
    EXPECT_EQ(m_clock.Heard(), Samples16(std::vector<std::int16_t>(kRate / 2, 0x1111)));
    EXPECT_EQ(m_clock.Opens(), 2);  // a preview goes on with no other item
}

TEST_F(Playback, ItemsLeavingTheListMeanwhileStillWrap)
{
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        AddConstant(name, 0x1111, 1000);
    List().SetSelected(2, true);
    ASSERT_TRUE(RunAndWaitFor(ID_PLAY, 2));
    List().DeleteItem(2);
    List().DeleteItem(1);
    ASSERT_TRUE(RunAndWaitFor(ID_PLAY_PREV, 0));  // the index before 2 is gone as well
    AddConstant("d.wav", 0x1111, 1000);
    List().DeleteItem(0);
    ASSERT_TRUE(RunAndWaitFor(ID_PLAY_NEXT, 0));
    Frame().OnPlayStop();
    ASSERT_TRUE(PumpUntilIdle());
}
