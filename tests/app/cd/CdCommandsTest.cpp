#include "app/cd/ChooseCDDriveDlg.h"
#include "app/convert/ConvertDialog.h"
#include "app/list/FileListCtrl.h"
#include "app/frame/MainFrame.h"
#include "app/cd/PopupMsgDlg.h"
#include "audio/cd/CdrMusic.h"
#include "audio/cd/ScsiIO.h"
#include "platform/core/TextFormat.h"
#include "platform/scsi/SimulatedDisc.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ConvertTestSupport.h"
#include "tests/support/CdTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Answers S59 ("not blank") by putting a blank disc in, once.
class CDiscChangingPrompt : public CScriptedPrompt {
public:
    std::string sim;
    int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT type) override
    {
        if (text.find("is not blank") != std::string::npos && !sim.empty()) {
            MakeSimulatedDrive(sim, "sr0", SimDiscKind::BlankCdr);
            sim.clear();
        }
        return CScriptedPrompt::MessageBox(owner, text, caption, type);
    }
};

// One burn or blank command on a main window over simulated drive sr0.
struct CdCommandRun {
    CSimulatorScope sim;
    CFrameFixture fixture;
    CDiscChangingPrompt prompt;
    CQtUiScope ui;
    CTempDir dir;
    std::vector<std::string> waitTexts;  // of the wait dialogs shown
    std::string runLog;                  // of the conversion run, when it had to be closed
    bool runClosed = false;              // the run's end waited for its button

    CdCommandRun()
    {
        prompt.onDialog = [this](CDialog& dlg) {
            if (auto* wait = dynamic_cast<CPopupMsgDlg*>(&dlg))
                waitTexts.push_back(wait->GetDlgItemText(IDC_POPUP_TEXT));
            else if (auto* run = dynamic_cast<CConvertDialog*>(&dlg))
                CloseRunWhenFinished(*run, [this](CConvertDialog& d) {
                    runLog = LogText(d);
                    runClosed = !d.IsEnded();
                });
            else
                WaitForListRun(dlg);
        };
    }
    // Adds a sine WAV of the given format to the list.
    void Add(const std::string& name, double seconds, int rate = 44100, int channels = 2)
    {
        ASSERT_TRUE(MakeSineWav(dir.File(name), seconds, rate, channels));
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(dir.File(name), rec));
        fixture.Frame().GetListCtrl().AppendItem(rec);
    }
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const auto& box : prompt.boxes)
            texts.push_back(box.text);
        return texts;
    }
};

// The real CD writer that presses the run's Cancel once it has taken `after` bytes of
// track `track` (from 1), or once it has closed that track (after < 0), and goes on only
// when the question was answered: the cancel lands where the test wants it, whatever the
// machine's speed.
class CCancellingCdWriter : public CCdrMusic {
public:
    // cut receives the bytes of the track taken before the cancel.
    CCancellingCdWriter(const std::string& device, int track, std::int64_t after, std::int64_t& cut)
        : CCdrMusic(device.c_str()), m_llCut(cut), m_nTrack(track), m_llAfter(after)
    {
        m_llCut = -1;
    }
    bool WriteSamples(const void* data, std::uint64_t bytes) override
    {
        const bool ok = CCdrMusic::WriteSamples(data, bytes);
        if (m_llAfter >= 0 && m_llCut < 0 && m_nNextTrack == m_nTrack && m_llWritten >= m_llAfter)
            PressCancel();
        return ok;
    }
    CloseResult CloseOutput() override
    {
        if (m_llAfter >= 0 || m_llCut >= 0 || m_nNextTrack != m_nTrack)
            return CCdrMusic::CloseOutput();
        // The run answers the cancel while this closes the track, just after it has
        // looked whether to finish: it goes on to the next track.
        PressCancel();
        m_bFinalize = false;
        CCdrMusic::CloseOutput();
        m_bFinalize = true;
        return CloseResult::Done;
    }
private:
    void PressCancel()
    {
        m_llCut = m_llWritten;
        QMetaObject::invokeMethod(
            qApp,
            [this] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* run = dynamic_cast<CConvertDialog*>(w); run && run->isVisible())
                        run->OnCancelConvert();
                m_bAnswered = true;
            },
            Qt::QueuedConnection);
        for (int i = 0; i < 30000 && !m_bAnswered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::int64_t& m_llCut;
    const int m_nTrack;
    const std::int64_t m_llAfter;
    std::atomic<bool> m_bAnswered{false};
};

}  // namespace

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
        CSimulatorScope sim;
        for (const char* d : c.drives)
            ASSERT_TRUE(MakeSimulatedDrive(sim.Path(), d, std::string(d) == "sr1" ? SimDiscKind::DataDisc : SimDiscKind::BlankCdr));
        CFrameFixture fixture;
        CScriptedPrompt prompt;
        CQtUiScope ui;
        int shown = 0;
        prompt.onDialog = [&](CDialog& dlg) {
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
            if (c.pick < 0) {
                QTest::keyClick(&dlg, Qt::Key_Escape);
                return;
            }
            combo->setCurrentIndex(c.pick);
            QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
        };
        CMainFrame& frame = fixture.Create();
        std::string device = "x";
        EXPECT_EQ(frame.ChooseCDDrive(device, 1), c.result);
        EXPECT_EQ(device, c.device);
        EXPECT_EQ(shown, c.pick == -2 ? 0 : 1);
        std::vector<std::string> texts;
        for (const auto& box : prompt.boxes)
            texts.push_back(box.text);
        EXPECT_EQ(texts, c.drives.empty() ? std::vector<std::string>{"No CD drive was found in this computer."}
                                          : std::vector<std::string>{});
    }
}

