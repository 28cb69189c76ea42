/*
 * Sends raw SCSI commands to simulated CD drives and compares the data or sense codes they return.
 * Each test builds drives in its own temporary folder, which the environment variable names, and
 * then opens them by their /dev name. Reading commands go through Send and writing ones through
 * SendOut; both turn the outcome into a short string. The writing tests follow the order a burner
 * needs: write type, cue sheet, pause, audio, then flush.
 */
#include "platform/scsi/CdDriveList.h"
#include "platform/scsi/ScsiTransport.h"
#include "platform/scsi/SimulatedDisc.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

class SimulatedDriveTest : public ::testing::Test {
protected:
    // Set before each test body, so every open and listing in it goes to this test's own folder.
    void SetUp() override { setenv("TUNEMILL_CD_SIMULATOR", m_sim.Path().c_str(), 1); }
    void TearDown() override { unsetenv("TUNEMILL_CD_SIMULATOR"); }

    // A failed open is reported but still returns null, which the callers dereference without
    // checking.
    std::unique_ptr<IScsiTransport> Open(const std::string& device = "/dev/sr0")
    {
        int error = 0;
        auto t = OpenScsiTransport(device, error);
        EXPECT_TRUE(t) << "errno " << error;
        return t;
    }

    // Sends a command that reads `bytes` bytes; the data read, or the sense as "k/asc/ascq".
    static std::string Send(IScsiTransport& t, std::vector<std::uint8_t> cdb, std::size_t bytes,
                            std::vector<std::uint8_t>* data = nullptr)
    {
        std::vector<std::uint8_t> buf(bytes);
        ScsiCommandResult r;
        // "transport" means the command never got an answer, as opposed to a drive that answered
        // with an error.
        if (!t.Execute(cdb.data(), static_cast<int>(cdb.size()), buf.data(), buf.size(), ScsiDataDir::FromDevice, 10, r))
            return "transport";
        if (r.status != SCSI_STATUS_GOOD) {
            const ScsiSense s = DecodeSense(r);
            char text[32];
            std::snprintf(text, sizeof text, "%x/%02x/%02x", s.key, s.asc, s.ascq);
            return text;
        }
        // The residual is the part of the request that was not delivered. Asking for 200 bytes and
        // getting 34 leaves 166, and the buffer is cut to 34, so callers can check the length of
        // the answer.
        buf.resize(bytes - static_cast<std::size_t>(r.residual));
        if (data)
            *data = buf;
        return "ok";
    }

    // Sends a command with data for the drive; "ok" or the sense.
    static std::string SendOut(IScsiTransport& t, std::vector<std::uint8_t> cdb, const std::vector<std::uint8_t>& data)
    {
        ScsiCommandResult r;
        // Execute takes a pointer to writable data for both directions, so the constant input is
        // copied first.
        std::vector<std::uint8_t> copy = data;
        if (!t.Execute(cdb.data(), static_cast<int>(cdb.size()), copy.data(), copy.size(), ScsiDataDir::ToDevice, 10, r))
            return "transport";
        return r.status == SCSI_STATUS_GOOD ? "ok" : SenseText(r);
    }
    static std::string SenseText(const ScsiCommandResult& r)
    {
        const ScsiSense s = DecodeSense(r);
        char text[32];
        std::snprintf(text, sizeof text, "%x/%02x/%02x", s.key, s.asc, s.ascq);
        return text;
    }
    // MODE SELECT of the write parameters page with the given write type.
    static std::string SelectWriteType(IScsiTransport& t, int writeType)
    {
        // An 8-byte header comes before the 52-byte page. The page's second byte, 0x32, is 50: the
        // bytes that follow the first two.
        std::vector<std::uint8_t> page(8 + 52, 0);
        page[8] = 0x05;
        page[9] = 0x32;
        page[10] = static_cast<std::uint8_t>(0x40 | writeType);
        return SendOut(t, {0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(page.size()), 0}, page);
    }
    static std::vector<std::uint8_t> CueCdb(std::size_t bytes)
    {
        // The length goes in high byte first, so 32 becomes 0, 32. Two bytes are filled, enough
        // for sheets of up to 65535 bytes.
        return {0x5D, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(bytes >> 8), static_cast<std::uint8_t>(bytes), 0};
    }
    static std::vector<std::uint8_t> WriteCdb(int lba, int frames)
    {
        // Addresses in the first pause are negative and travel in two's complement: -150 becomes
        // FF FF FF 6A. The frame count fills one byte only, so at most 255 frames fit in a call.
        const auto u = static_cast<std::uint32_t>(lba);
        return {0x2A, 0, static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u), 0, 0, static_cast<std::uint8_t>(frames), 0};
    }

    CTempDir m_sim;
};

