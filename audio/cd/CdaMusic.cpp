/*
 * Turns a track path into CD audio format values, tags and a stream of samples for a writer.
 * GetMusicInfo and StartConvert both get the track's sectors through ReadCdaFile, which uses a
 * drive of its own; StartConvert then opens m_drive and hands it to RipThread. That thread reads
 * blocks of sectors, converts and writes them, and at the end closes both the drive and the
 * writer. Tags take a separate path through process-wide CDDB state, so the tracks of one disc
 * share a single lookup.
 */
#include "audio/cd/CdaMusic.h"

#include "audio/RangeEnd.h"
#include "audio/cd/CDDB.h"
#include "platform/core/Process.h"
#include "platform/core/TextFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

// Zero stands for no disc remembered; a cancelled lookup puts it back.
std::uint32_t g_dwLastDiscId = 0;
bool g_bDiscInfoValid = false;
std::string g_strCddbHost = kDefaultCddbHost;

namespace {

constexpr int kCdRate = 44100;
constexpr int kCdChannels = 2;
constexpr int kCdBits = 16;
// 44,100 * 2 * 16 is 1,411,200 bits a second, which divided by 1,024 gives 1,378.
constexpr int kCdBitrate = 1378;  // kbit/s
// One 16-bit sample for each of two channels makes 4 bytes, so a 2,352-byte sector holds 588 such
// frames.
constexpr int kCdFrameBytes = kCdChannels * kCdBits / 8;

}  // namespace

CCdaMusic::CCdaMusic(const char* path) : CMusic(path) {}

// The thread uses this object's members, and destroying a std::thread that is still joinable ends
// the process, so it is joined first. The wait can last until the read or write in progress
// returns.
CCdaMusic::~CCdaMusic()
{
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
}

bool CCdaMusic::ReadCdaFile(std::uint32_t& firstSector, std::uint32_t& sectors)
{
    std::string device;
    int track = 0;
    CCdAudioDrive drive;
    CD_TOC toc;
    // A path that does not parse leaves the drive unopened with error 0, which is why ENOENT is
    // put in its place.
    if (!ParseCdTrackPath(m_strPath, device, track) || !drive.Open(device)) {
        const std::uint32_t error = drive.GetError() ? drive.GetError() : ENOENT;
        ShowMusicError(FormatText("Can't open file , because %s.", CdErrorText(error)).c_str());
        return false;
    }
    if (!drive.ReadToc(toc)) {
        ShowMusicError(FormatText("Can't seek/read file , because %s.", CdErrorText(drive.GetError())).c_str());
        return false;
    }
    if (!FindCdTrack(toc, track, firstSector, sectors)) {
        ShowMusicError(FormatText("Can't open file , because %s.", CdErrorText(ENOENT)).c_str());
        return false;
    }
    return true;
}

bool CCdaMusic::GetMusicInfo()
{
    std::uint32_t first = 0, sectors = 0;
    if (!ReadCdaFile(first, sectors))
        return false;
    MUSIC_FORMAT& f = m_music.format;
    f.nBitsPerSample = kCdBits;
    f.nChannels = kCdChannels;
    f.nSampleRate = kCdRate;
    f.nBitrate = kCdBitrate;
    // Multiplying before dividing keeps the milliseconds: at 75 sectors a second, 20,000 sectors
    // give 266,666 ms.
    f.llLengthMs = static_cast<std::int64_t>(sectors) * 1000 / kFramesPerSecond;
    f.llStartMs = 0;
    f.llConvertMs = f.llLengthMs;
    return true;
}

// The tags are cleared first, so no failure leaves old values behind. The first failed lookup of a
// disc returns false with a message; after that, its other tracks return true with empty tags,
// until another disc's id comes up or a cancel resets the remembered one.
bool CCdaMusic::GetMusicTag()
{
    MUSIC_TAG& tag = m_music.tag;
    tag.strTitle.clear();
    tag.strArtist.clear();
    tag.strAlbum.clear();
    tag.strTrack.clear();
    tag.strYear.clear();
    tag.strGenre.clear();

    std::uint32_t id = 0;
    if (!g_cddb.GetDiscId(id, m_strPath)) {
        ShowMusicError("Failed to compute disc ID.");
        return false;
    }
    if (id != g_dwLastDiscId) {
        // A new disc is looked up once, whatever the outcome.
        g_bDiscInfoValid = false;
        // Stored before the lookup starts, so that a failure on any of the steps below also counts
        // as this disc's one attempt.
        g_dwLastDiscId = id;
        g_cddbSite.m_strHost = g_strCddbHost;
        if (!g_cddb.ReadTrackPositions(g_cddbTrackPositions, m_strPath)) {
            ShowMusicError("Failed to get Track Positions.");
            return false;
        }
        // Query and read together run under one time bound.
        CCddbLookupScope lookup(g_cddb);
        if (!g_cddb.Query(g_cddbSite, id, g_cddbTrackPositions, g_cddbResults)) {
            const std::uint32_t error = g_cddb.GetErrorCode();
            if (error == kCddbErrCancelled) {
                g_dwLastDiscId = 0;  // the user stopped it: the next rip looks the disc up again
                return false;
            }
            // Which server and why, never empty: the server's own words where it said anything.
            ShowMusicError(FormatText("Failed to query information from CDDB on internet(need internet connection)! - %s",
                                      g_cddb.GetFailureText())
                               .c_str());
            return false;
        }
        if (g_cddbResults.empty()) {
            ShowMusicError("CDDB Result is Zero.");
            return false;
        }
        // Takes the first match when the server offers several, and asks for it by the entry's own
        // disc id rather than the computed one.
        if (!g_cddb.Read(g_cddbSite, g_cddbResults[0].m_dwDiscId, g_cddbResults[0], g_cddbDiscRecord)) {
            const std::uint32_t error = g_cddb.GetErrorCode();
            if (error == kCddbErrCancelled) {
                // Forgetting the disc here, as after a cancelled query, lets the next call try
                // again.
                g_dwLastDiscId = 0;
                return false;
            }
            ShowMusicError(("CDDB Read Failed. " + g_cddb.GetFailureText()).c_str());
            return false;
        }
        g_bDiscInfoValid = true;
    }
    if (!g_bDiscInfoValid)
        return true;  // this disc's lookup failed before: no second lookup, no second message

    const CCDDBDiscRecord& r = g_cddbDiscRecord;
    tag.strAlbum = r.m_strTitle;
    tag.strArtist = r.m_strArtist;
    tag.strGenre = r.m_strGenre;
    tag.strYear = r.m_nYear > 0 ? std::to_string(r.m_nYear) : "";  // a record without a year gives none
    // "01" of ".../Track01.cda".
    tag.strTrack = m_strPath.size() >= 6 ? m_strPath.substr(m_strPath.size() - 6, 2) : "";
    // The number in the file name counts from 1 and the titles from 0, so "07" takes entry 6. Text
    // without digits gives 0, and that or a number beyond the record leaves the title empty.
    int n = std::atoi(tag.strTrack.c_str());
    if (n >= 1 && static_cast<std::size_t>(n) <= r.m_trackTitles.size())
        tag.strTitle = r.m_trackTitles[n - 1];
    return true;
}

