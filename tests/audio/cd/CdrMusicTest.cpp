/*
 * Burns patterned audio through the CD writer onto simulated drives and compares the disc, drive
 * state, log and error reports with the expected ones. RunBurn plays the application's part: it
 * sets the writer up once, feeds it one source per track and closes it after each, keeping
 * m_bFinalize in step so that closing the last track ends the disc. Each test makes its drive
 * inside a CCdTestScope before the writer is set up, then questions both the writer and the scope.
 * The set-up test calls InitWriter itself, because its cases end there.
 */
#include "audio/MusicFactory.h"
#include "audio/cd/CdrMusic.h"
#include "tests/audio/cd/CdTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// One CD audio frame in bytes: 44100 samples of 4 bytes a second, divided by 75 frames, is 2352.
constexpr std::size_t kFrame = 2352;

// Feeds each source to the writer in blocks of `block` bytes, one job per track, as a
// burn run does; stops after `cancelAt` bytes of track `cancelTrack` (a cancel).
struct Burn {
    // Lengths announced to the writer before any audio arrives; a source may be longer or shorter
    // than its entry.
    std::vector<std::int32_t> frames;
    std::vector<std::string> sources;
    std::size_t block = 4096;
    // Compared with the track index, so -1 matches no track and the burn runs to its end.
    int cancelTrack = -1;
    std::size_t cancelAt = 0;
};

// Returns the writer even when set-up fails, so the caller can still question it. trackEnds gets
// m_nTrackEnd once after InitWriter and once after each CloseWriter, so two tracks give three
// values.
std::unique_ptr<CCdrMusic> RunBurn(const Burn& b, std::vector<int>* trackEnds = nullptr)
{
    std::unique_ptr<CCdrMusic> w(static_cast<CCdrMusic*>(
        CreateCdWriterMusic("/dev/sr0", b.frames.data(), static_cast<std::int32_t>(b.frames.size()))));
    // Without this, polling the drive would really sleep between tries.
    w->m_scsi.m_nWaitMs = 0;
    w->m_music.format.nSampleRate = 44100;
    w->m_music.format.nChannels = 2;
    w->m_music.format.nBitsPerSample = 16;
    // With a single track the first job is also the last, so the flag has to be up before the loop
    // starts.
    w->m_bFinalize = b.frames.size() == 1;
    if (!w->InitWriter())
        return w;
    if (trackEnds)
        trackEnds->push_back(w->m_nTrackEnd);
    for (std::size_t t = 0; t < b.sources.size(); ++t) {
        const std::string& src = b.sources[t];
        const bool cancel = static_cast<int>(t) == b.cancelTrack;
        // cancelAt must not exceed the source's size, since the loop reads up to it without a
        // check.
        const std::size_t end = cancel ? b.cancelAt : src.size();
        // The last block is cut to what is left: a cancel at 40 frames, 94080 bytes, gives 22
        // blocks of 4096 and one of 3968. A failed write leaves only this inner loop, so the track
        // is still closed below.
        for (std::size_t at = 0; at < end; at += b.block)
            if (!w->WriteSamples(src.data() + at, std::min(b.block, end - at)))
                break;
        // A cancelled track becomes the last one. The flag must be set before CloseWriter, which
        // is the call that then finishes the disc.
        if (cancel || t + 1 == b.sources.size())
            w->m_bFinalize = true;
        w->CloseWriter();
        if (trackEnds)
            trackEnds->push_back(w->m_nTrackEnd);
        if (cancel)
            break;
        // Set for the next job in advance: with three tracks it turns true after the second (t =
        // 1), before any byte of the third is written.
        w->m_bFinalize = t + 2 == b.sources.size();
    }
    return w;
}

std::string Silence(std::size_t frames) { return std::string(frames * kFrame, '\0'); }

}  // namespace

TEST(CdrMusic, EveryTrackTakesExactlyItsAnnouncedFrames)
{
    const std::string a = PatternPcm(1000 * kFrame, 1);
    const std::string b = PatternPcm(500 * kFrame, 2);
    const std::string longer = PatternPcm(1010 * kFrame, 3);
    const std::string ragged = PatternPcm(999 * kFrame + 100, 4);
    // The ends are frame addresses. For 1,000 and 500 frames the first track ends at 1000 and the
    // second at 1000 + 150 of pause + 500 = 1650; closing the last track leaves the value alone.
    // The disc image starts at LBA 0, so the pause before track 1 is not in it.
    const struct {
        const char* what;
        Burn burn;
        std::string disc;
        std::vector<int> ends;
    } cases[] = {
        {"1,000 and 500 frames", {{1000, 500}, {a, b}}, a + Silence(150) + b, {1000, 1650, 1650}},
        {"10 frames too many are dropped", {{1000}, {longer}}, longer.substr(0, 1000 * kFrame), {1000, 1000}},
        {"a started frame is completed with zeros", {{1000}, {ragged}, 2352 * 999 + 100},
         ragged + std::string(kFrame - 100, '\0'), {1000, 1000}},
        {"blocks that split frames keep every byte", {{1000, 500}, {a, b}, 1000}, a + Silence(150) + b, {1000, 1650, 1650}},
        {"half a source is padded with silence", {{1000}, {a.substr(0, 500 * kFrame)}},
         a.substr(0, 500 * kFrame) + Silence(500), {1000, 1000}},
    };
    for (const auto& c : cases) {
        CCdTestScope scope;
        ASSERT_TRUE(MakeSimulatedDrive(scope.Sim(), "sr0", SimDiscKind::BlankCdr));
        std::vector<int> ends;
        auto w = RunBurn(c.burn, &ends);
        EXPECT_FALSE(w->HasFailed()) << c.what;
        EXPECT_EQ(ends, c.ends) << c.what;
        EXPECT_TRUE(scope.Disc() == c.disc) << c.what;
        EXPECT_EQ(scope.State().status, SimDiscStatus::Complete) << c.what;
        // With the image starting at LBA 0, its length in frames is the lead-out address, 1650 for
        // the first case.
        EXPECT_EQ(scope.State().leadOutLba, static_cast<int>(c.disc.size() / kFrame)) << c.what;
        // Progress counts every byte the sources delivered, dropped ones too.
        std::int64_t delivered = 0;
        for (const std::string& s : c.burn.sources)
            delivered += static_cast<std::int64_t>(s.size());
        EXPECT_EQ(w->m_llWritten, delivered) << c.what;
    }
}