// The pattern repeats every 256 bytes, and a frame of 2352 is not a multiple of that, so
// neighbouring frames differ and a read that is one frame off shows up. The seed shifts the start:
// 31 for seed 1, 62 for seed 2.
std::string Pcm(std::size_t bytes, int seed)
{
    std::string s(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 31) & 0xFF);
    return s;
}

// Gives the value as a signed int, enough for the small addresses and sizes compared here.
int Be32(const std::uint8_t* p) { return static_cast<int>((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]); }

}  // namespace

TEST_F(SimulatedDriveTest, DiscStatesAnswerReadyAndDiscInformationLikeADrive)
{
    struct Case {
        SimDiscKind kind;
        const char* ready;
        // From the top, 0x1E splits into 1 (erasable), 11 (last session complete) and 10 (disc
        // closed). -1 is no byte value but marks the case where the command itself must fail for
        // want of a disc.
        int discByte2;  // erasable, last session state, disc status
    } cases[] = {
        {SimDiscKind::None, "2/3a/00", -1},
        {SimDiscKind::BlankCdr, "ok", 0x00},
        {SimDiscKind::BlankCdrw, "ok", 0x10},
        {SimDiscKind::WrittenCdrw, "ok", 0x1E},
        {SimDiscKind::AudioCdr, "ok", 0x0E},
        {SimDiscKind::DataDisc, "ok", 0x0E},
    };
    for (const Case& c : cases) {
        // The same drive is made anew each round, so it has to be opened after this to show the
        // new disc.
        ASSERT_TRUE(MakeSimulatedDrive(m_sim.Path(), "sr0", c.kind));
        auto t = Open();
        std::vector<std::uint8_t> info;
        EXPECT_EQ(Send(*t, {0, 0, 0, 0, 0, 0}, 0), c.ready) << static_cast<int>(c.kind);
        const std::string rdi = Send(*t, {0x51, 0, 0, 0, 0, 0, 0, 0, 200, 0}, 200, &info);
        if (c.discByte2 < 0) {
            EXPECT_EQ(rdi, "2/3a/00");
            continue;
        }
        ASSERT_EQ(rdi, "ok");
        ASSERT_GE(info.size(), 34u);
        EXPECT_EQ(info[2], c.discByte2) << static_cast<int>(c.kind);
        // The length field does not count its own two bytes: an answer of 34 bytes carries 32.
        EXPECT_EQ((info[0] << 8 | info[1]) + 2, static_cast<int>(info.size()));
        if (c.discByte2 == 0) {
            EXPECT_EQ(info[21], 79);  // capacity: last possible lead-out start 79:59:74
            EXPECT_EQ(info[33], 1);   // one OPC entry
        }
    }
}

