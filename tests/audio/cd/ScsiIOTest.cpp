/*
 * Drives CScsiIO directly against simulated drives and checks its address arithmetic, cue sheets,
 * sense decoding, disc information, write buffering and bounded waits. The conversion, cue sheet
 * and sense tests call static functions and need no open device. The writing tests follow the
 * order a burn needs: OpenDevice, InitDao with the track lengths, WritePause, the audio, then
 * EndDao. Much of the evidence is the burn log, which is read back through the test scope along
 * with the disc image and drive state.
 */
#include "audio/cd/ScsiIO.h"
#include "tests/audio/cd/CdTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The lines of the log that report a WRITE.
std::vector<std::string> WriteLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    // The leading newline ties the match to the start of a line. A report on the very first line
    // of the log would be missed, but opening a device puts the inquiry texts there.
    while ((at = log.find("\nWrite ", at)) != std::string::npos) {
        const std::size_t end = log.find('\n', at + 1);
        const std::string line = log.substr(at + 1, end - at - 1);
        // Other lines start with "Write " too, such as "Write Type = 2", and are dropped here.
        if (line.rfind("Write Succ", 0) == 0 || line.rfind("Write Fail", 0) == 0)
            lines.push_back(line);
        // Stays on the newline that ends this line, because the next search needs it as its
        // leading newline. Past the last line this is npos, and the next find ends the loop.
        at = end;
    }
    return lines;
}

}  // namespace

// Below 90 minutes the address is (m * 60 + s) * 75 + f - 150; from 90 minutes on, 450150 is
// subtracted instead, which gives the negative addresses of the lead-in. So 97:27:00 is 438525 -
// 450150 = -11625. The rows sit on both sides of the seams: 89:59:74 against 90:00:00, and -150
// against -151, where the way back jumps from 00:00:00 to 99:59:74.
TEST(ScsiIO, MsfAndLbaConversions)
{
    const struct {
        int m, s, f, lba;
    } cases[] = {
        {0, 2, 0, 0}, {89, 59, 74, 404849}, {97, 27, 0, -11625}, {90, 0, 0, -45150},
        {0, 0, 0, -150}, {99, 59, 74, -151}, {74, 2, 0, 333000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CScsiIO::MsfToLba(c.m, c.s, c.f), c.lba);
        // Starting at -1, which no row expects, shows up an output that was never set.
        int m = -1, s = -1, f = -1;
        CScsiIO::LbaToMsf(c.lba, m, s, f);
        EXPECT_EQ(std::vector<int>({m, s, f}), std::vector<int>({c.m, c.s, c.f})) << c.lba;
    }
}

// Each entry has eight bytes, with the track number in the second, the index in the third and the
// start time in the last three. There is one entry for the lead-in, two per track (index 0 for the
// pause, index 1 for the audio) and one for the lead-out, 0xAA. For 1,000 frames, 13 s and 25
// frames, the audio starts at 0:02:00 and the lead-out at 0:15:25; with a second track its pause
// starts there and its audio two seconds later.
TEST(ScsiIO, CueSheetsAnnounceEveryPauseAndTrack)
{
    using Bytes = std::vector<std::uint8_t>;
    const struct {
        std::vector<std::int32_t> frames;
        Bytes sheet;
    } cases[] = {
        {{1000},
         {1, 0, 0, 1, 0, 0, 0, 0,  1, 1, 0, 0, 0, 0, 0, 0,  1, 1, 1, 0, 0, 0, 2, 0,  1, 0xAA, 1, 1, 0, 0, 15, 25}},
        {{1000, 500},
         {1, 0, 0, 1, 0, 0, 0, 0,  1, 1, 0, 0, 0, 0, 0, 0,  1, 1, 1, 0, 0, 0, 2, 0,
          1, 2, 0, 0, 0, 0, 15, 25,  1, 2, 1, 0, 0, 0, 17, 25,  1, 0xAA, 1, 1, 0, 0, 24, 0}},
        // 4,500 frames (one minute), 75 and 1: times 00:00:00, 01:02:00, 01:05:00, 01:07:00
        {{4500, 75, 1},
         {1, 0, 0, 1, 0, 0, 0, 0,  1, 1, 0, 0, 0, 0, 0, 0,  1, 1, 1, 0, 0, 0, 2, 0,
          1, 2, 0, 0, 0, 1, 2, 0,  1, 2, 1, 0, 0, 1, 4, 0,  1, 3, 0, 0, 0, 1, 5, 0,
          1, 3, 1, 0, 0, 1, 7, 0,  1, 0xAA, 1, 1, 0, 1, 7, 1}},
    };
    for (const auto& c : cases) {
        Bytes sheet;
        ASSERT_TRUE(CScsiIO::BuildCueSheet(c.frames.data(), static_cast<int>(c.frames.size()), sheet));
        EXPECT_EQ(sheet, c.sheet) << c.frames.size();
    }
}