TEST(CdCommands, BurnWritesEveryItemAsATrack)
{
    CdCommandRun run;
    ASSERT_TRUE(MakeSimulatedDrive(run.sim.Path(), "sr0", SimDiscKind::BlankCdr));
    SimFaults faults;
    faults.writeBusyPolls = 1;  // the first pause waits a second: the wait dialog shows meanwhile
    ASSERT_TRUE(SetSimulatedFaults(run.sim.Path(), "sr0", faults));
    CMainFrame& frame = run.fixture.Create();
    run.Add("a.wav", 1.0);
    run.Add("b.wav", 0.5);
    frame.m_pref.AskBeforeBurn = 1;
    run.prompt.answers = {IDYES, IDYES};
    frame.Commands().Execute(ID_BURN_CD);

    // 1 s and 0.5 s: 75 and 38 frames, each after its pause: 00:05:38 from 00:00:00.
    EXPECT_EQ(run.Boxes(), (std::vector<std::string>{
                               "Do you want to burn the list to a CD now?",
                               "The tracks last 0:05.506. The disc holds 79 minutes; 78 minutes stay free. \n"
                               "Do you want to burn the CD now?",
                               "Burning completed."}));
    // The run's end stays up until its button is pressed, even with nothing to read;
    // then the window's title is its own again.
    EXPECT_TRUE(run.runClosed);
    EXPECT_EQ(run.runLog, "Completed");
    EXPECT_EQ(frame.windowTitle().toStdString(), "Tunemill MP3 WMA Converter");
    EXPECT_EQ(run.waitTexts, std::vector<std::string>{"Preparing the disc, please wait ..."});
    SimDriveState state;
    ASSERT_TRUE(LoadSimDriveState(SimDriveFolder(run.sim.Path(), "sr0"), state));
    EXPECT_EQ(state.status, SimDiscStatus::Complete);
    ASSERT_EQ(state.tracks.size(), 2u);
    EXPECT_EQ(state.tracks[1].startLba, 75 + 150);
    EXPECT_EQ(state.leadOutLba, 75 + 150 + 38);
    const std::string disc = ReadFileBytes(SimDiscImagePath(SimDriveFolder(run.sim.Path(), "sr0")));
    const std::string a = DecodeS16(run.dir.File("a.wav")), b = DecodeS16(run.dir.File("b.wav"));
    ASSERT_EQ(disc.size(), (75 + 150 + 38) * 2352u);
    EXPECT_TRUE(disc.substr(0, a.size()) == a);
    EXPECT_TRUE(disc.substr((75 + 150) * 2352, b.size()) == b);
}

