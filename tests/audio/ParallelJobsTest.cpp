// Jobs of a run convert side by side, each with its own reader and writer: what they
// share (the MP3 decoder host, the encoder libraries, FFmpeg, the message path) must
// give every output the bytes it gets when its job runs alone.
#include "audio/ApeMusic.h"
#include "audio/Mp3Music.h"
#include "audio/MusicFactory.h"
#include "audio/OggMusic.h"
#include "audio/RangeEnd.h"
#include "platform/core/Window.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct JOB_SPEC {
    const char* source;
    int type;
    const char* ext;
};

// One job as the run dialog sets it up: its own reader, writer and message hook.
struct JOB {
    MUSIC_STRUCT src;
    MUSIC_STRUCT dst;
    std::unique_ptr<CRecordingTarget> target;
    std::unique_ptr<CMusic> reader;
    std::unique_ptr<CMusic> writer;
    std::mutex mutex;
    std::vector<std::string> said;
};

// Makes the job's reader and writer, opens the writer and starts the reader; false
// (with the step in `failed`) when a step fails.
bool StartJob(JOB& job, int number, std::string& failed)
{
    CMusic* r = nullptr;
    InitSrcMusic(job.src, &r);
    job.reader.reset(r);
    job.writer.reset(CreateWriterMusic(job.dst));
    if (!job.reader || !job.writer) {
        failed = "no reader or writer";
        return false;
    }
    auto report = [&job](const std::string& text) {
        std::lock_guard lock(job.mutex);
        job.said.push_back(text);
    };
    job.target = std::make_unique<CRecordingTarget>();
    job.reader->m_report = report;
    job.writer->m_report = report;
    job.writer->m_hNotifyWnd = job.target->Handle();
    job.writer->m_nNotifyId = number;
    job.writer->m_bFinalize = true;
    job.writer->m_bStopAtLength = RangeLengthMs(job.src.format) >= 0;
    if (!job.writer->InitWriter()) {
        failed = "InitWriter";
        return false;
    }
    if (!job.reader->StartConvert(job.writer.get())) {
        failed = "StartConvert";
        return false;
    }
    return true;
}

// Waits for the writer's end, then lets the reader go (joining its threads) before the writer.
void EndJob(JOB& job)
{
    const auto end = job.target->WaitFor(WM_MUSIC_FINISHED, std::chrono::minutes(3));
    EXPECT_TRUE(end.has_value()) << job.dst.strPath << " never finished";
    job.reader.reset();
    EXPECT_FALSE(job.writer->m_bWriteFailed) << job.dst.strPath;
    job.writer.reset();
}

}  // namespace

