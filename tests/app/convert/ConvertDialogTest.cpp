#include "app/convert/ConvertDialog.h"
#include "app/convert/FileExistDlg.h"
#include "audio/MusicFactory.h"
#include "platform/core/Profile.h"
#include "platform/core/TextFormat.h"
#include "tests/app/ConvertTestSupport.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace {

// A run dialog with fake readers by source path (a path without one has no reader, as
// an aac item has none) and, when asked for, fake writers.
struct Harness {
    CConvertScope scope;
    std::shared_ptr<CEventLog> events = std::make_shared<CEventLog>();
    std::map<std::string, FAKE_SOURCE> sources;
    std::map<std::string, std::shared_ptr<WRITER_RECORD>> written;  // by target path
    std::vector<MUSIC_STRUCT> removed;
    std::set<std::string> failingWriters;
    int writersMade = 0;
    CTestConvertDialog dlg;

    Harness()
    {
        dlg.makeReader = [this](const MUSIC_STRUCT& src) -> CMusic* {
            auto it = sources.find(src.strPath);
            return it == sources.end() ? nullptr : new CFakeReader(src, it->second, events);
        };
        dlg.m_onRemoveItem = [this](const MUSIC_STRUCT& rec) { removed.push_back(rec); };
    }
    std::string Path(const std::string& name) const { return scope.dir.File(name); }
    // Fake writers in place of the real ones.
    void UseFakeWriters()
    {
        dlg.makeWriter = [this](const MUSIC_STRUCT& dst) -> CMusic* {
            ++writersMade;
            // Known by the name it is written for, not the hidden one it is written under.
            MUSIC_STRUCT named = dst;
            named.strPath = OutputName(dst.strPath);
            auto& out = written[named.strPath];
            if (!out)
                out = std::make_shared<WRITER_RECORD>();
            return new CFakeWriter(named, out, events, failingWriters.count(named.strPath) != 0);
        };
    }
    // A job from a source of that length to a target in the temporary folder.
    _CONVERTSTRUCT& Add(const std::string& source, std::int64_t lengthMs, const std::string& target,
                        FAKE_SOURCE how = {}, int rate = 8000)
    {
        MUSIC_STRUCT src = SourceRecord(Path(source), lengthMs, rate);
        if (how.feedMs != -2)
            sources[src.strPath] = how;
        dlg.m_jobs.push_back(MakeJob(src, Path(target)));
        dlg.m_llTotalMs += lengthMs;
        return dlg.m_jobs.back();
    }
    void AddWithoutReader(const std::string& source, std::int64_t lengthMs, const std::string& target)
    {
        FAKE_SOURCE none;
        none.feedMs = -2;
        Add(source, lengthMs, target, none);
    }
    std::string Data(const std::string& target) { return written.count(Path(target)) ? written[Path(target)]->data : ""; }
};

std::string Pcm(std::int64_t ms, unsigned char fill, int rate = 8000) { return std::string(ms * rate / 1000 * 2, static_cast<char>(fill)); }

FAKE_SOURCE Gated(CGate& gate)
{
    FAKE_SOURCE how;
    how.gate = &gate;
    return how;
}

