#include "audio/MusicFactory.h"
#include "audio/cd/CDDB.h"
#include "audio/cd/CdaMusic.h"
#include "platform/scsi/SimulatedDisc.h"
#include "tests/support/CdTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// A 3-track disc in /dev/sr0 whose tracks last 1.5 s, 0.7 s and 2 s.
struct CDiscFixture {
    CDiscFixture()
    {
        pcm = {TestPcm(1500, 1), TestPcm(700, 2), TestPcm(2000, 3)};
        EXPECT_TRUE(MakeSimulatedAudioDisc(sim.Path(), "sr0", pcm));
    }
    // The track's PCM as the disc holds it: padded to whole sectors.
    std::string Sectors(int track) const
    {
        std::string s = pcm[track - 1];
        s.resize((s.size() + kCdSectorBytes - 1) / kCdSectorBytes * kCdSectorBytes, '\0');
        return s;
    }
    CSimulatorScope sim;
    std::vector<std::string> pcm;
};

MUSIC_STRUCT Probe(const std::string& path)
{
    MUSIC_STRUCT rec;
    rec.strPath = path;
    rec.nType = TYPE_CDA;
    CMusicFactory factory;
    EXPECT_TRUE(factory.GetMusicInfo(rec)) << path;
    return rec;
}

// Rips rec into a capturing writer and waits for its end.
std::string Rip(const MUSIC_STRUCT& rec, CCaptureWriter& writer, bool cancel = false)
{
    CRecordingTarget target;
    writer.m_music.format = rec.format;
    writer.m_music.format.llLengthMs = rec.format.llConvertMs;
    writer.m_hNotifyWnd = target.Handle();
    writer.InitWriter();
    CMusic* reader = nullptr;
    InitSrcMusic(rec, &reader);
    EXPECT_NE(reader, nullptr);
    if (!reader)
        return "";
    EXPECT_TRUE(reader->StartConvert(&writer));
    if (cancel)
        reader->CancelConvert();
    EXPECT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
    delete reader;
    return writer.Data();
}

}  // namespace

TEST(CdaMusicTest, TracksCarryTheDiscFormatAndCddbTags)
{
    CDiscFixture disc;
    CCddbDiscServer server("Band / Album", {"One", "Two", "Three"}, 0, "Rock");
    CReportCatcher reports;
    const int sectors[] = {113, 53, 150};  // 1.5 s and 0.7 s end inside their last sectors
    for (int t = 1; t <= 3; ++t) {
        MUSIC_STRUCT rec = Probe(CdTrackPath("/dev/sr0", t));
        EXPECT_EQ(rec.format.nSampleRate, 44100);
        EXPECT_EQ(rec.format.nChannels, 2);
        EXPECT_EQ(rec.format.nBitsPerSample, 16);
        EXPECT_EQ(rec.format.nBitrate, 1378);
        EXPECT_EQ(rec.format.llLengthMs, sectors[t - 1] * 1000 / 75);  // 113 sectors: 1506 ms, truncated
        EXPECT_EQ(rec.format.llConvertMs, rec.format.llLengthMs);
        EXPECT_EQ(rec.tag.strTitle, (std::vector<std::string>{"One", "Two", "Three"})[t - 1]);
        EXPECT_EQ(rec.tag.strTrack, "0" + std::to_string(t));
        EXPECT_EQ(rec.tag.strAlbum, "Album");
        EXPECT_EQ(rec.tag.strArtist, "Band");
        EXPECT_EQ(rec.tag.strGenre, "Rock");
        EXPECT_EQ(rec.tag.strYear, "");  // the record's DYEAR is empty
    }
    EXPECT_EQ(server.Queries(), 1);  // one lookup serves the whole disc
    EXPECT_EQ(server.Reads(), 1);

    // Another disc in the same drive is looked up anew; a record of fewer titles
    // leaves the later tracks untitled.
    ASSERT_TRUE(MakeSimulatedAudioDisc(disc.sim.Path(), "sr0", {TestPcm(3000, 4), TestPcm(3000, 5)}));
    MUSIC_STRUCT rec = Probe("/dev/sr0/Track02.cda");
    EXPECT_EQ(server.Queries(), 2);
    EXPECT_EQ(rec.tag.strTitle, "Two");
    EXPECT_TRUE(reports.Texts().empty());
}