TEST(CdCommands, BurnChecksTheListDriveAndDiscFirst)
{
    const struct {
        const char* what;
        SimDiscKind kind;
        int rate, channels, items, capacityLba;
        std::vector<int> answers;
        std::vector<std::string> boxes;
        bool changeDisc;
        bool burnt;
    } cases[] = {
        {"48 kHz", SimDiscKind::BlankCdr, 48000, 2, 1, 359849, {}, {"%s is not 44100 Hz. Audio CD tracks must be 44100 Hz."}, false, false},
        {"mono", SimDiscKind::BlankCdr, 44100, 1, 1, 359849, {}, {"%s is not stereo. Audio CD tracks must be stereo."}, false, false},
        {"100 items", SimDiscKind::BlankCdr, 44100, 2, 100, 359849, {},
         {"The list holds 100 items, but an audio CD holds at most 99 tracks. Please remove some items before burning."}, false, false},
        {"not blank, cancel", SimDiscKind::AudioCdr, 44100, 2, 1, 359849, {IDOK, IDCANCEL},
         {"The disc is not blank. Please insert a blank disc.", "The disc is not blank. Please insert a blank disc."}, false, false},
        {"not blank, then blank", SimDiscKind::AudioCdr, 44100, 2, 1, 359849, {IDOK, IDYES},
         {"The disc is not blank. Please insert a blank disc.",
          "The tracks last 0:03.000. The disc holds 79 minutes; 78 minutes stay free. \nDo you want to burn the CD now?",
          "Burning completed."}, true, true},
        {"no disc", SimDiscKind::None, 44100, 2, 1, 359849, {}, {"Cannot read the disc information."}, false, false},
        {"too long", SimDiscKind::BlankCdr, 44100, 2, 1, 4349, {},
         {"The tracks last 0:03.000, but the disc holds only 0 minutes. \nPlease remove 0:03.000 of music."}, false, false},
        {"answered No", SimDiscKind::BlankCdr, 44100, 2, 1, 359849, {IDNO},
         {"The tracks last 0:03.000. The disc holds 79 minutes; 78 minutes stay free. \nDo you want to burn the CD now?"}, false, false},
    };
    for (const auto& c : cases) {
        CdCommandRun run;
        ASSERT_TRUE(MakeSimulatedDrive(run.sim.Path(), "sr0", c.kind));
        SimDriveState state;
        LoadSimDriveState(SimDriveFolder(run.sim.Path(), "sr0"), state);
        state.capacityLba = c.capacityLba;
        SaveSimDriveState(SimDriveFolder(run.sim.Path(), "sr0"), state);
        if (c.changeDisc)
            run.prompt.sim = run.sim.Path();
        CMainFrame& frame = run.fixture.Create();
        run.Add("a.wav", 1.0, c.rate, c.channels);
        for (int i = 1; i < c.items; ++i)
            frame.GetListCtrl().AppendItem(frame.GetListCtrl().GetItem(0));
        run.prompt.answers.assign(c.answers.begin(), c.answers.end());
        frame.Commands().Execute(ID_BURN_CD);

        std::vector<std::string> want;
        for (const std::string& box : c.boxes)
            want.push_back(FormatText(box, run.dir.File("a.wav")));
        EXPECT_EQ(run.Boxes(), want) << c.what;
        // Checks of the list come before any drive is opened.
        const bool listRefused = c.rate != 44100 || c.channels != 2 || c.items > 99;
        EXPECT_EQ(CMainFrame::FileExists(CScsiIO::BurnLogPath()), !listRefused) << c.what;
        LoadSimDriveState(SimDriveFolder(run.sim.Path(), "sr0"), state);
        EXPECT_EQ(state.status == SimDiscStatus::Complete && state.tracks.size() == 1 && state.leadOutLba == 75, c.burnt)
            << c.what;
    }
}

TEST(CdCommands, BlankClearsOnlyARewritableDisc)
{
    for (const auto& [kind, box] : {std::pair{SimDiscKind::WrittenCdrw, "The disc was blanked."},
                                    std::pair{SimDiscKind::AudioCdr, "Blanking the disc failed."}}) {
        CdCommandRun run;
        ASSERT_TRUE(MakeSimulatedDrive(run.sim.Path(), "sr0", kind));
        run.fixture.Create().Commands().Execute(ID_BLANK_CD);
        EXPECT_EQ(run.Boxes(), std::vector<std::string>{box});
        SimDriveState state;
        LoadSimDriveState(SimDriveFolder(run.sim.Path(), "sr0"), state);
        EXPECT_EQ(state.status == SimDiscStatus::Blank, kind == SimDiscKind::WrittenCdrw);
    }
}

// While its worker uses the drive the wait dialog stays, whatever the user presses.
TEST(CdCommands, WaitDialogCannotBeEndedEarly)
{
    CdCommandRun run;
    ASSERT_TRUE(MakeSimulatedDrive(run.sim.Path(), "sr0", SimDiscKind::BlankCdr));
    SimFaults faults;
    faults.writeBusyPolls = -1;  // the pause never gets written
    ASSERT_TRUE(SetSimulatedFaults(run.sim.Path(), "sr0", faults));
    run.fixture.Create();
    CScsiIO scsi;
    scsi.m_nWaitMs = 3;  // gives up after 120 waits
    const std::int32_t frames[] = {10};
    ASSERT_TRUE(scsi.OpenDevice("/dev/sr0"));
    ASSERT_TRUE(scsi.InitDao(frames, 1));
    bool stayed = false;
    run.prompt.onDialog = [&](CDialog& dlg) {
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QTest::keyClick(&dlg, Qt::Key_Return);
        dlg.close();
        stayed = !dlg.IsEnded();
    };
    CPopupMsgDlg dlg;
    dlg.m_nMode = 1;
    dlg.m_pScsiIO = &scsi;
    EXPECT_EQ(dlg.DoModal(), 2);
    EXPECT_TRUE(stayed);
}