FAKE_SOURCE Feeding(std::int64_t ms, unsigned char fill = 1)
{
    FAKE_SOURCE how;
    how.feedMs = ms;
    how.fill = fill;
    return how;
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace

TEST(ConvertDialog, ShowsProgressAndTimesOfTheFileAndTheRun)
{
    Harness h;
    CGate first, second;
    DWORD now = 100000;
    h.dlg.m_getTick = [&] { return now; };
    h.Add("a.wav", 10000, "a-out.wav", Gated(first));
    h.Add("b.wav", 10000, "b-out.wav", Gated(second));
    h.dlg.m_jobs[0].src.format.llLengthMs = 60000;  // a trimmed item: its 10 s weigh, not the file's 60

    int step = 0;
    QSize running;
    const QSize logSize = h.dlg.GetDlgItem(IDC_CVT_LOG)->size();
    int result = RunConvertDialog(h.dlg, false, [&](CConvertDialog& d) {
        if (!d.m_pReader)
            return false;
        running = d.size();
        if (step == 0) {
            // The progress area fills the window within the shared margin.
            QRect shown;
            for (QWidget* w : d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (w->isVisibleTo(&d))
                    shown |= w->geometry();
            EXPECT_EQ(running, QSize(563, 171));
            EXPECT_EQ(shown, QRect(QPoint(kDialogMargin, kDialogMargin), running - 2 * QSize(kDialogMargin, kDialogMargin)));
        }
        auto* bar = static_cast<QProgressBar*>(d.GetDlgItem(IDC_CVT_PROGRESS));
        if (step == 0) {
            EXPECT_EQ(d.windowTitle().toStdString(), "Converting 1 / 2");
            EXPECT_EQ(d.GetDlgItemText(IDC_CVT_FROM), h.Path("a.wav"));
            EXPECT_EQ(d.GetDlgItemText(IDC_CVT_TO), h.Path("a-out.wav"));
            now += 100;  // the texts change at most every 100 ms
            d.OnMusicProgress(0, 0);  // nothing to divide by yet
            EXPECT_EQ(d.GetDlgItemText(IDC_CVT_PERCENT), "0.0%");
            now += 100;
            d.OnMusicProgress(456, 0);
            EXPECT_EQ(d.GetDlgItemText(IDC_CVT_PERCENT), "45.6%");
            EXPECT_EQ(bar->value(), 45);
            now += 100;
            d.OnMusicProgress(1003, 0);
            EXPECT_EQ(d.GetDlgItemText(IDC_CVT_PERCENT), "100.3%");
            EXPECT_EQ(bar->value(), 100);
            now += 4700;
            d.OnMusicProgress(10, 0);
            EXPECT_EQ(d.GetDlgItemText(IDC_CVT_FILE_TIME), "File: elapsed 00:00:05, remaining 00:08:15");
            EXPECT_EQ(d.GetDlgItemText(IDC_CVT_TOTAL_TIME), "Total: elapsed 00:00:05, remaining 00:16:35");
            // Sooner than that, a change waits, and shows when its time is up.
            d.OnMusicProgress(20, 0);
            EXPECT_EQ(d.GetDlgItemText(IDC_CVT_PERCENT), "1.0%");
            EXPECT_EQ(bar->value(), 1);
            step = 1;
            return false;
        }
        if (step == 1) {
            if (d.GetDlgItemText(IDC_CVT_PERCENT) != "2.0%")
                return false;
            EXPECT_EQ(bar->value(), 2);
            now += 3000;  // the first file takes 8 s
            step = 2;
            first.Open();
            return false;
        }
        // The next job's texts may wait for their turn too.
        if (d.m_nJobIndex != 2 || d.windowTitle().toStdString() != "Converting 2 / 2")
            return false;
        EXPECT_EQ(d.GetDlgItemText(IDC_CVT_FILE_TIME), "");  // cleared for the new job
        now += 2000;
        d.OnMusicProgress(500, 0);
        EXPECT_EQ(d.GetDlgItemText(IDC_CVT_FILE_TIME), "File: elapsed 00:00:02, remaining 00:00:02");
        // 10 s spent on 15 of 20 s of sound: 3.3 s to go.
        EXPECT_EQ(d.GetDlgItemText(IDC_CVT_TOTAL_TIME), "Total: elapsed 00:00:10, remaining 00:00:03");
        second.Open();
        return true;
    }, [&](CConvertDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Completed");
        EXPECT_EQ(LogText(d), "Completed");
        EXPECT_EQ(d.GetDlgItemText(IDC_CVT_BUTTON), "OK");
        EXPECT_TRUE(d.GetDlgItem(IDC_CVT_LOG)->isVisible());
        // The log shows at its place with its own size, above the button; the window keeps its size.
        const QRect log = d.GetDlgItem(IDC_CVT_LOG)->geometry();
        EXPECT_EQ(log.topLeft(), QPoint(28, 5));
        EXPECT_EQ(log.size(), logSize);
        EXPECT_LT(log.bottom(), d.GetDlgItem(IDC_CVT_BUTTON)->y());
        for (int id : {IDC_CVT_FROM, IDC_CVT_TO, IDC_CVT_PROGRESS, IDC_CVT_PERCENT, IDC_CVT_FILE_TIME})
            EXPECT_FALSE(d.GetDlgItem(id)->isVisible()) << id;
        EXPECT_EQ(d.size(), running);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ProbeMs(h.Path("a-out.wav")), 10000);
    EXPECT_EQ(ProbeMs(h.Path("b-out.wav")), 10000);
}

// Side by side, the run's remaining time is the run's elapsed time scaled by the share
// still to do. A job that has only just begun does not stretch it to its own guess.
TEST(ConvertDialog, JobsSideBySideEstimateTheRunFromItsShareAlone)
{
    Harness h;
    h.dlg.m_nMaxJobs = 2;
    std::array<CGate, 3> gates;
    DWORD now = 100000;
    h.dlg.m_getTick = [&] { return now; };
    h.Add("a.wav", 10000, "a-out.wav", Gated(gates[0]));
    h.Add("b.wav", 10000, "b-out.wav", Gated(gates[1]));
    h.Add("c.wav", 10000, "c-out.wav", Gated(gates[2]));
    EXPECT_EQ(RunConvertDialog(h.dlg, false, [&](CConvertDialog& d) {
        if (!gates[0].Reached() || !gates[1].Reached())
            return false;
        now += 9900;
        d.OnMusicProgress(500, 1);
        now += 100;
        d.OnMusicProgress(10, 2);  // b's own pace says 990 s to go
        // 10 s for 5.1 of 30 s of sound: 48 s to go.
        EXPECT_EQ(d.GetDlgItemText(IDC_CVT_TOTAL_TIME), "Total: elapsed 00:00:10, remaining 00:00:48");
        for (CGate& g : gates)
            g.Open();
        return true;
    }), 1);
    EXPECT_EQ(h.dlg.GetConvertedCount(), 3);
}

TEST(ConvertDialog, CancelWhileAReaderRunsAsksThenStopsAndRemovesThePartialOutput)
{
    Harness h;
    h.dlg.m_pref.DeleteSourceFile = 1;
    h.dlg.m_pref.DelToRecyclebin = 0;
    WriteFileBytes(h.Path("a.wav"), "source");
    CGate gate;
    h.Add("a.wav", 2000, "a-out.wav", Gated(gate));
    h.Add("b.wav", 2000, "b-out.wav");
    h.scope.prompt.answers = {IDNO, IDYES};

    int result = RunConvertDialog(h.dlg, false, [&](CConvertDialog& d) {
        if (!d.m_pReader)
            return false;
        QTest::keyClick(&d, Qt::Key_Escape);  // asks; No goes on
        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(d.m_bCancel);
        d.close();  // the close box asks the same; Yes stops
        EXPECT_TRUE(d.m_bCancel);
        return true;
    }, [&](CConvertDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Stopped");
        EXPECT_EQ(LogText(d), "The unfinished file " + h.Path("a-out.wav") + " was removed.\n");
    });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(h.scope.prompt.boxes.size(), 2u);
    EXPECT_EQ(h.scope.prompt.boxes[0].text, "Do you want to stop converting?");
    EXPECT_EQ(h.scope.prompt.boxes[0].caption, "Converter");
    EXPECT_EQ(h.scope.prompt.boxes[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(h.events->IndexOf("start " + h.Path("b.wav")), -1);
    EXPECT_TRUE(std::filesystem::exists(h.Path("a.wav")));  // a stopped job is not checked
    EXPECT_TRUE(h.removed.empty());
    EXPECT_FALSE(std::filesystem::exists(h.Path("a-out.wav")));
}

TEST(ConvertDialog, CancellingAJoinedRunFinishesTheOutputWithThePartsSoFar)
{
    Harness h;
    h.UseFakeWriters();
    CGate gate;
    FAKE_SOURCE second = Gated(gate);
    second.fill = 2;
    h.Add("a.wav", 1000, "joined.wav", Feeding(1000, 1));
    h.Add("b.wav", 1000, "b-own.wav", second);
    h.Add("c.wav", 1000, "c-own.wav", Feeding(1000, 3));
    h.scope.prompt.answers = {IDYES};
    EXPECT_EQ(RunConvertDialog(h.dlg, true, [&](CConvertDialog& d) {
        if (d.m_nJobIndex != 2 || !d.m_pReader)
            return false;
        d.OnCancelConvert();
        return true;
    }), 0);
    const WRITER_RECORD& out = *h.written[h.Path("joined.wav")];
    EXPECT_EQ(out.data, Pcm(1000, 1));
    EXPECT_EQ(out.finalizedCloses, 1);
    // Finished after the stopped part had ended, not while it was still running.
    EXPECT_LT(h.events->IndexOf("thread end " + h.Path("b.wav") + " " + h.Path("joined.wav")),
              h.events->IndexOf("finalize " + h.Path("joined.wav")));
    EXPECT_EQ(h.events->IndexOf("start " + h.Path("c.wav")), -1);
}

// A stop removes the file it cut short and keeps what was finished; a joined output keeps
// the parts finished before the stop, and the log says what it holds.
TEST(ConvertDialog, AStopRemovesOnlyTheOutputItCutShort)
{
    const struct {
        const char* what;
        bool oneFile;
        int stopAt;            // the job running when the stop comes
        std::int64_t cutAtMs;  // what the stopped job delivered before it was stopped
        const char* log;       // its line, with %s for the joined or cut output
        bool kept;             // the joined output, or a-out.wav, stays
    } cases[] = {
        {"separate", false, 2, 0, "The unfinished file %s was removed.\n", true},
        {"joined", true, 2, 0, "The joined file %s was kept with the 1 of 3 parts finished before the stop.\n", true},
        {"joined, cut part begun", true, 2, 300,
         "The joined file %s was kept with the 1 of 3 parts finished before the stop, then the beginning of the "
         "part that was stopped.\n",
         true},
        {"joined, first part cut", true, 1, 300, "The unfinished file %s was removed.\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        CGate gate;
        FAKE_SOURCE stopped = Gated(gate);
        stopped.gateAtMs = c.cutAtMs;
        h.Add("a.wav", 1000, "a-out.wav", c.stopAt == 1 ? stopped : Feeding(1000));
        h.Add("b.wav", 1000, "b-out.wav", c.stopAt == 2 ? stopped : Feeding(1000));
        h.Add("c.wav", 1000, "c-out.wav");
        h.scope.prompt.answers = {IDYES};
        std::string log;
        EXPECT_EQ(RunConvertDialog(h.dlg, c.oneFile, [&](CConvertDialog& d) {
            if (d.m_nJobIndex != c.stopAt || !d.m_pReader || !gate.Reached())
                return false;
            d.OnCancelConvert();
            return true;
        }, [&](CConvertDialog& d) { log = LogText(d); }), 0);
        // A joined run writes into the first job's target.
        const std::string named = h.Path(c.oneFile || c.stopAt == 1 ? "a-out.wav" : "b-out.wav");
        EXPECT_EQ(log, FormatText(c.log, named));
        EXPECT_FALSE(std::filesystem::exists(h.Path("b-out.wav")));
        EXPECT_FALSE(std::filesystem::exists(h.Path("c-out.wav")));
        EXPECT_EQ(std::filesystem::exists(h.Path("a-out.wav")), c.kept);
        if (c.kept) {
            EXPECT_EQ(ProbeMs(h.Path("a-out.wav")), c.oneFile ? 1000 + c.cutAtMs : 1000);
        }
        EXPECT_EQ(HiddenOutputs(h.scope.dir.Path()), std::vector<std::string>{});
        for (int n = 1; n <= c.stopAt; ++n)
            EXPECT_EQ(h.events->Count("start " + h.Path(n == 1 ? "a.wav" : "b.wav")), 1) << n;
    }
}

TEST(ConvertDialog, CancelBeforeAnyReaderRunsStopsAfterTheNextJob)
{
    for (bool oneFile : {false, true}) {
        SCOPED_TRACE(oneFile ? "joined" : "separate");
        Harness h;
        h.UseFakeWriters();
        h.Add("a.wav", 1000, "a-out.wav", Feeding(1000, 1));
        h.Add("b.wav", 1000, "b-out.wav", Feeding(1000, 2));
        h.scope.prompt.answers = {IDYES};
        h.dlg.OnCancelConvert();  // before the run has started anything
        EXPECT_TRUE(h.dlg.m_bCancel);

        EXPECT_EQ(RunConvertDialog(h.dlg, oneFile), 0);
        EXPECT_EQ(h.events->IndexOf("start " + h.Path("b.wav")), -1);
        EXPECT_EQ(h.Data("a-out.wav"), Pcm(1000, 1));
        // Even in a joined run, the part that ran finishes the output.
        EXPECT_EQ(h.written[h.Path("a-out.wav")]->finalizedCloses, 1);
    }
}

TEST(ConvertDialog, JobsThatCannotStartAreReportedSkippedAndNeverChecked)
{
    Harness h;
    h.dlg.m_pref.DeleteSourceFile = 1;
    h.dlg.m_pref.DelToRecyclebin = 0;
    for (const char* name : {"x.aac", "a.wav", "c.wav", "d.wav"})
        WriteFileBytes(h.Path(name), "source");
    FAKE_SOURCE refuses;
    refuses.failStart = true;
    h.AddWithoutReader("x.aac", 1000, "x.wav");
    h.Add("a.wav", 1000, "a-out.wav");
    h.Add("c.wav", 1000, "x.aac/c-out.wav");  // its folder cannot be made
    h.Add("d.wav", 1000, "d-out.wav", refuses);  // the reader will not start

    EXPECT_EQ(RunConvertDialog(h.dlg, false, {}, [&](CConvertDialog& d) {
        std::string log = LogText(d);
        EXPECT_TRUE(Has(log, "Failed to convert " + h.Path("x.aac") + ".")) << log;
        EXPECT_TRUE(Has(log, "Cannot create the target folder " + h.Path("x.aac") + " (")) << log;
        EXPECT_TRUE(Has(log, "Failed to convert " + h.Path("c.wav") + ".")) << log;
        EXPECT_TRUE(Has(log, "Failed to convert " + h.Path("d.wav") + ".")) << "the last job is reported too";
        EXPECT_FALSE(Has(log, "does not match")) << log;
        EXPECT_EQ(d.windowTitle().toStdString(), "Finished: 1 converted, 3 failed");
        EXPECT_EQ(d.GetConvertedCount(), 1);
        EXPECT_EQ(d.GetFailedCount(), 3);
    }), 1);
    EXPECT_EQ(ProbeMs(h.Path("a-out.wav")), 1000);
    EXPECT_FALSE(std::filesystem::exists(h.Path("a.wav")));
    for (const char* kept : {"x.aac", "c.wav", "d.wav"})
        EXPECT_TRUE(std::filesystem::exists(h.Path(kept))) << kept;
    ASSERT_EQ(h.removed.size(), 1u);
    EXPECT_EQ(h.removed[0].strPath, h.Path("a.wav"));
    // Each reader's thread ended before the reader went.
    EXPECT_LT(h.events->IndexOf("thread end " + h.Path("a.wav") + " " + h.Path("a-out.wav")),
              h.events->IndexOf("reader deleted " + h.Path("a.wav")));
}

TEST(ConvertDialog, LengthCheckDecidesWhetherTheSourceGoes)
{
    struct {
        const char* what;
        int type;
        std::int64_t lengthMs, startMs, convertMs, feedMs;
        bool passes, sourceDeleted;
    } cases[] = {
        {"whole, 999 ms short", TYPE_WAV, 3000, 0, 3000, 2001, true, true},
        {"whole, 1000 ms short", TYPE_WAV, 3000, 0, 3000, 2000, false, false},
        // A header may understate the length: what the source delivered counts.
        {"whole, 1000 ms more than the header", TYPE_WAV, 3000, 0, 3000, 4000, true, true},
        {"cut at the start", TYPE_WAV, 3000, 1000, 1500, 1500, true, false},
        {"cut at the end", TYPE_WAV, 3000, 0, 1500, 1400, true, false},
        {"cut, 1000 ms short of the cut", TYPE_WAV, 3000, 0, 1500, 500, false, false},
        {"whole video soundtrack", TYPE_WMV, 3000, 0, 3000, 3000, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.dlg.m_pref.DeleteSourceFile = 1;
        h.dlg.m_pref.DelToRecyclebin = 0;
        WriteFileBytes(h.Path("a.wav"), "source");
        _CONVERTSTRUCT& job = h.Add("a.wav", c.lengthMs, "a-out.wav", Feeding(c.feedMs));
        job.src.nType = c.type;
        job.src.strName = "Song A";
        job.src.format.llStartMs = c.startMs;
        job.src.format.llConvertMs = c.convertMs;
        job.dst.format = job.src.format;
        job.dst.format.llLengthMs = std::max(c.convertMs, c.feedMs);  // the writer takes all it is fed

        std::string log;
        EXPECT_EQ(RunConvertDialog(h.dlg, false, {}, [&](CConvertDialog& d) { log = LogText(d); }), 1);
        EXPECT_EQ(Has(log, "The length of the converted file of Song A does not match the source."), !c.passes) << log;
        // A file that failed its check is no output: nothing stays under the target's name.
        EXPECT_EQ(Has(log, "The output " + h.Path("a-out.wav") + " of a job that failed was removed."), !c.passes);
        EXPECT_EQ(std::filesystem::exists(h.Path("a-out.wav")), c.passes);
        EXPECT_EQ(HiddenOutputs(h.scope.dir.Path()), std::vector<std::string>{});
        EXPECT_EQ(std::filesystem::exists(h.Path("a.wav")), !c.sourceDeleted);
        EXPECT_EQ(h.removed.size(), c.passes ? 1u : 0u);
    }
}

TEST(ConvertDialog, ConvertedSourcesAreDeletedOrMovedToTheTrash)
{
    struct {
        const char* what;
        bool recycle, sourceMissing, trashBlocked;
    } cases[] = {
        {"deleted", false, false, false},
        {"recycled", true, false, false},
        {"delete fails", false, true, false},
        {"trash unusable", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.dlg.m_pref.DeleteSourceFile = 1;
        h.dlg.m_pref.DelToRecyclebin = c.recycle;
        const std::string source = h.Path("my song.wav");
        if (!c.sourceMissing)
            WriteFileBytes(source, "the source");
        if (c.trashBlocked) {
            std::filesystem::create_directories(h.scope.Trash());
            WriteFileBytes(h.scope.Trash() + "/files", "in the way");
        }
        h.Add("my song.wav", 1000, "out.wav");

        std::string log;
        EXPECT_EQ(RunConvertDialog(h.dlg, false, {}, [&](CConvertDialog& d) { log = LogText(d); }), 1);
        const bool fails = c.sourceMissing || c.trashBlocked;
        EXPECT_EQ(Has(log, "Failed to delete " + source + "."), fails) << log;
        EXPECT_EQ(std::filesystem::exists(source), c.trashBlocked);
        EXPECT_EQ(h.removed.size(), 1u);  // the item leaves the list either way
        const std::string inTrash = h.scope.Trash() + "/files/my song.wav";
        const std::string info = h.scope.Trash() + "/info/my song.wav.trashinfo";
        if (c.recycle && !fails) {
            EXPECT_EQ(ReadFileBytes(inTrash), "the source");
            EXPECT_EQ(GetPrivateProfileString("Trash Info", "Path", "", 2048, info),
                      h.scope.dir.Path() + "/my%20song.wav");
        } else {
            EXPECT_FALSE(std::filesystem::exists(info));
        }
    }
}

TEST(ConvertDialog, JoinedRunFeedsThreeSourcesIntoOneOutput)
{
    Harness h;
    h.UseFakeWriters();
    h.dlg.m_pref.DeleteSourceFile = 1;
    WriteFileBytes(h.Path("a.wav"), "source");
    h.Add("a.wav", 1000, "joined.wav", Feeding(1000, 1));
    h.Add("b.wav", 2000, "b-own.wav", Feeding(2000, 2));
    h.Add("c.wav", 500, "c-own.wav", Feeding(500, 3));

    EXPECT_EQ(RunConvertDialog(h.dlg, true), 1);

    EXPECT_EQ(h.writersMade, 1);
    const WRITER_RECORD& out = *h.written[h.Path("joined.wav")];
    EXPECT_EQ(out.inits, 1);
    EXPECT_EQ(out.data, Pcm(1000, 1) + Pcm(2000, 2) + Pcm(500, 3));
    EXPECT_EQ(out.closes, 3);
    EXPECT_EQ(out.finalizedCloses, 1);
    EXPECT_EQ(out.partLengths, (std::vector<std::int64_t>{1000, 2000, 500}));
    EXPECT_EQ(h.dlg.GetDlgItemText(IDC_CVT_TO), h.Path("joined.wav"));  // the one output stays shown
    // No length check in a joined run: the source stays.
    EXPECT_TRUE(std::filesystem::exists(h.Path("a.wav")));
    EXPECT_TRUE(h.removed.empty());
    // The last reader's thread was over before the writer it fed was deleted.
    EXPECT_LT(h.events->IndexOf("thread end " + h.Path("c.wav") + " " + h.Path("joined.wav")),
              h.events->IndexOf("writer deleted " + h.Path("joined.wav")));
}

TEST(ConvertDialog, JoinedRunsFinishTheirOutputOnceWhateverFails)
{
    FAKE_SOURCE refuses;
    refuses.failStart = true;
    {
        SCOPED_TRACE("first part has no reader: the output keeps its chosen name");
        Harness h;
        h.UseFakeWriters();
        h.AddWithoutReader("x.aac", 1000, "joined.wav");
        h.Add("a.wav", 1000, "a-own.wav", Feeding(1000, 1));
        h.Add("b.wav", 1000, "b-own.wav", Feeding(1000, 2));
        std::string log;
        EXPECT_EQ(RunConvertDialog(h.dlg, true, {}, [&](CConvertDialog& d) { log = LogText(d); }), 1);
        EXPECT_TRUE(Has(log, "Failed to convert " + h.Path("x.aac") + ".")) << log;
        ASSERT_EQ(h.written.size(), 1u);
        EXPECT_EQ(h.Data("joined.wav"), Pcm(1000, 1) + Pcm(1000, 2));
        EXPECT_EQ(h.written[h.Path("joined.wav")]->finalizedCloses, 1);
    }
    {
        SCOPED_TRACE("last part cannot start: the output is finished without it");
        Harness h;
        h.UseFakeWriters();
        h.Add("a.wav", 1000, "joined.wav", Feeding(1000, 1));
        h.Add("b.wav", 1000, "b-own.wav", refuses);
        EXPECT_EQ(RunConvertDialog(h.dlg, true), 1);
        const WRITER_RECORD& out = *h.written[h.Path("joined.wav")];
        EXPECT_EQ(out.data, Pcm(1000, 1));
        EXPECT_EQ(out.closes, 2);
        EXPECT_EQ(out.finalizedCloses, 1);
    }
    {
        SCOPED_TRACE("the output cannot be made: the run stops");
        Harness h;
        h.UseFakeWriters();
        h.failingWriters.insert(h.Path("joined.wav"));
        h.Add("a.wav", 1000, "joined.wav", Feeding(1000, 1));
        h.Add("b.wav", 1000, "b-own.wav", Feeding(1000, 2));
        std::string log;
        EXPECT_EQ(RunConvertDialog(h.dlg, true, {}, [&](CConvertDialog& d) { log = LogText(d); }), 0);
        EXPECT_TRUE(Has(log, "Cannot create the file.")) << log;
        EXPECT_TRUE(Has(log, "Failed to convert " + h.Path("a.wav") + ".")) << log;
        EXPECT_EQ(h.events->IndexOf("start " + h.Path("b.wav")), -1);
        EXPECT_EQ(h.writersMade, 1);
    }
    {
        SCOPED_TRACE("a part that cannot be converted to the output's format stops the run");
        Harness h;
        h.UseFakeWriters();
        h.Add("a.wav", 1000, "joined.wav", Feeding(1000, 1));
        _CONVERTSTRUCT& bad = h.Add("b.wav", 1000, "b-own.wav", Feeding(1000, 2));
        bad.src.format.nChannels = bad.dst.format.nChannels = 0;
        h.Add("c.wav", 1000, "c-own.wav", Feeding(1000, 3));
        std::string log;
        EXPECT_EQ(RunConvertDialog(h.dlg, true, {}, [&](CConvertDialog& d) { log = LogText(d); }), 0);
        EXPECT_TRUE(Has(log, "Can't convert 8000 Hz, 0 channels to the output's format. - " + h.Path("b.wav"))) << log;
        EXPECT_TRUE(Has(log, "Failed to convert " + h.Path("b.wav") + ".")) << log;
        EXPECT_EQ(h.events->IndexOf("start " + h.Path("c.wav")), -1);
        EXPECT_EQ(h.Data("joined.wav"), Pcm(1000, 1));
        EXPECT_EQ(h.written[h.Path("joined.wav")]->finalizedCloses, 1);
    }
}

TEST(ConvertDialog, BurnRunsUseTheCdWriterAndStopAtTheFirstFailure)
{
    std::string drive;
    std::int32_t* sectors = nullptr;
    std::int32_t tracks = -1;
    std::shared_ptr<WRITER_RECORD> disc = std::make_shared<WRITER_RECORD>();
    std::shared_ptr<CEventLog> discEvents = std::make_shared<CEventLog>();
    CConvertDialog::SetCdWriterMaker([&](const std::string& d, std::int32_t* s, std::int32_t n) -> CMusic* {
        drive = d;
        sectors = s;
        tracks = n;
        MUSIC_STRUCT rec;
        rec.strPath = d;
        return new CFakeWriter(rec, disc, discEvents);
    });
    {
        Harness h;
        h.dlg.m_bBurnMode = true;
        h.dlg.m_strDrivePath = "/dev/sr0";
        h.dlg.m_nTrackCount = 2;
        CGate gate;
        h.Add("a.wav", 1000, "track1", Gated(gate)).dst.nType = TYPE_CDA;
        h.AddWithoutReader("x.aac", 1000, "track2");
        h.dlg.m_jobs.back().dst.nType = TYPE_CDA;
        std::vector<std::string> captions;
        EXPECT_EQ(RunConvertDialog(h.dlg, true, [&](CConvertDialog& d) {
            if (!d.m_pReader)
                return false;
            captions.push_back(d.windowTitle().toStdString());
            gate.Open();
            return true;
        }), 0);
        EXPECT_EQ(captions, std::vector<std::string>{"Burning 1 / 2"});
        EXPECT_EQ(drive, "/dev/sr0");
        EXPECT_EQ(sectors, h.dlg.m_nTrackSectors);
        EXPECT_EQ(tracks, 2);
        ASSERT_EQ(h.scope.prompt.boxes.size(), 1u);
        EXPECT_EQ(h.scope.prompt.boxes[0].text, "Failed to burn " + h.Path("x.aac") + ".");
        EXPECT_EQ(h.scope.prompt.boxes[0].type, MB_OK);
        EXPECT_EQ(disc->data, Pcm(1000, 1));
    }
    {
        Harness h;
        CGate gate;
        h.dlg.m_bBurnMode = true;
        h.Add("a.wav", 1000, "track1", Gated(gate)).dst.nType = TYPE_CDA;
        h.Add("b.wav", 1000, "track2").dst.nType = TYPE_CDA;
        h.scope.prompt.answers = {IDYES};
        disc = std::make_shared<WRITER_RECORD>();
        EXPECT_EQ(RunConvertDialog(h.dlg, true, [&](CConvertDialog& d) {
            if (!d.m_pReader)
                return false;
            d.OnCancelConvert();
            return true;
        }), 0);
        ASSERT_EQ(h.scope.prompt.boxes.size(), 1u);
        EXPECT_EQ(h.scope.prompt.boxes[0].text, "Do you want to stop burning?");
        EXPECT_EQ(disc->finalizedCloses, 1);  // the disc is closed properly
    }
    CConvertDialog::SetCdWriterMaker(nullptr);
}

TEST(ConvertDialog, ARunWithoutMessagesClosesByItselfWhenAsked)
{
    Harness h;
    h.dlg.m_bCloseWhenDone = true;
    h.Add("a.wav", 500, "a-out.wav");
    EXPECT_EQ(h.dlg.Run(false), 1);
    EXPECT_EQ(GetMessageSink(), 0u);

    // With something to read, the log stays up until the user closes it.
    Harness h2;
    h2.dlg.m_bCloseWhenDone = true;
    h2.AddWithoutReader("x.aac", 500, "x.wav");
    h2.Add("a.wav", 500, "a-out.wav");
    bool pressed = false;
    EXPECT_EQ(RunConvertDialog(h2.dlg, false, {}, [&](CConvertDialog&) { pressed = true; }), 1);
    EXPECT_TRUE(pressed);
}

TEST(ConvertDialog, RealWavFilesConvertSeparatelyAndJoined)
{
    CConvertScope scope;
    const double seconds[] = {1.0, 2.0, 1.5};
    std::vector<MUSIC_STRUCT> sources;
    std::string allPcm;
    for (int i = 0; i < 3; ++i) {
        std::string path = scope.dir.File("src" + std::to_string(i) + ".wav");
        ASSERT_TRUE(MakeSineWav(path, seconds[i]));
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(path, rec));
        sources.push_back(rec);
        allPcm += DecodeS16(path);
    }
    std::filesystem::create_directories(scope.dir.File("out"));
    {
        CConvertDialog dlg;
        for (int i = 0; i < 3; ++i) {
            dlg.m_jobs.push_back(MakeJob(sources[i], scope.dir.File("out/src" + std::to_string(i) + ".wav")));
            dlg.m_llTotalMs += sources[i].format.llLengthMs;
        }
        EXPECT_EQ(RunConvertDialog(dlg, false, {}, [](CConvertDialog& d) { EXPECT_EQ(LogText(d), "Completed"); }), 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(ProbeMs(scope.dir.File("out/src" + std::to_string(i) + ".wav")), seconds[i] * 1000, 2) << i;
    }
    {
        CConvertDialog dlg;
        for (int i = 0; i < 3; ++i)
            dlg.m_jobs.push_back(MakeJob(sources[i], scope.dir.File("out/part" + std::to_string(i) + ".wav")));
        dlg.m_jobs[0].dst.strPath = scope.dir.File("out/joined.wav");
        EXPECT_EQ(RunConvertDialog(dlg, true), 1);
        EXPECT_NEAR(ProbeMs(scope.dir.File("out/joined.wav")), 4500, 2);
        EXPECT_EQ(DecodeS16(scope.dir.File("out/joined.wav")), allPcm);
        EXPECT_FALSE(std::filesystem::exists(scope.dir.File("out/part1.wav")));
    }
}

// A write that fails half-way (the file-size limit here; a full disk acts the same)
// spoils the output: a file of its own fails and goes, a joined output stops the run and
// goes; a file the output was to replace stays as it was (with its other names and its
// owner), and so does every source.
TEST(ConvertDialog, AWriteThatFailsRemovesTheHalfWrittenOutput)
{
    namespace fs = std::filesystem;
    CConvertScope scope;
    const std::string path = scope.dir.File("src.wav");
    ASSERT_TRUE(MakeSineWav(path, 3.0));
    const std::string before = ReadFileBytes(path);
    MUSIC_STRUCT rec;
    ASSERT_TRUE(ReadRecord(path, rec));
    const std::string a = scope.dir.File("out/a.wav"), b = scope.dir.File("out/b.wav");
    auto files = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(scope.dir.File("out")))
            names.insert(e.path().filename().string());
        return names;
    };

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;  // a third of the three-second source
    // What a.wav is before: nothing, a file, one with a second name, another user's.
    const std::string aLink = scope.dir.File("a-link.wav");
    enum class OLD { NONE, PLAIN, LINKED, OTHERS };
    for (bool joined : {false, true})
        for (OLD was : {OLD::NONE, OLD::PLAIN, OLD::LINKED, OLD::OTHERS}) {
            const bool existed = was != OLD::NONE;
            if (was == OLD::OTHERS && geteuid() != 0)
                continue;  // only root can give a file away
            SCOPED_TRACE(std::string(joined ? "joined" : "files of their own") + (existed ? ", replacing" : "") +
                         (was == OLD::LINKED ? " a linked file" : was == OLD::OTHERS ? " another's file" : ""));
            fs::remove_all(scope.dir.File("out"));
            fs::remove(aLink);
            fs::create_directories(scope.dir.File("out"));
            if (existed) {
                WriteFileBytes(a, "the old a");
                WriteFileBytes(b, "the old b");
            }
            if (was == OLD::LINKED) {
                ASSERT_EQ(link(a.c_str(), aLink.c_str()), 0);
            }
            if (was == OLD::OTHERS) {
                ASSERT_EQ(chown(a.c_str(), kNobody, kNobody), 0);
            }
            CConvertDialog dlg;
            dlg.m_jobs.push_back(MakeJob(rec, a));
            dlg.m_jobs.push_back(MakeJob(rec, b));
            for (_CONVERTSTRUCT& job : dlg.m_jobs)
                job.bOverwrite = existed;
            std::string log;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            const int result = RunConvertDialog(dlg, joined, {}, [&](CConvertDialog& d) { log = LogText(d); });
            setrlimit(RLIMIT_FSIZE, &old);
            EXPECT_EQ(result, joined ? 0 : 1);
            EXPECT_TRUE(Has(log, existed ? "The unfinished replacement for " + a + " was removed; the file stays as it was."
                                         : "The unfinished file " + a + " was removed."))
                << log;
            EXPECT_EQ(dlg.windowTitle().toStdString(), joined ? "Stopped" : "Finished: 0 converted, 2 failed");
            if (existed) {
                EXPECT_EQ(files(), (std::set<std::string>{"a.wav", "b.wav"}));
                EXPECT_EQ(ReadFileBytes(a), "the old a");
                EXPECT_EQ(ReadFileBytes(b), "the old b");
                struct stat st {};
                ASSERT_EQ(stat(a.c_str(), &st), 0);
                EXPECT_EQ(st.st_nlink, was == OLD::LINKED ? 2u : 1u);
                EXPECT_EQ(st.st_uid, was == OLD::OTHERS ? kNobody : geteuid());
            } else {
                EXPECT_EQ(files(), std::set<std::string>{});
            }
        }
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(ReadFileBytes(path), before);

    // Without the limit a replacement takes the old file's place and its permissions,
    // for a file of its own and for a joined output, and its other name shows it too; a
    // link is written through, as before.
    chmod(a.c_str(), 0640);
    fs::remove(aLink);
    ASSERT_EQ(link(a.c_str(), aLink.c_str()), 0);
    WriteFileBytes(scope.dir.File("elsewhere.wav"), "linked");
    fs::remove(b);
    fs::create_symlink(scope.dir.File("elsewhere.wav"), b);
    for (bool joined : {false, true}) {
        CConvertDialog dlg;
        dlg.m_jobs.push_back(MakeJob(rec, joined ? a : b));
        dlg.m_jobs.push_back(MakeJob(rec, joined ? b : a));
        for (_CONVERTSTRUCT& job : dlg.m_jobs)
            job.bOverwrite = true;
        EXPECT_EQ(RunConvertDialog(dlg, joined), 1);
        EXPECT_EQ(files(), (std::set<std::string>{"a.wav", "b.wav"}));
        EXPECT_NEAR(ProbeMs(a), joined ? 6000 : 3000, 2);
        struct stat st {};
        ASSERT_EQ(stat(a.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(st.st_nlink, 2u);
        EXPECT_TRUE(ReadFileBytes(aLink) == ReadFileBytes(a));
        EXPECT_TRUE(fs::is_symlink(b));
        EXPECT_NEAR(ProbeMs(scope.dir.File("elsewhere.wav")), 3000, 2);
    }

    // One its owner made read-only stays, even for root: the job fails and says why.
    chmod(a.c_str(), 0440);
    const std::string kept = ReadFileBytes(a);
    CConvertDialog again;
    again.m_jobs.push_back(MakeJob(rec, a));
    again.m_jobs.back().bOverwrite = true;
    std::string log;
    RunConvertDialog(again, false, {}, [&](CConvertDialog& d) { log = LogText(d); });
    EXPECT_TRUE(Has(log, "Cannot write " + a + " (Permission denied).")) << log;
    EXPECT_EQ(ReadFileBytes(a), kept);
    EXPECT_EQ(files(), (std::set<std::string>{"a.wav", "b.wav"}));
}

namespace {

// The Ogg page checksum: CRC-32 (polynomial 0x04C11DB7, not reflected) of the page with
// its checksum field zeroed.
std::uint32_t OggCrc(const std::string& page)
{
    std::uint32_t crc = 0;
    for (unsigned char c : page) {
        crc ^= static_cast<std::uint32_t>(c) << 24;
        for (int b = 0; b < 8; ++b)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Makes the file's last Ogg page claim `granule` as its end position.
void SetLastGranule(const std::string& path, std::uint64_t granule)
{
    std::string d = ReadFileBytes(path);
    size_t at = d.rfind("OggS");
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < 8; ++i)
        d[at + 6 + i] = static_cast<char>(granule >> (8 * i));
    for (int i = 0; i < 4; ++i)
        d[at + 22 + i] = 0;
    std::uint32_t crc = OggCrc(d.substr(at));
    for (int i = 0; i < 4; ++i)
        d[at + 22 + i] = static_cast<char>(crc >> (8 * i));
    WriteFileBytes(path, d);
}

// Makes the MP3's Xing header count a fifth of its frames.
void UnderstateXingFrames(const std::string& path)
{
    std::string d = ReadFileBytes(path);
    size_t at = d.find("Xing");
    ASSERT_NE(at, std::string::npos);
    std::uint32_t frames = 0;
    for (int i = 0; i < 4; ++i)
        frames = frames << 8 | static_cast<unsigned char>(d[at + 8 + i]);
    frames /= 5;
    for (int i = 0; i < 4; ++i)
        d[at + 8 + i] = static_cast<char>(frames >> (8 * (3 - i)));
    WriteFileBytes(path, d);
}

}  // namespace

TEST(ConvertDialog, SourcesThatHoldMoreThanTheirHeaderSaysConvertWholeBeforeTheyGo)
{
    struct {
        const char* name;
        const char* encode;  // ffmpeg options
        std::function<void(const std::string&)> understate;
    } cases[] = {
        {"lie.mp3", "-c:a libmp3lame -q:a 4", UnderstateXingFrames},
        {"lie.ogg", "-c:a libvorbis -q:a 3", [](const std::string& p) { SetLastGranule(p, 2 * 44100); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CConvertScope scope;
        const std::string wav = scope.dir.File("ten.wav"), source = scope.dir.File(c.name);
        ASSERT_TRUE(MakeSineWav(wav, 10.0));
        ASSERT_EQ(RunCommand("ffmpeg -v error -y -i " + ShellQuote(wav) + " " + c.encode + " " + ShellQuote(source)), 0);
        c.understate(source);
        const std::int64_t realMs = static_cast<std::int64_t>(DecodeS16(source).size() * 1000 / (44100 * 4));
        ASSERT_GT(realMs, 9000);
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(source, rec));
        ASSERT_LT(rec.format.llLengthMs, 5000) << "the header no longer understates";

        CConvertDialog dlg;
        dlg.m_pref.DeleteSourceFile = 1;
        dlg.m_pref.DelToRecyclebin = 0;
        const std::string out = scope.dir.File(std::string(c.name) + ".wav");
        dlg.m_jobs.push_back(MakeJob(rec, out));
        dlg.m_llTotalMs = rec.format.llLengthMs;
        EXPECT_EQ(RunConvertDialog(dlg, false), 1);
        // All of it came out, and only then did the source go.
        EXPECT_NEAR(ProbeMs(out), realMs, 30);
        EXPECT_FALSE(std::filesystem::exists(source));
    }
}

TEST(ConvertDialog, JoinedPartsOfOtherFormatsAreConvertedToTheOutputs)
{
    struct Part {
        const char* name;
        double seconds;
        int rate, channels;
    };
    const Part mono{"mono22.wav", 1.0, 22050, 1}, stereo{"stereo44.wav", 1.5, 44100, 2};
    const std::vector<Part> orders[] = {{mono, stereo}, {stereo, mono, stereo}};
    for (const auto& parts : orders) {
        const Part& first = parts.front();
        SCOPED_TRACE(first.name);
        CConvertScope scope;
        CConvertDialog dlg;
        std::string expected;  // each part as ffmpeg converts it to the output's format
        double seconds = 0;
        for (const Part& p : parts) {
            const std::string path = scope.dir.File(p.name);
            if (!std::filesystem::exists(path)) {
                ASSERT_TRUE(MakeSineWav(path, p.seconds, p.rate, p.channels));
            }
            MUSIC_STRUCT rec;
            ASSERT_TRUE(ReadRecord(path, rec));
            dlg.m_jobs.push_back(MakeJob(rec, scope.dir.File("joined.wav")));
            std::string pcm;
            RunCommand("ffmpeg -v error -i " + ShellQuote(path) + " -ar " + std::to_string(first.rate) + " -ac " +
                           std::to_string(first.channels) + " -f s16le -",
                       &pcm);
            expected += pcm;
            seconds += p.seconds;
        }
        std::string log;
        EXPECT_EQ(RunConvertDialog(dlg, true, {}, [&](CConvertDialog& d) { log = LogText(d); }), 1);
        EXPECT_EQ(log, "Completed");

        const std::string out = scope.dir.File("joined.wav");
        EXPECT_EQ(ProbeAudio(out, "-show_entries stream=sample_rate,channels -of csv=p=0"),
                  std::to_string(first.rate) + "," + std::to_string(first.channels));
        EXPECT_NEAR(ProbeMs(out), seconds * 1000, 2);
        const std::string pcm = DecodeS16(out);
        ASSERT_NEAR(static_cast<double>(pcm.size()), static_cast<double>(expected.size()), first.channels * 2 * 2);
        EXPECT_GT(SnrDb(expected, pcm), 40.0) << "differs from ffmpeg's conversion";
    }
}

// While it is written an output is a file of this process without a name beside its target. A
// file that takes the target's name meanwhile is asked about as one found when the jobs
// were built is (Enter skips); the source goes only with its output in place.
TEST(ConvertDialog, AFileThatTakesTheTargetsNameMeanwhileIsAskedAbout)
{
    const struct {
        const char* what;
        int button;
        bool replaced;         // a-out.wav holds the output instead of the other file
        const char* renamedTo;  // Change Name's answer
        int result;
        const char* caption;
    } cases[] = {
        {"skip", IDC_EXIST_SKIP, false, nullptr, 1, "Completed"},  // the user's own answer
        {"overwrite", IDC_EXIST_OVERWRITE, true, nullptr, 1, "Completed"},
        {"change name", IDC_EXIST_CHANGE_NAME, false, "renamed.wav", 1, "Completed"},
        {"cancel", IDC_EXIST_CANCEL, false, nullptr, 0, "Stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.dlg.m_pref.DeleteSourceFile = 1;
        h.dlg.m_pref.DelToRecyclebin = 0;
        WriteFileBytes(h.Path("a.wav"), "source");
        CGate gate;
        h.Add("a.wav", 1000, "a-out.wav", Gated(gate));
        if (c.renamedTo)
            h.dlg.m_askTargetName = [&](std::string& path) {
                path = h.Path(c.renamedTo);
                return true;
            };
        int asked = 0;
        h.scope.prompt.onDialog = [&](CDialog& d) {
            if (!dynamic_cast<CFileExistDlg*>(&d))
                return;
            ++asked;
            EXPECT_TRUE(static_cast<QPushButton*>(d.GetDlgItem(IDC_EXIST_SKIP))->isDefault());
            EXPECT_NE(d.GetDlgItemText(IDC_EXIST_TEXT).find("Destination Path: " + h.Path("a-out.wav")), std::string::npos);
            static_cast<QPushButton*>(d.GetDlgItem(c.button))->click();
        };
        std::string log, caption;
        EXPECT_EQ(RunConvertDialog(h.dlg, false, [&](CConvertDialog&) {
            if (!gate.Reached())
                return false;
            EXPECT_EQ(HiddenOutputs(h.scope.dir.Path()), std::vector<std::string>{});
            EXPECT_EQ(UnnamedOutputs(getpid(), h.scope.dir.Path()).size(), 1u);
            EXPECT_FALSE(std::filesystem::exists(h.Path("a-out.wav")));
            WriteFileBytes(h.Path("a-out.wav"), "another's");
            gate.Open();
            return true;
        }, [&](CConvertDialog& d) {
            log = LogText(d);
            caption = d.windowTitle().toStdString();
        }), c.result);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(caption, c.caption);
        if (c.replaced) {
            EXPECT_EQ(ProbeMs(h.Path("a-out.wav")), 1000);
        } else {
            EXPECT_EQ(ReadFileBytes(h.Path("a-out.wav")), "another's");
        }
        if (c.renamedTo) {
            EXPECT_EQ(ProbeMs(h.Path(c.renamedTo)), 1000);
        }
        const bool placed = c.replaced || c.renamedTo;
        EXPECT_EQ(Has(log, h.Path("a-out.wav") + " exists; the new file was not kept."), !placed) << log;
        EXPECT_EQ(std::filesystem::exists(h.Path("a.wav")), !placed);
        EXPECT_EQ(HiddenOutputs(h.scope.dir.Path()), std::vector<std::string>{});
    }
}

// A damaged source gives all it can: its output stands under its name whatever its
// length, and the one damage line says so. Within a second of the source's length the
// job counts converted, else it fails with the length report. Either way the source
// stays, in the folder and in the list, while the clean one beside it goes.
TEST(ConvertDialog, ADamagedSourceKeepsItsOutputAndIsJudgedByItsLength)
{
    const struct {
        std::int64_t fedMs;
        const char* caption;
        const char* lengthLine;
    } cases[] = {
        {2500, "Completed", ""},
        {1000, "Finished: 1 converted, 1 failed", "The length of the converted file of b does not match the source.\n"},
    };
    for (const auto& c : cases) {
        for (bool oneFile : {false, true}) {
            SCOPED_TRACE(std::string(oneFile ? "joined " : "separate ") + std::to_string(c.fedMs));
            Harness h;
            h.dlg.m_pref.DeleteSourceFile = 1;
            h.dlg.m_pref.DelToRecyclebin = 0;
            WriteFileBytes(h.Path("a.wav"), "source a");
            WriteFileBytes(h.Path("b.wav"), "source b");
            FAKE_SOURCE damaged = Feeding(c.fedMs);
            damaged.readError = "Decoding error (x)";
            h.Add("a.wav", 1000, "a-out.wav", Feeding(1000));
            h.Add("b.wav", 3000, "b-out.wav", damaged);
            std::string log, caption;
            RunConvertDialog(h.dlg, oneFile, {}, [&](CConvertDialog& d) {
                log = LogText(d);
                caption = d.windowTitle().toStdString();
            });
            EXPECT_EQ(caption, c.caption);
            EXPECT_EQ(log, c.lengthLine + h.Path("b.wav") + ": Decoding error (x) " +
                               FormatText("%.2f s of the 3.00 s", c.fedMs / 1000.0) +
                               " it announces were read; the damaged source is kept.\n");
            EXPECT_TRUE(std::filesystem::exists(h.Path("b.wav")));
            for (const MUSIC_STRUCT& gone : h.removed)
                EXPECT_NE(gone.strPath, h.Path("b.wav"));
            if (oneFile) {
                EXPECT_EQ(ProbeMs(h.Path("a-out.wav")), 1000 + c.fedMs);
            } else {
                EXPECT_EQ(ProbeMs(h.Path("b-out.wav")), c.fedMs);
                EXPECT_FALSE(std::filesystem::exists(h.Path("a.wav")));
            }
        }
    }
}

// A file saved over the source while it converts (as tag editors save), or the source
// changed in place, is not what was converted: it stays, and the job is no success.
TEST(ConvertDialog, ASourceThatChangedWhileItConvertedIsKept)
{
    const struct {
        const char* what;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"renamed over", [](const std::string& path) {
             WriteFileBytes(path + ".new", "edited");
             std::filesystem::rename(path + ".new", path);
         }},
        {"written in place", [](const std::string& path) { WriteFileBytes(path, "a source rewritten"); }},
    };
    for (bool recycle : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (recycle ? ", recycling" : ""));
            Harness h;
            h.dlg.m_pref.DeleteSourceFile = 1;
            h.dlg.m_pref.DelToRecyclebin = recycle;
            const std::string source = h.Path("a.wav");
            WriteFileBytes(source, "the source");
            CGate gate;
            h.Add("a.wav", 1000, "a-out.wav", Gated(gate));
            std::string log;
            EXPECT_EQ(RunConvertDialog(h.dlg, false, [&](CConvertDialog&) {
                if (!gate.Reached())
                    return false;
                c.change(source);
                gate.Open();
                return true;
            }, [&](CConvertDialog& d) { log = LogText(d); }), 1);
            EXPECT_EQ(log, source + " changed while it was converted; it was kept.\n");
            EXPECT_TRUE(std::filesystem::exists(source));
            EXPECT_FALSE(std::filesystem::exists(h.scope.Trash() + "/files/a.wav"));
            EXPECT_EQ(ProbeMs(h.Path("a-out.wav")), 1000);  // what was read is converted whole
            EXPECT_TRUE(h.removed.empty());
            EXPECT_EQ(h.dlg.GetFailedCount(), 1);
        }
}

// A conversion run keeps several jobs under way, started in list order; the caption
// counts the jobs started, From and To follow the oldest running job, and each job's log
// lines stay together, in list order.
TEST(ConvertDialog, JobsRunSideBySideInListOrder)
{
    Harness h;
    h.dlg.m_nMaxJobs = 3;
    CGate a, b, c;
    FAKE_SOURCE slowDamaged = Gated(b), fastDamaged = Gated(c);
    slowDamaged.readError = "Decoding error (b)";
    fastDamaged.readError = "Decoding error (c)";
    slowDamaged.feedMs = fastDamaged.feedMs = 1000;  // a third of their length decodes: both fail
    h.Add("a.wav", 1000, "a-out.wav", Gated(a));
    h.Add("b.wav", 3000, "b-out.wav", slowDamaged);
    h.Add("c.wav", 3000, "c-out.wav", fastDamaged);
    h.Add("d.wav", 1000, "d-out.wav");
    h.Add("e.wav", 1000, "e-out.wav");
    auto started = [&](const char* name) { return h.events->IndexOf("start " + h.Path(name)); };
    int step = 0;
    std::string log, caption;
    EXPECT_EQ(RunConvertDialog(h.dlg, false, [&](CConvertDialog& d) {
        if (step == 0) {
            if (!a.Reached() || !b.Reached() || !c.Reached())
                return false;
            EXPECT_EQ(started("d.wav"), -1);  // three at once
            EXPECT_EQ(d.m_strCaption, "Converting 3 / 5");
            EXPECT_EQ(d.m_strFrom, h.Path("a.wav"));
            c.Open();
            step = 1;
            return false;
        }
        if (step == 1) {
            // c's end makes room for d, d's for e; a is still the current job.
            if (h.events->IndexOf("reader deleted " + h.Path("e.wav")) < 0)
                return false;
            EXPECT_EQ(d.m_strCaption, "Converting 5 / 5");
            EXPECT_EQ(d.m_strFrom, h.Path("a.wav"));
            a.Open();
            step = 2;
            return false;
        }
        if (d.m_strFrom != h.Path("b.wav"))
            return false;
        EXPECT_EQ(d.m_strTo, h.Path("b-out.wav"));
        b.Open();
        return true;
    }, [&](CConvertDialog& d) {
        log = LogText(d);
        caption = d.windowTitle().toStdString();
    }), 1);
    EXPECT_TRUE(started("a.wav") < started("b.wav") && started("b.wav") < started("c.wav") &&
                started("c.wav") < started("d.wav") && started("d.wav") < started("e.wav"));
    // c ended before b, but b's lines come first.
    auto damaged = [&](const char* name) {
        return std::string("The length of the converted file of ") + name + " does not match the source.\n" +
               h.Path(std::string(name) + ".wav") + ": Decoding error (" + name +
               ") 1.00 s of the 3.00 s it announces were read; the damaged source is kept.\n";
    };
    EXPECT_EQ(log, damaged("b") + damaged("c"));
    EXPECT_EQ(caption, "Finished: 3 converted, 2 failed");
    for (const char* name : {"a-out.wav", "d-out.wav", "e-out.wav"})
        EXPECT_EQ(ProbeMs(h.Path(name)), 1000) << name;
}

// Cancel asks once and stops every running job; each one's output goes, no job starts.
TEST(ConvertDialog, CancelStopsEveryRunningJob)
{
    Harness h;
    h.dlg.m_nMaxJobs = 3;
    CGate a, b, c;
    h.Add("a.wav", 1000, "a-out.wav", Gated(a));
    h.Add("b.wav", 1000, "b-out.wav", Gated(b));
    h.Add("c.wav", 1000, "c-out.wav", Gated(c));
    h.Add("d.wav", 1000, "d-out.wav");
    h.scope.prompt.answers = {IDYES};
    std::string log;
    EXPECT_EQ(RunConvertDialog(h.dlg, false, [&](CConvertDialog& d) {
        if (!a.Reached() || !b.Reached() || !c.Reached())
            return false;
        d.OnCancelConvert();
        return true;
    }, [&](CConvertDialog& d) { log = LogText(d); }), 0);
    EXPECT_EQ(h.scope.prompt.boxes.size(), 1u);
    std::string expected;
    for (const char* name : {"a-out.wav", "b-out.wav", "c-out.wav"}) {
        expected += "The unfinished file " + h.Path(name) + " was removed.\n";
        EXPECT_FALSE(std::filesystem::exists(h.Path(name))) << name;
    }
    EXPECT_EQ(log, expected);
    EXPECT_EQ(h.events->IndexOf("start " + h.Path("d.wav")), -1);
    EXPECT_EQ(HiddenOutputs(h.scope.dir.Path()), std::vector<std::string>{});
}

// A job that reads what a running job writes (or writes what it reads), and a second
// track of the drive, wait until that job has ended; the jobs after them wait too.
TEST(ConvertDialog, JobsThatShareAFileOrTheDriveWaitForEachOther)
{
    const struct {
        const char* what;
        const char* secondSource;
        const char* secondTarget;
        bool tracks;
    } cases[] = {
        {"reads the first's target", "a-out.wav", "b-out.wav", false},
        {"writes the first's source", "b.wav", "a.wav", false},
        {"writes the first's target", "b.wav", "a-out.wav", false},
        {"two tracks of a disc", "b.wav", "b-out.wav", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.dlg.m_nMaxJobs = 4;
        h.dlg.m_bOverwriteAll = true;
        CGate first;
        h.Add("a.wav", 1000, "a-out.wav", Gated(first));
        h.Add(c.secondSource, 1000, c.secondTarget).bOverwrite = true;
        h.Add("c.wav", 1000, "c-out.wav");
        if (c.tracks)
            h.dlg.m_jobs[0].src.nType = h.dlg.m_jobs[1].src.nType = TYPE_CDA;
        EXPECT_EQ(RunConvertDialog(h.dlg, false, [&](CConvertDialog&) {
            if (!first.Reached())
                return false;
            EXPECT_EQ(h.events->IndexOf("start " + h.Path(c.secondSource)), -1);
            EXPECT_EQ(h.events->IndexOf("start " + h.Path("c.wav")), -1);
            first.Open();
            return true;
        }), 1);
        EXPECT_LT(h.events->IndexOf("thread end " + h.Path("a.wav") + " " + h.Path("a-out.wav")),
                  h.events->IndexOf("start " + h.Path(c.secondSource)));
    }
}

// The harness itself: a check meant for the middle of a run that the run's end overtook
// fails the test instead of passing unseen.
TEST(ConvertDialog, ACheckDuringTheRunThatNeverGotItsTurnFailsTheTest)
{
    Harness h;
    h.Add("a.wav", 200, "a-out.wav");
    testing::TestPartResultArray failures;
    {
        testing::ScopedFakeTestPartResultReporter intercept(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        RunConvertDialog(h.dlg, false, [](CConvertDialog&) { return false; });
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(Has(failures.GetTestPartResult(0).message(), "the run ended before")) << failures.GetTestPartResult(0).message();
}

// A writer that had finished before Cancel, its message still on its way, made a whole
// file: its output stands as it would have without the stop, but nothing happens to its
// source once the run is stopped. The running one stops.
TEST(ConvertDialog, CancelKeepsAJobWhoseWriterHadAlreadyFinished)
{
    Harness h;
    h.dlg.m_nMaxJobs = 2;
    h.dlg.m_pref.DeleteSourceFile = 1;
    h.dlg.m_pref.DelToRecyclebin = 0;
    WriteFileBytes(h.Path("a.wav"), "source a");
    CGate first, second;
    h.Add("a.wav", 1000, "a-out.wav", Gated(first));
    h.Add("b.wav", 1000, "b-out.wav", Gated(second));
    h.scope.prompt.answers = {IDYES};
    std::string log;
    EXPECT_EQ(RunConvertDialog(h.dlg, false, [&](CConvertDialog& d) {
        if (!first.Reached() || !second.Reached())
            return false;
        // Held here, on the GUI thread, until a's writer has said it is done: its
        // message waits in the queue while the stop comes.
        first.Open();
        while (h.events->IndexOf("thread end " + h.Path("a.wav") + " " + h.Path("a-out.wav")) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        d.OnCancelConvert();
        return true;
    }, [&](CConvertDialog& d) { log = LogText(d); }), 0);
    EXPECT_EQ(log, "The unfinished file " + h.Path("b-out.wav") + " was removed.\n");
    EXPECT_EQ(ProbeMs(h.Path("a-out.wav")), 1000);
    EXPECT_FALSE(std::filesystem::exists(h.Path("b-out.wav")));
    EXPECT_EQ(h.dlg.GetConvertedCount(), 1);
    EXPECT_TRUE(std::filesystem::exists(h.Path("a.wav")));
    EXPECT_TRUE(h.removed.empty());
    EXPECT_EQ(HiddenOutputs(h.scope.dir.Path()), std::vector<std::string>{});
}

// A source that is gone when its job ends (here a link whose file an earlier job of the
// run deleted) is said to be gone, not to have changed; the link stays.
TEST(ConvertDialog, ASourceGoneBeforeItsJobEndedIsSaidToBeGone)
{
    Harness h;
    h.dlg.m_nMaxJobs = 2;
    h.dlg.m_pref.DeleteSourceFile = 1;
    h.dlg.m_pref.DelToRecyclebin = 0;
    WriteFileBytes(h.Path("a.wav"), "the source");
    std::filesystem::create_symlink(h.Path("a.wav"), h.Path("link.wav"));
    CGate gate;
    h.Add("a.wav", 1000, "a-out.wav", Feeding(1000));
    h.Add("link.wav", 1000, "link-out.wav", Gated(gate));
    std::string log;
    EXPECT_EQ(RunConvertDialog(h.dlg, false, [&](CConvertDialog&) {
        if (!gate.Reached() || std::filesystem::exists(h.Path("a.wav")))
            return false;
        gate.Open();
        return true;
    }, [&](CConvertDialog& d) { log = LogText(d); }), 1);
    EXPECT_EQ(log, "The source " + h.Path("link.wav") + " is gone; nothing was deleted.\n");
    EXPECT_TRUE(std::filesystem::is_symlink(h.Path("link.wav")));
    EXPECT_EQ(ProbeMs(h.Path("a-out.wav")), 1000);
    EXPECT_EQ(ProbeMs(h.Path("link-out.wav")), 1000);
}

// Change Name to a folder on another file system, where no rename reaches: the finished
// file is copied there and takes the name; where the copy cannot be made the job fails
// with the reason. Nothing hidden is left on either side.
TEST(ConvertDialog, ChangeNameToAnotherFileSystemMovesTheOutputThere)
{
    const struct {
        const char* what;
        std::size_t diskBytes;
        bool moved;
    } cases[] = {{"room", 1 << 20, true}, {"too small", 8192, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSmallDisk disk(c.diskBytes);
        if (!disk.Mounted())
            GTEST_SKIP() << "a small disk cannot be mounted here";
        Harness h;
        h.dlg.m_pref.DeleteSourceFile = 1;
        h.dlg.m_pref.DelToRecyclebin = 0;
        WriteFileBytes(h.Path("a.wav"), "source");
        CGate gate;
        h.Add("a.wav", 1000, "a-out.wav", Gated(gate));
        const std::string moved = disk.Path() + "/moved.wav";
        h.dlg.m_askTargetName = [&](std::string& path) {
            path = moved;
            return true;
        };
        h.scope.prompt.onDialog = [&](CDialog& d) {
            if (dynamic_cast<CFileExistDlg*>(&d))
                static_cast<QPushButton*>(d.GetDlgItem(IDC_EXIST_CHANGE_NAME))->click();
        };
        std::string log;
        EXPECT_EQ(RunConvertDialog(h.dlg, false, [&](CConvertDialog&) {
            if (!gate.Reached())
                return false;
            WriteFileBytes(h.Path("a-out.wav"), "another's");
            gate.Open();
            return true;
        }, [&](CConvertDialog& d) { log = LogText(d); }), 1);
        EXPECT_EQ(ReadFileBytes(h.Path("a-out.wav")), "another's");
        if (c.moved) {
            EXPECT_EQ(log, "Completed");
            EXPECT_EQ(ProbeMs(moved), 1000);
            EXPECT_FALSE(std::filesystem::exists(h.Path("a.wav")));
        } else {
            EXPECT_EQ(log, moved + " could not be made (No space left on device).\n");
            EXPECT_FALSE(std::filesystem::exists(moved));
            EXPECT_TRUE(std::filesystem::exists(h.Path("a.wav")));
        }
        EXPECT_EQ(HiddenOutputs(h.scope.dir.Path()), std::vector<std::string>{});
        EXPECT_EQ(HiddenOutputs(disk.Path()), std::vector<std::string>{});
    }
}

namespace {

// What the run dialog shows, taken after each message it handled.
struct SHOWN {
    std::string caption, percent, from, to, fileTime, totalTime;
    int bar = 0;
    int started = 0;  // jobs started by then
};

class CRecordingConvertDialog : public CTestConvertDialog {
public:
    std::function<void()> beforeMessage;
    std::function<void(const SHOWN&)> onShown;
    bool OnPostedMessage(const MSG& msg, LRESULT& result) override
    {
        if (beforeMessage)
            beforeMessage();
        const bool handled = CTestConvertDialog::OnPostedMessage(msg, result);
        if (onShown && !IsRunFinished() && msg.message != WM_CONVERT_START) {
            SHOWN s;
            s.caption = windowTitle().toStdString();
            s.bar = static_cast<QProgressBar*>(GetDlgItem(IDC_CVT_PROGRESS))->value();
            s.percent = GetDlgItemText(IDC_CVT_PERCENT);
            s.from = GetDlgItemText(IDC_CVT_FROM);
            s.to = GetDlgItemText(IDC_CVT_TO);
            s.fileTime = GetDlgItemText(IDC_CVT_FILE_TIME);
            s.totalTime = GetDlgItemText(IDC_CVT_TOTAL_TIME);
            onShown(s);
        }
        return handled;
    }
};

// The elapsed and remaining seconds of a time text; {-1, -1} when it is not one.
std::pair<int, int> TimesOf(const std::string& text)
{
    int h1, m1, s1, h2, m2, s2;
    const char* p = std::strchr(text.c_str(), ':');
    if (!p || std::sscanf(p, ": elapsed %d:%d:%d, remaining %d:%d:%d", &h1, &m1, &s1, &h2, &m2, &s2) != 6)
        return {-1, -1};
    return {h1 * 3600 + m1 * 60 + s1, h2 * 3600 + m2 * 60 + s2};
}

}  // namespace

// Jobs side by side end in any order, yet nothing the window shows goes back: the caption
// counts the jobs started, the bar and percent show the whole run's share, From, To and
// the file times stay with one running job until it ends, and the run's remaining time is
// never nothing while a job runs.
TEST(ConvertDialog, JobsSideBySideShowTheWholeRunGoingOneWay)
{
    constexpr int kJobs = 30;
    CConvertScope scope;
    auto events = std::make_shared<CEventLog>();
    std::map<std::string, FAKE_SOURCE> sources;
    std::map<std::string, std::string> targetOf;
    std::array<CGate, kJobs> gates;
    std::vector<std::string> paths;
    CRecordingConvertDialog dlg;
    dlg.m_nMaxJobs = 8;
    dlg.makeReader = [&](const MUSIC_STRUCT& src) -> CMusic* { return new CFakeReader(src, sources.at(src.strPath), events); };
    for (int i = 0; i < kJobs; ++i) {
        const std::int64_t ms = 1000 + (i * 5 % 9) * 1000;
        const std::string source = scope.dir.File("s" + std::to_string(i + 1) + ".wav");
        FAKE_SOURCE how;
        how.gate = &gates[i];
        how.gateAtMs = ms * (i * 3 % 9 + 1) / 10;  // each job stops part way until the test lets it go
        sources[source] = how;
        targetOf[source] = scope.dir.File("s" + std::to_string(i + 1) + "-out.wav");
        dlg.m_jobs.push_back(MakeJob(SourceRecord(source, ms), targetOf[source]));
        dlg.m_llTotalMs += ms;
        paths.push_back(source);
    }
    auto started = [&](const std::string& path) { return events->IndexOf("start " + path) >= 0; };
    auto ended = [&](const std::string& path) { return events->IndexOf("reader deleted " + path) >= 0; };

    DWORD now = 500000;
    dlg.m_getTick = [&] { return now; };
    dlg.beforeMessage = [&] { now += 150; };  // no text is held back
    std::vector<SHOWN> shown;
    dlg.onShown = [&](SHOWN s) {
        s.started = static_cast<int>(std::count_if(paths.begin(), paths.end(), started));
        if (!shown.empty() && !shown.back().from.empty() && s.from != shown.back().from) {
            EXPECT_TRUE(ended(shown.back().from)) << shown.size() << ": " << s.from << " replaced a running job";
        }
        if (!s.from.empty()) {
            EXPECT_TRUE(started(s.from) && !ended(s.from)) << shown.size() << ": " << s.from;
            EXPECT_EQ(s.to, targetOf[s.from]) << shown.size();
        }
        shown.push_back(s);
    };

    // The test lets the jobs go on one at a time, in a scrambled order.
    std::set<int> opened;
    std::array<int, kJobs> reports{};
    std::string waiting;
    unsigned seed = 11;
    EXPECT_EQ(RunConvertDialog(dlg, false, [&](CConvertDialog&) {
        if (!waiting.empty() && !ended(waiting))
            return false;
        std::vector<int> ready;
        for (int i = 0; i < kJobs; ++i) {
            if (!started(paths[i]) || opened.count(i))
                continue;
            if (!gates[i].Reached())
                return false;
            ready.push_back(i);
        }
        if (ready.empty())
            return true;
        seed = seed * 1103515245 + 12345;
        // Each waiting job reports a little more, in turn from a different one, up to
        // where its reader stops.
        for (size_t k = 0; k < ready.size(); ++k) {
            const int i = ready[(k + seed / 7) % ready.size()];
            const int gateAt = (i * 3 % 9 + 1) * 100;
            PostMessage(dlg.GetSafeHwnd(), WM_MUSIC_PROGRESS, gateAt - gateAt / (2 + reports[i]++), i + 1);
        }
        const int pick = ready[(seed >> 16) % ready.size()];
        opened.insert(pick);
        waiting = paths[pick];
        gates[pick].Open();
        return opened.size() == static_cast<size_t>(kJobs);  // the last one goes: nothing left to drive
    }), 1);
    EXPECT_EQ(dlg.GetConvertedCount(), kJobs);

    // The oldest job does not always end first.
    std::vector<std::string> endOrder;
    for (const std::string& e : events->Events())
        if (e.rfind("reader deleted ", 0) == 0)
            endOrder.push_back(e.substr(15));
    ASSERT_EQ(endOrder.size(), paths.size());
    EXPECT_NE(endOrder, paths);

    ASSERT_GT(shown.size(), 100u);
    int fromChanges = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        const SHOWN& s = shown[i];
        SCOPED_TRACE("after message " + std::to_string(i) + ": " + s.caption + " " + s.percent + " " + s.totalTime);
        EXPECT_EQ(s.caption, "Converting " + std::to_string(s.started) + " / 30");
        const std::pair<int, int> total = TimesOf(s.totalTime);
        if (s.percent.empty()) {
            EXPECT_EQ(s.totalTime, "");  // nothing reported yet
            EXPECT_EQ(s.bar, 0);
        } else {
            EXPECT_GE(total.second, 1) << "a job runs";
        }
        if (i == 0)
            continue;
        const SHOWN& b = shown[i - 1];
        EXPECT_GE(s.started, b.started);
        EXPECT_GE(s.bar, b.bar);
        if (!b.percent.empty()) {
            EXPECT_FALSE(s.percent.empty());
            EXPECT_GE(std::atof(s.percent.c_str()), std::atof(b.percent.c_str()));
            EXPECT_GE(total.first, TimesOf(b.totalTime).first);
        }
        if (s.from == b.from) {
            // The same job's elapsed time.
            if (!b.fileTime.empty()) {
                EXPECT_GE(TimesOf(s.fileTime).first, TimesOf(b.fileTime).first);
            }
        } else {
            ++fromChanges;
        }
    }
    EXPECT_GT(fromChanges, 3);
    EXPECT_EQ(shown.back().caption, "Converting 30 / 30");
    EXPECT_GT(std::atof(shown.back().percent.c_str()), 90.0);
}