TEST_F(SimulatedDriveTest, AudioDiscFromPcmHasItsTocAndSectors)
{
    // 1,000 frames, then a track with a started frame (2 frames), then 10 frames.
    const std::vector<std::string> tracks = {Pcm(1000 * 2352, 1), Pcm(2352 + 100, 2), Pcm(10 * 2352, 3)};
    ASSERT_TRUE(MakeSimulatedAudioDisc(m_sim.Path(), "sr1", tracks));
    auto t = Open("/dev/sr1");

    std::vector<std::uint8_t> toc;
    // The allocation length 0x0324 is 804 bytes, room for a 4-byte header and 100 entries of 8.
    // Only four entries come back, one for each track and one for the lead-out.
    ASSERT_EQ(Send(*t, {0x43, 0, 0, 0, 0, 0, 1, 0x03, 0x24, 0}, 804, &toc), "ok");
    ASSERT_EQ(toc.size(), 4u + 4 * 8);
    EXPECT_EQ(toc[2], 1);
    EXPECT_EQ(toc[3], 3);
    // Each start is the sum of the lengths before it, with track 2's 2452 bytes rounded up to two
    // whole frames. 0xAA is the number the lead-out carries.
    const int starts[] = {0, 1000, 1002, 1012};
    const int numbers[] = {1, 2, 3, 0xAA};
    for (int i = 0; i < 4; ++i) {
        // The address type 1 is in the high half here and the control bits, 0 for audio, in the
        // low half. Cue sheets hold the halves the other way round, so the same track is 0x01
        // there.
        EXPECT_EQ(toc[4 + 8 * i + 1], 0x10);
        EXPECT_EQ(toc[4 + 8 * i + 2], numbers[i]);
        EXPECT_EQ(Be32(&toc[8 + 8 * i]), starts[i]);
    }
    // The same in MSF: the lead-out at 1,012 + 150 frames = 00:15:37.
    ASSERT_EQ(Send(*t, {0x43, 0x02, 0, 0, 0, 0, 1, 0, 100, 0}, 100, &toc), "ok");
    // The lead-out is the fourth entry, 24 bytes after the first, and its time fills the last four
    // bytes. 1162 frames at 75 a second are 15 seconds and 37 frames.
    EXPECT_EQ(std::vector<std::uint8_t>(toc.begin() + 8 + 24, toc.begin() + 12 + 24), (std::vector<std::uint8_t>{0, 0, 15, 37}));

    // Full TOC: A0, A1, A2, then the tracks, 11 bytes each.
    ASSERT_EQ(Send(*t, {0x43, 0x02, 2, 0, 0, 0, 1, 0, 200, 0}, 200, &toc), "ok");
    ASSERT_EQ(toc.size(), 4u + 6 * 11);
    EXPECT_EQ(toc[4 + 3], 0xA0);
    EXPECT_EQ(toc[4 + 8], 1);
    EXPECT_EQ(toc[4 + 11 + 8], 3);
    EXPECT_EQ(std::vector<std::uint8_t>(toc.begin() + 4 + 22 + 8, toc.begin() + 4 + 22 + 11), (std::vector<std::uint8_t>{0, 15, 37}));
    // The fifth entry, after A0, A1, A2 and track 1, is track 2. It starts at frame 1000, plus 150
    // makes 1150, which is 00:15:25.
    EXPECT_EQ(toc[4 + 44 + 3], 2);
    EXPECT_EQ(std::vector<std::uint8_t>(toc.begin() + 4 + 44 + 8, toc.begin() + 4 + 44 + 11), (std::vector<std::uint8_t>{0, 15, 25}));

    // READ CD of the last frame of track 1 and both frames of track 2.
    std::vector<std::uint8_t> pcm;
    // Address 0x03E7 is frame 999 and the count is 3, so the read crosses a track boundary and
    // ends with the frame that was only partly filled. Its missing 2252 bytes must come back as
    // zeros.
    ASSERT_EQ(Send(*t, {0xBE, 0x04, 0, 0, 0x03, 0xE7, 0, 0, 3, 0x10, 0, 0}, 3 * 2352, &pcm), "ok");
    std::string want = tracks[0].substr(999 * 2352) + tracks[1] + std::string(2352 - 100, '\0');
    EXPECT_TRUE(std::string(pcm.begin(), pcm.end()) == want);
}