// A burn of WAV, MP3 and Ogg items read back from the disc image with bchunk: every
// track is what the program decodes from its source, cut or padded to its frames.
TEST(CdCommands, BurntDiscReadsBackWithBchunk)
{
    CdCommandRun run;
    ASSERT_TRUE(MakeSimulatedDrive(run.sim.Path(), "sr0", SimDiscKind::BlankCdrw));
    CMainFrame& frame = run.fixture.Create();
    ASSERT_TRUE(MakeSineWav(run.dir.File("sine.wav"), 1.3));
    const std::string make = "ffmpeg -v error -y -i " + ShellQuote(run.dir.File("sine.wav"));
    ASSERT_EQ(RunCommand(make + " -c:a libmp3lame -b:a 128k " + ShellQuote(run.dir.File("b.mp3"))), 0);
    ASSERT_EQ(RunCommand(make + " -t 0.7 -c:a libvorbis " + ShellQuote(run.dir.File("c.ogg"))), 0);
    run.Add("a.wav", 2.02);
    for (const char* name : {"b.mp3", "c.ogg"}) {
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(run.dir.File(name), rec));
        frame.GetListCtrl().AppendItem(rec);
    }
    // What the program decodes from each source, and the frames its track gets.
    std::vector<std::string> expected;
    std::vector<std::size_t> frames;
    for (int i = 0; i < frame.GetListCtrl().GetItemCount(); ++i) {
        const MUSIC_STRUCT rec = frame.GetListCtrl().GetItem(i);
        const std::string wav = run.dir.File("decoded" + std::to_string(i) + ".wav");
        // The MP3 decoder answers through this thread's events: keep serving them.
        std::atomic<int> converted{-1};
        std::thread convert([&] { converted = ConvertThroughFactory(rec, wav, TYPE_WAV) ? 1 : 0; });
        while (converted < 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        convert.join();
        ASSERT_EQ(converted, 1) << rec.strPath;
        frames.push_back(static_cast<std::size_t>((rec.format.llConvertMs * 176400 / 1000 + 2351) / 2352));
        std::string pcm = DecodeS16(wav);
        pcm.resize(frames.back() * 2352, '\0');
        expected.push_back(pcm);
    }
    EXPECT_EQ(expected[0].substr(0, 2.02 * 176400), DecodeS16(run.dir.File("a.wav")));  // WAV: exact

    run.prompt.answers = {IDYES};
    frame.Commands().Execute(ID_BURN_CD);
    ASSERT_EQ(run.Boxes().back(), "Burning completed.") << run.runLog;

    ASSERT_TRUE(SaveSimulatedDiscAsBinCue(run.sim.Path(), "sr0", run.dir.File("disc.bin"), run.dir.File("disc.cue")));
    // The sheet parses cleanly: the pauses of tracks 2 and 3 are where they were burnt,
    // and track 1's, before the image, has no index.
    std::string breaks;
    ASSERT_EQ(RunCommand("cuebreakpoints --prepend-gaps " + ShellQuote(run.dir.File("disc.cue")) + " 2>&1", &breaks), 0);
    auto cueTime = [](std::size_t f) { return FormatText("%d:%02d.%02d\n", int(f / 4500), int(f / 75 % 60), int(f % 75)); };
    EXPECT_EQ(breaks, cueTime(frames[0]) + cueTime(frames[0] + 150 + frames[1]));
    ASSERT_EQ(RunCommand("cd " + ShellQuote(run.dir.Path()) + " && bchunk -w disc.bin disc.cue track >/dev/null"), 0);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string track = ReadFileBytes(run.dir.File(FormatText("track%02d.wav", static_cast<int>(i + 1))));
        ASSERT_GT(track.size(), 44u) << i;
        EXPECT_EQ(track.size() - 44, frames[i] * 2352) << i;
        EXPECT_TRUE(track.substr(44) == expected[i]) << "track " << i + 1;
    }

    // The burn log holds the commands in the order of a burn.
    const std::string log = ReadFileBytes(CScsiIO::BurnLogPath());
    const std::vector<std::string> steps = {
        "TUNEMILL - SIMULATED CDRW - 1.0\n",  // the disc check's opening
        "[READ DISC INFO] Last Session Status Empty\n",
        "TUNEMILL - SIMULATED CDRW - 1.0\n",  // the writer's opening
        "Mode Sense Succ ! \n", "Mode Select Succ!\n", "Write Type = 2\n", "Mode Sense Succ ! \n",
        "Send Cue Sheet Succ!\n",
        "Write Succ lba = -150, len = 50!\n", "Write Succ lba = -100, len = 50!\n", "Write Succ lba = -50, len = 50!\n",
        "Write Succ lba = 0, len = 50!\n",
        FormatText("Write Succ lba = %d, len = 50!\n", static_cast<int>(frames[0])),  // track 2's pause
        "Synchronize Cache succ \n", "ReadBufferCapacity OK return Capacity",
    };
    std::size_t at = 0;
    for (const std::string& step : steps) {
        const std::size_t found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << step << "\n" << log;
        at = found + 1;
    }
    EXPECT_EQ(log.find("Fail"), std::string::npos);
}