// The message names the server and says why in one line, whatever was known.
TEST(CdaMusicTest, AFailedLookupIsReportedOncePerDisc)
{
    const std::string prefix = "Failed to query information from CDDB on internet(need internet connection)! - ";
    const std::string suffix = " - /dev/sr0/Track01.cda";
    struct Case {
        std::string queryAnswer;  // empty: nothing listens on the server's port
        std::string shown;        // after the server's "host:port: "
    } const cases[] = {
        {"202 No match for disc ID.\r\n", "202 No match for disc ID."},
        // Server text is shown as one line of at most 200 characters.
        {"403 Bad\x1b[2J\tentry\r\nsecond line\r\n", "403 Bad [2J entry second line"},
        {"202 " + std::string(5000, 'z') + "\r\n", "202 " + std::string(193, 'z') + "..."},
        // An answer beyond its bound says so.
        {"200 rock 0200b201 " + std::string(2 << 20, 'a'),
         "The answer is too long (a line over 64 KiB, or over 1 MiB in all)."},
        // An HTTP error by its status line, without the header lines after it.
        {"HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", "HTTP error 500 Internal Server Error"},
        // Nothing was received: still a reason, and no empty field between dashes.
        {"", "Connection refused."},
    };
    for (const Case& c : cases) {
        CDiscFixture disc;
        CCddbDiscServer server("Band / Album", {"One"}, 1999, "Rock", c.queryAnswer);
        if (c.queryAnswer.empty())
            g_cddbSite.m_nPort = ClosedPort();
        const std::string where = "127.0.0.1:" + std::to_string(g_cddbSite.m_nPort) + ": ";
        CReportCatcher reports;
        for (int t = 1; t <= 3; ++t) {
            MUSIC_STRUCT rec = Probe(CdTrackPath("/dev/sr0", t));
            EXPECT_EQ(rec.tag.strTitle, "");
            EXPECT_EQ(rec.tag.strAlbum, "");
        }
        EXPECT_EQ(server.Queries(), c.queryAnswer.empty() ? 0 : 1);
        EXPECT_EQ(reports.Texts(), std::vector<std::string>{prefix + where + c.shown + suffix}) << c.shown;
    }
}

TEST(CdaMusicTest, PathsThatNameNoAudioTrackCannotBeOpened)
{
    CDiscFixture disc;
    ASSERT_TRUE(MakeSimulatedDrive(disc.sim.Path(), "sr1", SimDiscKind::None));
    CReportCatcher reports;
    const char* paths[] = {"/dev/sr0/Track04.cda", "/dev/sr0/Track00.cda", "/dev/sr9/Track01.cda", "/dev/sr0/x.cda"};
    for (const char* path : paths) {
        CCdaMusic m(path);
        EXPECT_FALSE(m.GetMusicInfo()) << path;
    }
    CCdaMusic empty("/dev/sr1/Track01.cda");
    EXPECT_FALSE(empty.GetMusicInfo());
    std::vector<std::string> texts = reports.Texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "Can't open file , because No such file or directory. - /dev/sr0/Track04.cda");
    EXPECT_EQ(texts[4], "Can't seek/read file , because there is no disc in the drive. - /dev/sr1/Track01.cda");
}

TEST(CdaMusicTest, RipsTheTrackSectorsFromTheStartPosition)
{
    CDiscFixture disc;
    CCddbDiscServer server("Band / Album", {"One", "Two", "Three"}, 0, "Rock");
    CReportCatcher reports;
    MUSIC_STRUCT rec = Probe("/dev/sr0/Track02.cda");
    {
        CCaptureWriter w;
        EXPECT_TRUE(Rip(rec, w) == disc.Sectors(2));
        EXPECT_EQ(w.Closes(), 1);
    }
    // 1,000 ms and 1,010 ms both skip 75 sectors; the read ends with the track.
    MUSIC_STRUCT third = Probe("/dev/sr0/Track03.cda");
    for (int startMs : {1000, 1010}) {
        third.format.llStartMs = startMs;
        third.format.llConvertMs = third.format.llLengthMs - startMs;
        CCaptureWriter w;
        w.m_bStopAtLength = false;
        EXPECT_TRUE(Rip(third, w) == disc.Sectors(3).substr(75 * kCdSectorBytes)) << startMs;
    }
    // A range inside the track ends exactly at its length.
    third.format.llStartMs = 500;
    third.format.llConvertMs = 1000;
    CCaptureWriter w;
    w.m_bStopAtLength = false;
    EXPECT_TRUE(Rip(third, w) == disc.Sectors(3).substr(37 * kCdSectorBytes, 44100 * 4));
    EXPECT_TRUE(reports.Texts().empty());
}