TEST_F(SimulatedDriveTest, RefusesWhatADriveRefuses)
{
    ASSERT_TRUE(MakeSimulatedAudioDisc(m_sim.Path(), "sr0", {Pcm(20 * 2352, 1)}));
    ASSERT_TRUE(MakeSimulatedDrive(m_sim.Path(), "sr2", SimDiscKind::DataDisc));
    ASSERT_TRUE(MakeSimulatedDrive(m_sim.Path(), "sr3", SimDiscKind::BlankCdr));
    auto audio = Open("/dev/sr0");
    auto data = Open("/dev/sr2");
    auto blank = Open("/dev/sr3");
    // Each command is sent to the disc that makes it wrong, so the same opcode can be refused for
    // different reasons: READ CD fails on audio for its range, on a data disc for the sector type
    // and on a blank one for having nothing to read.
    struct Case {
        IScsiTransport* drive;
        std::vector<std::uint8_t> cdb;
        const char* want;
    } cases[] = {
        {audio.get(), {0xBE, 0x04, 0, 0, 0, 19, 0, 0, 2, 0x10, 0, 0}, "5/21/00"},  // past the lead-out
        {audio.get(), {0xBE, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0x10, 0, 0}, "5/21/00"},  // negative
        {audio.get(), {0xBE, 0x04, 0, 0, 0, 0, 0, 0, 1, 0x10, 0x01, 0}, "5/24/00"},  // sub-channel
        {audio.get(), {0x43, 0, 5, 0, 0, 0, 0, 0, 100, 0}, "5/24/00"},  // TOC format 5
        {audio.get(), {0x43, 0, 0, 0, 0, 0, 2, 0, 100, 0}, "5/24/00"},  // no track 2
        {audio.get(), {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, "5/64/00"},  // 2,048-byte read of audio
        {audio.get(), {0xA9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "5/20/00"},
        {data.get(), {0xBE, 0x04, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0}, "5/64/00"},  // CD-DA read of data
        {blank.get(), {0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0}, "5/30/00"},
        {blank.get(), {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0}, "5/21/00"},
    };
    // Two frames of room are needed for the first case. With less, the transport would refuse the
    // command itself and no sense would come back.
    for (const Case& c : cases)
        EXPECT_EQ(Send(*c.drive, c.cdb, 2 * 2352), c.want) << std::hex << int(c.cdb[0]);

    // A buffer smaller than the sectors asked for never reaches the drive.
    std::vector<std::uint8_t> small(100);
    ScsiCommandResult r;
    const std::uint8_t readCd[12] = {0xBE, 0x04, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0};
    EXPECT_FALSE(audio->Execute(readCd, 12, small.data(), small.size(), ScsiDataDir::FromDevice, 10, r));
    // An eject leaves the drive without a disc until it is opened again.
    ASSERT_EQ(Send(*audio, {0x1B, 0, 0, 0, 0x02, 0}, 0), "ok");
    EXPECT_EQ(Send(*audio, {0, 0, 0, 0, 0, 0}, 0), "2/3a/00");
    // A new transport finds the disc again, although the one that ejected it still exists.
    EXPECT_EQ(Send(*Open("/dev/sr0"), {0, 0, 0, 0, 0, 0}, 0), "ok");
}

TEST_F(SimulatedDriveTest, DriveListShowsOnlySimulatedDrivesWithInquiryAndLabel)
{
    ASSERT_TRUE(MakeSimulatedDrive(m_sim.Path(), "sr10", SimDiscKind::DataDisc));
    ASSERT_TRUE(MakeSimulatedDrive(m_sim.Path(), "sr2", SimDiscKind::None));
    ASSERT_TRUE(MakeSimulatedDrive(m_sim.Path(), "xx1", SimDiscKind::None));
    // Drives are ordered by number: as text, sr10 would come before sr2. The folder xx1 is left
    // out because of its name.
    EXPECT_EQ(ListCdDrives(), (std::vector<std::string>{"/dev/sr2", "/dev/sr10"}));

    CdDriveInfo info;
    ASSERT_TRUE(QueryCdDrive("/dev/sr10", info));
    EXPECT_EQ(info.vendor, "TUNEMILL");
    EXPECT_EQ(info.product, "SIMULATED CDRW");
    EXPECT_EQ(info.volumeLabel, "TUNEMILL");
    // An empty drive still answers the query, just without a label.
    ASSERT_TRUE(QueryCdDrive("/dev/sr2", info));
    EXPECT_EQ(info.volumeLabel, "");
    // Paths that are not a drive of the simulator never open anything else.
    for (const char* path : {"/dev/sr7", "/dev/../sr2", "/dev/", "sr2", "/dev/sr2/x"}) {
        int error = 0;
        EXPECT_FALSE(OpenScsiTransport(path, error)) << path;
    }
}

TEST_F(SimulatedDriveTest, SavedBinCueHoldsTheDisc)
{
    const std::vector<std::string> tracks = {Pcm(3 * 2352, 1), Pcm(2 * 2352, 2)};
    // The last argument puts 150 frames of silence before track 2. In the image they follow the 3
    // frames of track 1, so INDEX 00 is at frame 3 and INDEX 01 at 153, which is 00:02:03.
    ASSERT_TRUE(MakeSimulatedAudioDisc(m_sim.Path(), "sr0", tracks, 150));
    ASSERT_TRUE(SaveSimulatedDiscAsBinCue(m_sim.Path(), "sr0", m_sim.File("disc.bin"), m_sim.File("disc.cue")));
    EXPECT_EQ(ReadFileBytes(m_sim.File("disc.bin")), tracks[0] + std::string(150 * 2352, '\0') + tracks[1]);
    EXPECT_EQ(ReadFileBytes(m_sim.File("disc.cue")),
              "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n    INDEX 00 00:00:03\n    INDEX 01 00:02:03\n");
}

namespace {
// Cue sheet of one track of 10 frames (pause at 00:00:00, audio at 00:02:00, lead-out 00:02:10).
std::vector<std::uint8_t> OneTrackCue()
{
    // Four entries of 8 bytes: lead-in, pause, audio and lead-out. In each, byte 0 is the control
    // and address type, byte 1 the track, byte 2 the index, and bytes 5 to 7 the time. 00:00:00 is
    // address -150 and 00:02:00 is address 0, so the lead-out at 00:02:10 is address 10.
    return {0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0,  0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0,
            0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0,  0x01, 0xAA, 0x01, 0x01, 0, 0, 2, 10};
}
std::vector<std::uint8_t> Frames(int n) { return std::vector<std::uint8_t>(static_cast<std::size_t>(n) * 2352, 0); }
}  // namespace

TEST_F(SimulatedDriveTest, WritingFollowsTheCueSheetStrictly)
{
    ASSERT_TRUE(MakeSimulatedDrive(m_sim.Path(), "sr0", SimDiscKind::BlankCdr));
    auto t = Open();
    // Without session-at-once there is no cue sheet and no writing.
    EXPECT_EQ(SendOut(*t, WriteCdb(-150, 1), Frames(1)), "5/2c/00");
    EXPECT_EQ(SendOut(*t, CueCdb(32), OneTrackCue()), "5/2c/00");
    // Write type 2 is session-at-once, which has to be chosen before a cue sheet is accepted.
    ASSERT_EQ(SelectWriteType(*t, 2), "ok");
    EXPECT_EQ(SendOut(*t, WriteCdb(-150, 1), Frames(1)), "5/2c/00");  // before the cue sheet

    // Each case changes one byte of the good sheet. The offset is the entry times 8 plus the byte
    // within it: 22 is the seconds of the third entry, the audio.
    struct Bad {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    } bad[] = {
        {"CTL/ADR of data", 16, 0x41},
        {"ADR 2", 8, 0x02},
        {"track 2 first", 9, 0x02},
        {"index 01 before the pause", 18, 0x00},
        {"audio before 00:02:00", 22, 1},
        {"lead-in with data", 3, 0x00},
        {"lead-out not AAh", 25, 0x02},
        {"lead-out before the audio", 30, 1},
        {"frame 75", 31, 75},
    };
    for (const Bad& b : bad) {
        std::vector<std::uint8_t> cue = OneTrackCue();
        cue[b.at] = b.value;
        EXPECT_EQ(SendOut(*t, CueCdb(cue.size()), cue), "5/26/00") << b.what;
    }
    // The length sent is the true 31 bytes, so the only thing wrong is the last entry being cut
    // short.
    std::vector<std::uint8_t> ragged = OneTrackCue();
    ragged.pop_back();
    EXPECT_EQ(SendOut(*t, CueCdb(ragged.size()), ragged), "5/26/00") << "entry size";
    EXPECT_EQ(SendOut(*t, CueCdb(8), OneTrackCue()), "5/24/00") << "length not the data's";

    // The refused sheets leave nothing behind: the good one is still accepted.
    ASSERT_EQ(SendOut(*t, CueCdb(32), OneTrackCue()), "ok");
    // Writing must begin at the pause, address -150, and continue without gaps.
    EXPECT_EQ(SendOut(*t, WriteCdb(-149, 1), Frames(1)), "5/21/02");  // not the next writable address
    std::vector<std::uint8_t> partial(2352 + 100);
    EXPECT_EQ(SendOut(*t, WriteCdb(-150, 1), partial), "5/24/00");  // not whole blocks
    EXPECT_EQ(SendOut(*t, WriteCdb(-150, 150), Frames(150)), "ok");
    // Eleven frames from address 0 would reach address 10, the lead-out. The refusal does not move
    // the write position, so ten frames from 0 are accepted next.
    EXPECT_EQ(SendOut(*t, WriteCdb(0, 11), Frames(11)), "5/21/00");  // past the announced end
    std::vector<std::uint8_t> audio = Frames(10);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(SendOut(*t, WriteCdb(0, 10), audio), "ok");
    // With every announced frame written, this flush is what closes the disc.
    EXPECT_EQ(SendOut(*t, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}), "ok");

    // The disc is now a closed audio CD that reads back what was written.
    auto again = Open();
    std::vector<std::uint8_t> back;
    ASSERT_EQ(Send(*again, {0xBE, 0x04, 0, 0, 0, 0, 0, 0, 10, 0x10, 0, 0}, 10 * 2352, &back), "ok");
    EXPECT_EQ(back, audio);
    std::vector<std::uint8_t> info;
    ASSERT_EQ(Send(*again, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34, &info), "ok");
    EXPECT_EQ(info[2], 0x0E);
    // Choosing the write type still works, so the refusals that follow come from the closed disc
    // and not from a missing mode.
    ASSERT_EQ(SelectWriteType(*again, 2), "ok");
    EXPECT_EQ(SendOut(*again, CueCdb(32), OneTrackCue()), "5/30/05");
    EXPECT_EQ(SendOut(*again, WriteCdb(-150, 1), Frames(1)), "5/30/05");  // a closed disc
    EXPECT_EQ(Send(*again, {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0), "5/30/05");  // BLANK on a CD-R
}

TEST_F(SimulatedDriveTest, FaultsAndBlankingOfARewritableDisc)
{
    ASSERT_TRUE(MakeSimulatedDrive(m_sim.Path(), "sr0", SimDiscKind::WrittenCdrw));
    // Each fault shows up in its own place below: one write refused as busy, two ready polls after
    // the flush, one capacity reading with data still in the buffer, and a failure for a write
    // that covers address 5.
    SimFaults faults;
    faults.writeBusyPolls = 1;
    faults.busyPolls = 2;
    faults.drainPolls = 1;
    faults.failWriteLba = 5;
    ASSERT_TRUE(SetSimulatedFaults(m_sim.Path(), "sr0", faults));
    auto t = Open();
    ASSERT_EQ(Send(*t, {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0), "ok");
    std::vector<std::uint8_t> info;
    ASSERT_EQ(Send(*t, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34, &info), "ok");
    EXPECT_EQ(info[2], 0x10);  // erasable, empty

    ASSERT_EQ(SelectWriteType(*t, 2), "ok");
    ASSERT_EQ(SendOut(*t, CueCdb(32), OneTrackCue()), "ok");
    EXPECT_EQ(SendOut(*t, WriteCdb(-150, 150), Frames(150)), "2/04/08");  // long write in progress, once
    // The busy write took in nothing, so the same 150 frames are sent again from the same address.
    EXPECT_EQ(SendOut(*t, WriteCdb(-150, 150), Frames(150)), "ok");
    EXPECT_EQ(SendOut(*t, WriteCdb(0, 10), Frames(10)), "3/0c/00");  // the failing address
    // Addresses 0 to 4 stop just short of the failing one. Starting at 0 again works because the
    // failed write did not move the position.
    EXPECT_EQ(SendOut(*t, WriteCdb(0, 5), Frames(5)), "ok");
    EXPECT_EQ(SendOut(*t, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}), "ok");
    // The session was never completed: the disc is not blank any more, but not closed.
    for (const char* want : {"2/04/08", "2/04/08", "ok"})
        EXPECT_EQ(Send(*t, {0, 0, 0, 0, 0, 0}, 0), want);
    std::vector<std::uint8_t> capacity;
    ASSERT_EQ(Send(*t, {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12, &capacity), "ok");
    // Bytes 4 to 7 hold the buffer's size and bytes 8 to 11 the free part. Less free than the size
    // means data is still waiting; the next reading shows them equal.
    EXPECT_LT(Be32(&capacity[8]), Be32(&capacity[4]));
    ASSERT_EQ(Send(*t, {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12, &capacity), "ok");
    EXPECT_EQ(Be32(&capacity[8]), Be32(&capacity[4]));
    ASSERT_EQ(Send(*t, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34, &info), "ok");
    // 0x15 splits into 1, 01 and 01. Only 5 of the 10 announced frames were written, so the flush
    // left the session open.
    EXPECT_EQ(info[2], 0x15);  // erasable, last session incomplete, appendable
}