// Cancel in the middle of a track of three: that track is completed with silence, the
// disc finished and ejected, and no later track (nor its pause) is written. A cancel
// that comes just as a track has ended leaves the next one out as well.
TEST(CdCommands, CancelledBurnEndsWithTheTrackBeingWritten)
{
    const struct {
        int track;
        std::int64_t after;  // bytes of the track before the cancel; -1: at its end
    } cases[] = {{1, 176400}, {2, 176400}, {1, -1}};
    for (const auto& c : cases) {
        const std::string what = "track " + std::to_string(c.track) + " after " + std::to_string(c.after);
        CdCommandRun run;
        ASSERT_TRUE(MakeSimulatedDrive(run.sim.Path(), "sr0", SimDiscKind::BlankCdr));
        CMainFrame& frame = run.fixture.Create();
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            run.Add(name, 2.0);  // 150 frames each
        std::int64_t cut = -1;
        CConvertDialog::SetCdWriterMaker([&](const std::string& device, std::int32_t* sectors, std::int32_t count) {
            auto* writer = new CCancellingCdWriter(device, c.track, c.after, cut);
            writer->m_pTrackSectors = sectors;
            writer->m_nTrackCount = count;
            return writer;
        });
        run.prompt.answers = {IDYES, IDYES};  // burn, then stop burning
        frame.Commands().Execute(ID_BURN_CD);
        CConvertDialog::SetCdWriterMaker(nullptr);

        const std::vector<std::string> boxes = run.Boxes();
        ASSERT_EQ(boxes.size(), 3u) << what;
        EXPECT_EQ(boxes[1], "Do you want to stop burning?");
        EXPECT_EQ(boxes[2], "Burning failed or was stopped.");
        EXPECT_TRUE(run.runClosed) << what;  // it waited for its button
        EXPECT_EQ(run.runLog, "Stopped") << what;
        ASSERT_GT(cut, 0) << what;

        // Read back: the tracks before the cancelled one whole, the cancelled one up to
        // the cancel and silent after it, nothing beyond its announced end.
        SimDriveState state;
        ASSERT_TRUE(LoadSimDriveState(SimDriveFolder(run.sim.Path(), "sr0"), state));
        EXPECT_EQ(state.status, SimDiscStatus::Incomplete) << what;  // not every announced track came
        const std::string disc = ReadFileBytes(SimDiscImagePath(SimDriveFolder(run.sim.Path(), "sr0")));
        std::string expected;
        const char* names[] = {"a.wav", "b.wav"};
        for (int t = 1; t <= c.track; ++t) {
            if (t > 1)
                expected.append(150 * 2352, '\0');  // the pause before it
            std::string pcm = DecodeS16(run.dir.File(names[t - 1]));
            if (t == c.track)
                pcm.resize(std::min<std::size_t>(pcm.size(), static_cast<std::size_t>(cut)));
            pcm.resize(150 * 2352, '\0');
            expected += pcm;
        }
        EXPECT_EQ(disc.size(), expected.size()) << what;
        EXPECT_TRUE(disc == expected) << what;
        const std::string log = ReadFileBytes(CScsiIO::BurnLogPath());
        const std::size_t sync = log.find("Synchronize Cache succ \n");
        EXPECT_NE(sync, std::string::npos) << what;
        EXPECT_EQ(log.find("Write Succ", sync), std::string::npos) << what;
        EXPECT_EQ(log.find("Cannot open/close medium."), std::string::npos) << what;
    }
}