TEST(CdaMusicTest, CancelStopsEarlyAndClosesTheWriterOnce)
{
    CSimulatorScope sim;
    ASSERT_TRUE(MakeSimulatedAudioDisc(sim.Path(), "sr0", {TestPcm(60000, 1)}));
    CCddbDiscServer server("Band / Album", {"One"}, 0, "Rock");
    MUSIC_STRUCT rec = Probe("/dev/sr0/Track01.cda");
    CCaptureWriter w;
    std::string data = Rip(rec, w, true);
    EXPECT_LT(data.size(), 60000u * 44100 / 1000 * 4 / 2);
    EXPECT_EQ(w.Closes(), 1);
}

// A disc taken out during a rip: the read stops, its reader is marked failed, and the
// message says what the drive said, with the track's path.
TEST(CdaMusicTest, ADiscTakenOutMidRipIsReportedInTheDrivesTerms)
{
    CDiscFixture disc;
    CCddbDiscServer server("Band / Album", {"One", "Two", "Three"}, 0, "Rock");
    MUSIC_STRUCT rec = Probe("/dev/sr0/Track02.cda");  // sectors 113 to 165
    SimFaults faults;
    faults.removeDiscLba = 150;
    ASSERT_TRUE(SetSimulatedFaults(disc.sim.Path(), "sr0", faults));
    CReportCatcher reports;
    CRecordingTarget target;
    CCaptureWriter w;
    w.m_music.format = rec.format;
    w.m_hNotifyWnd = target.Handle();
    w.InitWriter();
    CMusic* reader = nullptr;
    InitSrcMusic(rec, &reader);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->StartConvert(&w));
    EXPECT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
    EXPECT_TRUE(reader->m_bReadCut);
    delete reader;
    EXPECT_EQ(w.Closes(), 1);
    EXPECT_LT(w.Data().size(), disc.Sectors(2).size());
    const std::vector<std::string> texts = reports.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].ends_with(": Medium not present (sense key Not ready, ASC/ASCQ 3A/00). - /dev/sr0/Track02.cda"))
        << texts[0];
    EXPECT_TRUE(texts[0].starts_with("Can't read the disc at sector ")) << texts[0];
}

TEST(CdaMusicTest, DriveErrorsAreNamedByTheirSense)
{
    const struct {
        std::uint32_t error;
        const char* text;
    } cases[] = {
        {CdSenseError(2, 0x3A, 0x02), "Medium not present, tray open (sense key Not ready, ASC/ASCQ 3A/02)"},
        {CdSenseError(2, 0x04, 0x05), "Logical unit not ready (sense key Not ready, ASC/ASCQ 04/05)"},  // by its ASC
        {CdSenseError(3, 0x11, 0x00), "Unrecovered read error (sense key Medium error, ASC/ASCQ 11/00)"},
        {CdSenseError(5, 0x64, 0x00), "Illegal mode for this track (sense key Illegal request, ASC/ASCQ 64/00)"},
        {CdSenseError(4, 0x5F, 0x01), "sense key Hardware error, ASC/ASCQ 5F/01"},  // not in the table
        {EIO, "Input/output error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CdDriveErrorText(c.error), c.text);
    EXPECT_EQ(CdErrorText(CdSenseError(6, 0x28, 0x00)),
              "the drive answered Not ready to ready change, medium may have changed (sense key Unit attention, ASC/ASCQ "
              "28/00)");
}

TEST(CdaMusicTest, TableOfContentsComesFromTheDrive)
{
    CDiscFixture disc;
    ASSERT_TRUE(MakeSimulatedDrive(disc.sim.Path(), "sr1", SimDiscKind::DataDisc));
    CCDDB cddb;
    CCDDBTrackPositions positions;
    ASSERT_TRUE(cddb.ReadTrackPositions(positions, "/dev/sr0/Track02.cda"));
    std::vector<int> frames;
    for (const CCDDBTrackPosition& p : positions)
        frames.push_back(p.FrameAddress());
    EXPECT_EQ(frames, (std::vector<int>{150, 263, 316, 466}));
    std::uint32_t id = 1;
    ASSERT_TRUE(cddb.GetDiscId(id, "/dev/sr0"));
    EXPECT_EQ(id, CCDDB::ComputeDiscId(positions));

    EXPECT_FALSE(cddb.ReadTrackPositions(positions, "/dev/sr1"));  // data tracks only
    EXPECT_TRUE(positions.empty());
    EXPECT_FALSE(cddb.GetDiscId(id, "/dev/sr7"));
    EXPECT_EQ(id, CCDDB::ComputeDiscId({{0, 2, 0}, {0, 3, 38}, {0, 4, 16}, {0, 6, 16}}));
}