// Opens m_drive, which RipThread reads from; the drive in ReadCdaFile is already gone by then.
bool CCdaMusic::OpenCdDevice()
{
    std::string device;
    int track = 0;
    if (!ParseCdTrackPath(m_strPath, device, track) || !m_drive.Open(device)) {
        ShowMusicError("Open CD Driver failed.");
        return false;
    }
    return true;
}

bool CCdaMusic::StartConvert(CMusic* writer)
{
    // Assigning to a std::thread that is still joinable would end the process. The join also
    // ensures that the fields set below are no longer in use by an earlier run.
    if (m_thread.joinable())
        m_thread.join();  // an earlier read has ended
    std::uint32_t first = 0, sectors = 0;
    if (!writer || !ReadCdaFile(first, sectors))
        return false;
    // The start position in whole sectors; the read stays inside the track.
    const std::uint32_t skip = static_cast<std::uint32_t>(std::min<std::int64_t>(GetStartOffsetBytes() / kCdSectorBytes, sectors));
    // A start offset of 1,000,000 bytes skips 425 whole sectors (999,600 bytes), so reading begins
    // slightly before the requested point. An offset past the end skips the whole track, and the
    // thread then has nothing to read and just closes up. These fields must be set before the
    // thread starts, as it changes them without a lock.
    m_nStartSector = first + skip;
    m_nSectorsLeft = sectors - skip;
    m_pTargetMusic = writer;
    if (!OpenCdDevice())
        return false;
    // Cleared only after the join above, or an earlier run could miss its stop request.
    m_bStop = false;
    try {
        m_thread = std::thread(&CCdaMusic::RipThread, this);
    } catch (const std::system_error&) {
        NoteThreadRefused();
        ShowMusicError("Can't start ripping !!!");
        return false;
    }
    return true;
}

// Only raises the flag and returns at once; RipThread looks at it between blocks, so the block in
// hand is still finished.
bool CCdaMusic::CancelConvert()
{
    m_bStop = true;
    return true;
}

// Runs until the sectors run out, a stop is requested, the range end is reached, or a read or
// write fails. All of these lead to the same closing steps after the loop.
void CCdaMusic::RipThread()
{
    std::vector<unsigned char> buffer(static_cast<std::size_t>(kSectorsPerRead) * kCdSectorBytes + 16);
    CRangeEnd end(RangeLengthMs(m_music.format), kCdRate);
    const int dstBits = m_pTargetMusic ? m_pTargetMusic->m_music.format.nBitsPerSample : kCdBits;
    while (m_nSectorsLeft > 0 && !m_bStop && !end.Reached()) {
        const int n = static_cast<int>(std::min<std::uint32_t>(m_nSectorsLeft, kSectorsPerRead));
        // The counters move on before the read, so lba keeps the block's first sector for the
        // command and the error text. With 37 sectors left, the blocks are 16, 16 and 5.
        m_nSectorsLeft -= static_cast<std::uint32_t>(n);
        const int lba = static_cast<int>(m_nStartSector);
        m_nStartSector += static_cast<std::uint32_t>(n);
        if (!m_drive.ReadAudio(lba, n, buffer.data())) {
            // What was read so far is not the track: the job fails and leaves no file.
            ShowReadCut(FormatText("Can't read the disc at sector %d: %s.", lba, CdDriveErrorText(m_drive.GetError())));
            break;
        }
        if (!m_pTargetMusic) {
            ShowMusicError("TargetMusic is NULL.");
            break;
        }
        // The range may end inside a block, so the writer gets the byte count that Take returns,
        // not the size of the read.
        std::uint64_t bytes = end.Take(static_cast<std::uint64_t>(n) * kCdSectorBytes, kCdFrameBytes);
        if (!ConvertAndWrite(buffer.data(), static_cast<int>(bytes), m_pTargetMusic, kCdBits, dstBits))
            break;
    }
    // Assigning an empty drive destroys the old transport, and this happens before the writer is
    // closed.
    m_drive = CCdAudioDrive{};  // the device is closed by the thread that used it
    if (m_pTargetMusic)
        m_pTargetMusic->CloseWriter();
}