TEST(ScsiIO, OpeningEmptiesAnOldLogAndTrimsInquiryTexts)
{
    CCdTestScope scope;
    WriteFileBytes(CScsiIO::BurnLogPath(), "left from an earlier run\n");
    ASSERT_TRUE(MakeSimulatedDrive(scope.Sim(), "sr0", SimDiscKind::BlankCdr));
    // The state is read, changed and saved back before the device is opened, so the rest of the
    // simulated drive stays as it was made.
    SimDriveState state = scope.State();
    state.vendor = "ABCD";
    // Sixteen characters fill the inquiry field completely, leaving no padding to trim, while the
    // four-letter vendor is shorter than its field.
    state.product = "ABCDEFGHIJKLMNOP";
    ASSERT_TRUE(SaveSimDriveState(SimDriveFolder(scope.Sim(), "sr0"), state));

    CScsiIO scsi;
    ASSERT_TRUE(scsi.OpenDevice("/dev/sr0"));
    EXPECT_STREQ(scsi.m_szVendor, "ABCD");
    EXPECT_STREQ(scsi.m_szProduct, "ABCDEFGHIJKLMNOP");
    EXPECT_STREQ(scsi.m_szRevision, "1.0");
    // An exact comparison, so the line left from the earlier run must be gone.
    EXPECT_EQ(scope.Log(), "ABCD - ABCDEFGHIJKLMNOP - 1.0\n");

    CScsiIO none;
    EXPECT_FALSE(none.OpenDevice("/dev/sr5"));
    EXPECT_NE(scope.Log().find("Create File Return Invalid Handle. - LastError = 2\n"), std::string::npos);
}

// The low seven bits of the first byte choose the layout, so 0xF0 counts as 0x70. Fixed sense (70,
// 71) has its key in byte 2 and ASC/ASCQ in bytes 12 and 13; descriptor sense (72) has them in
// bytes 1, 2 and 3. The last row has the same bytes as the descriptor one under an unknown code,
// and must not be decoded.
TEST(ScsiIO, SenseIsDecodedByItsResponseCode)
{
    CCdTestScope scope;
    const struct {
        std::vector<std::uint8_t> sense;
        const char* line;
    } cases[] = {
        {{0xF0, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00}, "Fixed Current Error, Sense Key/ASC/ASCQ 5/24/0\n"},
        {{0x71, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x0C, 0x00}, "Fixed Deferred Error, Sense Key/ASC/ASCQ 3/c/0\n"},
        {{0x72, 0x02, 0x04, 0x08}, "Descriptor Current Error, Sense Key/ASC/ASCQ 2/4/8\n"},
        {{0x7F, 0x02, 0x04, 0x08}, "Response Code = 7f, not explained\n"},
    };
    // All cases log into the same scope, so the expected text grows with each of them and the
    // order is checked as well.
    std::string want;
    for (const auto& c : cases) {
        ScsiCommandResult r;
        std::copy(c.sense.begin(), c.sense.end(), r.sense);
        r.senseLength = static_cast<int>(c.sense.size());
        CScsiIO::LogSense(r);
        want += c.line;
    }
    EXPECT_EQ(scope.Log(), want);
}