TEST(CdrMusic, CancelDuringTrackTwoFinishesTheDiscWithoutTrackThree)
{
    CCdTestScope scope;
    ASSERT_TRUE(MakeSimulatedDrive(scope.Sim(), "sr0", SimDiscKind::BlankCdr));
    const std::string a = PatternPcm(100 * kFrame, 1), b = PatternPcm(100 * kFrame, 2), c = PatternPcm(100 * kFrame, 3);
    Burn burn{{100, 100, 100}, {a, b, c}};
    burn.cancelTrack = 1;
    burn.cancelAt = 40 * kFrame;
    auto w = RunBurn(burn);
    EXPECT_FALSE(w->HasFailed());
    // Track 2 keeps its announced 100 frames: the 40 delivered before the cancel, then 60 of
    // silence. It covers LBA 250 to 349, so a pause for track 3 would start at 350.
    EXPECT_TRUE(scope.Disc() == a + Silence(150) + b.substr(0, 40 * kFrame) + Silence(60));
    EXPECT_EQ(scope.State().status, SimDiscStatus::Incomplete);  // track 3 never came
    const std::string log = scope.Log();
    EXPECT_NE(log.find("Synchronize Cache succ \n"), std::string::npos);
    EXPECT_EQ(log.find("Write Succ lba = 350,"), std::string::npos);  // track 3's pause
    EXPECT_EQ(log.find("Cannot open/close medium."), std::string::npos);
}

TEST(CdrMusic, AFailedWriteFailsTheBurnAndNamesTheAddress)
{
    CCdTestScope scope;
    CReportCatcher reports;
    ASSERT_TRUE(MakeSimulatedDrive(scope.Sim(), "sr0", SimDiscKind::BlankCdr));
    SimFaults faults;
    // Writes go out 50 frames at a time, so the bad address 120 lies in the command for LBA 100 to
    // 149, and the error names that command's start. Track 1 fills 0 to 99, which puts the failure
    // in the pause before track 2.
    faults.failWriteLba = 120;
    ASSERT_TRUE(SetSimulatedFaults(scope.Sim(), "sr0", faults));
    auto w = RunBurn(Burn{{100, 100}, {PatternPcm(100 * kFrame, 1), PatternPcm(100 * kFrame, 2)}});
    EXPECT_TRUE(w->HasFailed());
    // Comparing the whole list also proves that the failure is reported once, though RunBurn goes
    // on to the next track.
    EXPECT_EQ(reports.Texts(),
              std::vector<std::string>{"Burn CD Error, writing to the disc failed at LBA 100. - /dev/sr0"});
    const std::string log = scope.Log();
    EXPECT_NE(log.find("Write Fail lba = 100, len = 50!\nScsiStatus = 2\nFixed Current Error, Sense Key/ASC/ASCQ 3/c/0\n"),
              std::string::npos);
    // Nothing more was written after the failure; the disc was still finished and ejected.
    EXPECT_EQ(log.find("Write Succ lba = 150,"), std::string::npos);
    EXPECT_NE(log.find("Synchronize Cache succ \n"), std::string::npos);
}

TEST(CdrMusic, SetUpFailuresAreReportedWithTheDevice)
{
    // The first case names a drive that was not made; the second opens a drive whose disc already
    // holds audio, so the failure comes one step later, in InitDao.
    const struct {
        SimDiscKind kind;
        const char* device;
        const char* message;
    } cases[] = {
        {SimDiscKind::BlankCdr, "/dev/sr9", "Burn CD Error, Can't open device. - /dev/sr9"},
        {SimDiscKind::AudioCdr, "/dev/sr0", "Burn CD Error, InitDao failed. - /dev/sr0"},
    };
    for (const auto& c : cases) {
        CCdTestScope scope;
        CReportCatcher reports;
        ASSERT_TRUE(MakeSimulatedDrive(scope.Sim(), "sr0", c.kind));
        const std::int32_t frames[] = {10};
        std::unique_ptr<CMusic> w(CreateCdWriterMusic(c.device, frames, 1));
        EXPECT_FALSE(w->InitWriter());
        EXPECT_EQ(reports.Texts(), std::vector<std::string>{c.message});
    }
    // The pause written by the application's wait dialog: its answer decides.
    CCdTestScope scope;
    CReportCatcher reports;
    ASSERT_TRUE(MakeSimulatedDrive(scope.Sim(), "sr0", SimDiscKind::BlankCdr));
    CCdrMusic::SetPauseRunner([](CScsiIO&) { return 2; });
    const std::int32_t frames[] = {10};
    std::unique_ptr<CMusic> w(CreateCdWriterMusic("/dev/sr0", frames, 1));
    EXPECT_FALSE(w->InitWriter());
    // The runner is shared by all writers, so it has to be removed again or later tests in the
    // process would fail at their pause.
    CCdrMusic::SetPauseRunner(nullptr);
    EXPECT_EQ(reports.Texts(), std::vector<std::string>{"Burn CD Error, WritePause failed. - /dev/sr0"});
}