TEST(ParallelJobs, EveryOutputIsTheSameAsItsJobRunAlone)
{
    CTempDir dir;
    CReportCatcher catcher;
    SetDefaultMp3EncConfig();
    SetDefaultOggEncConfig();
    SetDefaultApeEncConfig();

    const std::string base = dir.File("base.wav");
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=330:duration=10:sample_rate=44100 "
                         "-f lavfi -i anoisesrc=duration=10:color=pink:amplitude=0.1:sample_rate=44100 "
                         "-filter_complex amerge=inputs=2 -ac 2 -fflags +bitexact -c:a pcm_s16le " + ShellQuote(base)),
              0);
    const std::string q = ShellQuote(base);
    auto at = [&](const char* name) { return ShellQuote(dir.File(name)); };
    const struct {
        const char* name;
        std::string make;  // empty: written by our own writer
    } sources[] = {
        {"a.wav", "ffmpeg -nostdin -v error -i " + q + " -c:a pcm_s24le " + at("a.wav")},
        {"b1.mp3", "lame --quiet -b 128 " + q + " " + at("b1.mp3")},
        {"b2.mp3", "lame --quiet -V 4 " + q + " " + at("b2.mp3")},
        {"b3.mp3", "lame --quiet -m m -b 96 " + q + " " + at("b3.mp3")},
        {"c.flac", "flac -s -o " + at("c.flac") + " " + q},
        {"d.ogg", "oggenc -Q -q 3 -o " + at("d.ogg") + " " + q},
        {"e.m4a", "ffmpeg -nostdin -v error -i " + q + " -c:a aac -b:a 128k " + at("e.m4a")},
        {"f.wma", "ffmpeg -nostdin -v error -i " + q + " -c:a wmav2 -b:a 128k " + at("f.wma")},
        {"g.ape", ""},
    };
    for (const auto& s : sources) {
        if (!s.make.empty()) {
            ASSERT_EQ(RunCommand(s.make), 0) << s.name;
        } else {
            MUSIC_STRUCT rec;
            ASSERT_TRUE(ReadRecord(base, rec));
            ASSERT_TRUE(ConvertThroughFactory(rec, dir.File(s.name), TYPE_APE)) << s.name;
        }
    }

    // Every source and every target type; the three MP3 sources decode at once, and
    // each encoder library writes two or three outputs at once. The quickest jobs
    // start last, so that all of them run together.
    const JOB_SPEC specs[] = {
        {"b2.mp3", TYPE_MP3, "mp3"}, {"b2.mp3", TYPE_WMA, "wma"}, {"b3.mp3", TYPE_M4A, "m4a"},
        {"b1.mp3", TYPE_OGG, "ogg"}, {"c.flac", TYPE_OGG, "ogg"}, {"d.ogg", TYPE_WMA, "wma"},
        {"e.m4a", TYPE_APE, "ape"},  {"e.m4a", TYPE_MP3, "mp3"},  {"f.wma", TYPE_M4A, "m4a"},
        {"f.wma", TYPE_OGG, "ogg"},  {"g.ape", TYPE_MP2, "mp2"},  {"g.ape", TYPE_WMA, "wma"},
        {"a.wav", TYPE_APE, "ape"},  {"a.wav", TYPE_MP3, "mp3"},  {"c.flac", TYPE_MP2, "mp2"},
        {"g.ape", TYPE_WAV, "wav"},  {"d.ogg", TYPE_WAV, "wav"},  {"b1.mp3", TYPE_WAV, "wav"},
    };
    constexpr size_t kJobs = std::size(specs);

    // The records, read once as the list reads them.
    std::vector<MUSIC_STRUCT> records(kJobs);
    for (size_t i = 0; i < kJobs; ++i)
        ASSERT_TRUE(ReadRecord(dir.File(specs[i].source), records[i])) << specs[i].source;

    auto run = [&](const std::string& folder, bool together) {
        std::vector<std::unique_ptr<JOB>> jobs;
        for (size_t i = 0; i < kJobs; ++i) {
            auto job = std::make_unique<JOB>();
            job->src = records[i];
            job->dst = records[i];
            job->dst.strPath = folder + "/" + std::to_string(i) + "." + specs[i].ext;
            job->dst.nType = specs[i].type;
            job->dst.format.nBitrate = 128;
            job->dst.format.nBitsPerSample = 16;
            job->dst.format.llLengthMs = records[i].format.llConvertMs;
            // The tag is written by the thread that completes the output.
            job->dst.tag.strTitle = "Stück " + std::to_string(i);
            job->dst.tag.strArtist = "Ünïcode Artist";
            job->dst.tag.strTrack = std::to_string(i + 1);
            std::string failed;
            const bool started = StartJob(*job, static_cast<int>(i) + 1, failed);
            EXPECT_TRUE(started) << job->dst.strPath << ": " << failed;
            if (!started)
                continue;
            if (!together)
                EndJob(*job);
            jobs.push_back(std::move(job));
        }
        if (together)
            for (auto& job : jobs)
                EndJob(*job);
        for (auto& job : jobs) {
            std::lock_guard lock(job->mutex);
            EXPECT_TRUE(job->said.empty()) << job->dst.strPath << " said: " << job->said.front();
        }
        return jobs.size() == kJobs;
    };

    const std::string alone = dir.File("alone"), together = dir.File("together");
    ASSERT_TRUE(std::filesystem::create_directory(alone) && std::filesystem::create_directory(together));
    ASSERT_TRUE(run(alone, false));
    ASSERT_TRUE(run(together, true));
    EXPECT_TRUE(catcher.Texts().empty()) << catcher.Texts().front();

    for (size_t i = 0; i < kJobs; ++i) {
        const std::string name = std::to_string(i) + "." + specs[i].ext;
        SCOPED_TRACE(std::string(specs[i].source) + " -> " + name);
        std::string one = ReadFileBytes(alone + "/" + name), side = ReadFileBytes(together + "/" + name);
        if (specs[i].type == TYPE_OGG) {
            one = WithoutOggSerials(one);
            side = WithoutOggSerials(side);
        }
        EXPECT_GT(one.size(), 10000u);
        EXPECT_TRUE(one == side) << "differs when run beside the others";
    }
}