TEST(ScsiIO, DiscInformationOfBlankAndUsedDiscs)
{
    CCdTestScope scope;
    ASSERT_TRUE(MakeSimulatedDrive(scope.Sim(), "sr0", SimDiscKind::BlankCdrw));
    CScsiIO scsi;
    ASSERT_TRUE(scsi.OpenDevice("/dev/sr0"));
    ASSERT_TRUE(scsi.ReadDiscInfo());
    EXPECT_EQ(scsi.m_bLastSessionEmpty, 1);
    EXPECT_EQ(scsi.m_nLeadOutMinute, 79);
    // In the mapping tested above this is 97:26:66, since 438516 - 450150 = -11634.
    EXPECT_EQ(scsi.m_nLeadInStartLba, -11634);
    // The size is in bytes: one entry of two bytes for the speed and six OPC values.
    EXPECT_EQ(scsi.m_opcTable.size(), 8u);
    const std::string log = scope.Log();
    for (const char* line : {"[READ DISC INFO] Data Length = 0x28\n", "[READ DISC INFO] Erasable = 1\n",
                             "[READ DISC INFO] Disc Status Disc Empty\n", "[READ DISC INFO] Last Session Status Empty\n",
                             "[READ DISC INFO] Last Possible Start Time for Start of lead-out = Msf(79 59 74)\n",
                             "[READ DISC INFO] OpcTable 1\n[READ DISC INFO] Speed = 7056 kb/sec\n"
                             "[READ DISC INFO] Opc Values = 12 34 56 00 00 00 \n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // A disc whose last session is incomplete is not empty; the OPC table stays as it was.
    CScsiIO used;
    used.m_nWaitMs = 0;
    const std::int32_t frames[] = {10};
    ASSERT_TRUE(used.OpenDevice("/dev/sr0"));
    ASSERT_TRUE(used.InitDao(frames, 1));
    // Stopping after the pause leaves the session open, which is the state the other object then
    // reads from the same drive.
    ASSERT_TRUE(used.WritePause());
    ASSERT_TRUE(scsi.ReadDiscInfo());
    EXPECT_EQ(scsi.m_bLastSessionEmpty, 0);
    EXPECT_EQ(scsi.m_opcTable.size(), 8u);
    EXPECT_NE(scope.Log().find("[READ DISC INFO] Last Session Status Incomplete\n"), std::string::npos);
}

TEST(ScsiIO, WritesGoInFiftyFrameCommandsFromTheBuffer)
{
    CCdTestScope scope;
    ASSERT_TRUE(MakeSimulatedDrive(scope.Sim(), "sr0", SimDiscKind::BlankCdr));
    CScsiIO scsi;
    ASSERT_TRUE(scsi.OpenDevice("/dev/sr0"));
    // One frame more than the 120 whole ones written below; the started frame fills it, so the
    // disc comes out complete.
    const std::int32_t frames[] = {121};
    ASSERT_TRUE(scsi.InitDao(frames, 1));
    EXPECT_NE(scope.Log().find("Write Type = 2\n"), std::string::npos);  // the page as the drive now has it
    EXPECT_NE(scope.Log().find("\n01 00 00 01 00 00 00 00 \n01 01 00 00 00 00 00 00 \n"), std::string::npos);

    ASSERT_TRUE(scsi.WritePause());
    // The pause runs from LBA -150 to -1, so the audio starts at 0.
    EXPECT_EQ(scsi.m_nNextLba, 0);
    const std::string pcm = PatternPcm(2352 * 120 + 1000, 1);
    ASSERT_TRUE(scsi.WriteData(pcm.data(), 2352 * 120));
    // Of the 120 frames two commands took 100; the other 20, 20 * 2352 = 47040 bytes, wait in the
    // buffer. The current address counts them too: 100 + 20 = 120.
    EXPECT_EQ(scsi.m_nBufferedBytes, 47040);
    EXPECT_EQ(scsi.GetCurrentLba(), 120);
    ASSERT_TRUE(scsi.WriteData(pcm.data() + 2352 * 120, 1000));
    EXPECT_EQ(scsi.GetCurrentLba(), 121);  // a started frame counts
    // Sends the remainder as a short command of 21 frames. The last frame holds 1000 bytes of
    // audio and is filled up with 1352 zeros.
    ASSERT_TRUE(scsi.FlushWriteBuffer());
    EXPECT_EQ(scsi.m_nNextLba, 121);
    ASSERT_TRUE(scsi.EndDao());
    ASSERT_TRUE(scsi.OpenCloseMedium(true));

    EXPECT_EQ(WriteLines(scope.Log()),
              (std::vector<std::string>{"Write Succ lba = -150, len = 50!", "Write Succ lba = -100, len = 50!",
                                        "Write Succ lba = -50, len = 50!", "Write Succ lba = 0, len = 50!",
                                        "Write Succ lba = 50, len = 50!", "Write Succ lba = 100, len = 21!"}));
    EXPECT_EQ(scope.Disc(), pcm + std::string(1352, '\0'));
    EXPECT_EQ(scope.State().status, SimDiscStatus::Complete);
}

// A drive that stays busy does not hold the writer for ever.
TEST(ScsiIO, WaitsOnABusyDriveAreBounded)
{
    // The three counts say for how many polls a condition lasts, and -1 means it never clears. The
    // first row recovers in time. In the second the very first command, at LBA -150, gives up, yet
    // EndDao still succeeds; in the last two the writes pass and EndDao gives up.
    const struct {
        int writeBusy, busy, drain;
        bool writes, ends;
        const char* line;
    } cases[] = {
        {3, 2, 2, true, true, "EndDao, drive not ready yet, sleep 1000ms\n"},
        {-1, 0, 0, false, true, "Drive still not ready after 120 waits, giving up.\nWrite Fail lba = -150, len = 50!\n"},
        {0, -1, 0, true, false, "EndDao, drive still not ready after 600 waits, giving up\n"},
        {0, 0, -1, true, false, "EndDao, drive buffer not empty after 600 waits, giving up\n"},
    };
    for (const auto& c : cases) {
        CCdTestScope scope;
        ASSERT_TRUE(MakeSimulatedDrive(scope.Sim(), "sr0", SimDiscKind::BlankCdr));
        SimFaults faults;
        faults.writeBusyPolls = c.writeBusy;
        faults.busyPolls = c.busy;
        faults.drainPolls = c.drain;
        ASSERT_TRUE(SetSimulatedFaults(scope.Sim(), "sr0", faults));
        CScsiIO scsi;
        // Keeps up to 600 waits from taking real time; the logged text still speaks of 1000ms.
        scsi.m_nWaitMs = 0;
        const std::int32_t frames[] = {1};
        ASSERT_TRUE(scsi.OpenDevice("/dev/sr0"));
        ASSERT_TRUE(scsi.InitDao(frames, 1));
        // A failed pause skips the silence, so a drive that never takes a write is waited for
        // once. WriteSilence supplies the single frame that was announced.
        EXPECT_EQ(scsi.WritePause() && scsi.WriteSilence(1), c.writes);
        // Called after a failed write too, since its result is expected separately in every row.
        EXPECT_EQ(scsi.EndDao(), c.ends);
        EXPECT_NE(scope.Log().find(c.line), std::string::npos) << c.line;
    }
}
