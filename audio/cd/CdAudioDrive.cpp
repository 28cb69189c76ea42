/*
 * Reads a disc's table of contents and raw audio sectors by sending SCSI commands to a drive, and
 * turns track paths into sector ranges. Run sends the commands of both ReadToc and ReadAudio, so a
 * failed command leaves its cause in m_error as either an errno value or a packed sense. The free
 * functions build on this: ReadCdToc opens a drive and reads its table, ListCdTrackPaths and
 * CheckCdTrack work from that table, and the two text functions turn the error number into words.
 * Open has to succeed before either read can.
 */
#include "audio/cd/CdAudioDrive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Goes with each command that Run sends, table read and audio read alike.
constexpr int kTimeoutSeconds = 30;
constexpr std::size_t kTocBytes = 4 + 8 * 100;  // header, 99 tracks and the lead-out
constexpr int kLeadOutTrack = 0xAA;
// Bit of the control field, the low half of a descriptor's second byte, that marks a data track:
// 0x14 has it set, 0x10 does not.
constexpr std::uint8_t kControlData = 0x04;
// Between the last audio track of a first session and a data session: its lead-out
// (6,750 frames), the next lead-in (4,500) and the pre-gap (150).
constexpr int kSessionGapFrames = 11400;

}  // namespace

// Keeps the transport that all later commands use. A failed open that reports no errno is recorded
// as ENODEV, so GetError is nonzero after any failure here. Opening again replaces the earlier
// transport, even when the new open fails.
bool CCdAudioDrive::Open(const std::string& device)
{
    int error = 0;
    m_transport = OpenScsiTransport(device, error);
    m_error = m_transport ? 0 : static_cast<std::uint32_t>(error ? error : ENODEV);
    return m_transport != nullptr;
}

// Separates three outcomes: no open transport (EBADF), a command that could not be carried out
// (its errno, or EIO if none was given), and a command the drive answered with a status other than
// good, whose sense is packed into m_error. On success m_error is left as it was, so it has
// meaning only after a failure.
bool CCdAudioDrive::Run(const std::uint8_t* cdb, int length, void* data, std::size_t bytes, int& received)
{
    received = 0;
    if (!m_transport) {
        m_error = EBADF;
        return false;
    }
    ScsiCommandResult r;
    if (!m_transport->Execute(cdb, length, data, bytes, ScsiDataDir::FromDevice, kTimeoutSeconds, r)) {
        m_error = static_cast<std::uint32_t>(r.error ? r.error : EIO);
        return false;
    }
    if (r.status != SCSI_STATUS_GOOD) {
        ScsiSense s = DecodeSense(r);
        m_error = CdSenseError(s.key, s.asc, s.ascq);
        return false;
    }
    // The residual is the part of the requested bytes that was not transferred: 804 asked for with
    // 696 left over means 108 received. A short transfer still counts as success here, and the
    // callers judge whether it is enough.
    received = static_cast<int>(bytes) - r.residual;
    return true;
}

// Accepts a table only if its tracks rise in number, do not go back in address, and are closed by
// a lead-out. FindCdTrack depends on this order, as it takes the next entry's start as a track's
// end.
bool CCdAudioDrive::ReadToc(CD_TOC& toc)
{
    toc = CD_TOC{};
    // The 804 bytes are 0x324, so the two length bytes of the command become 0x03 and 0x24. Zero
    // filling keeps the length field defined even if the drive sends nothing.
    std::uint8_t data[kTocBytes] = {};
    // READ TOC/PMA/ATIP, format 0, LBA addresses, from track 1.
    const std::uint8_t cdb[10] = {0x43, 0, 0, 0, 0, 0, 1, static_cast<std::uint8_t>(kTocBytes >> 8),
                                  static_cast<std::uint8_t>(kTocBytes & 0xFF), 0};
    int received = 0;
    if (!Run(cdb, sizeof cdb, data, sizeof data, received))
        return false;
    // The drive's own length, trusted only as far as the bytes it sent.
    int length = std::min(received, (data[0] << 8 | data[1]) + 2);
    // The descriptors are 8 bytes each after a 4-byte header. The length field does not count its
    // own two bytes, hence the +2 above: twelve tracks and a lead-out take 4 + 13 * 8 = 108 bytes,
    // and the field says 106. A descriptor cut off by the end is not read.
    bool leadOut = false;
    for (int at = 4; at + 8 <= length && !leadOut; at += 8) {
        const std::uint8_t* d = data + at;
        int number = d[2];
        int lba = ScsiBe32(d + 4);
        // Tested before the range check below, which would reject 0xAA (170) as a track number.
        // Whatever follows the lead-out is ignored.
        if (number == kLeadOutTrack) {
            leadOut = true;
            toc.nLeadOutLba = lba;
            continue;
        }
        // Numbers must strictly rise, so a duplicate is refused, but two tracks may share a start
        // address. The first track may have any number from 1 to 99.
        bool ascending = toc.tracks.empty() || (number > toc.tracks.back().nNumber && lba >= toc.tracks.back().nStartLba);
        if (number < 1 || number > 99 || !ascending || lba < 0) {
            m_error = EPROTO;
            return false;
        }
        toc.tracks.push_back({number, lba, (d[1] & kControlData) != 0});
    }
    // Without a lead-out the last track would have no end, and one before that track's start would
    // give a negative length. The table is emptied so that the caller gets no tracks from it.
    if (!leadOut || toc.tracks.empty() || toc.nLeadOutLba < toc.tracks.back().nStartLba) {
        toc = CD_TOC{};
        m_error = EPROTO;
        return false;
    }
    return true;
}

// The buffer must hold count * 2,352 bytes; 16 sectors need 37,632. A transfer of any other size
// fails with EIO, so true means that the whole buffer was filled.
bool CCdAudioDrive::ReadAudio(int lba, int count, void* buffer)
{
    // READ CD: the 2,352 bytes of each CD-DA sector, no sub-channel.
    std::uint8_t cdb[12] = {0xBE, 0x04};  // expected sector type CD-DA
    // The address fills bytes 2 to 5, high byte first, and the count has the three bytes 6 to 8:
    // 16 sectors are 00 00 10.
    ScsiPutBe32(cdb + 2, static_cast<std::uint32_t>(lba));
    cdb[6] = static_cast<std::uint8_t>(count >> 16);
    cdb[7] = static_cast<std::uint8_t>(count >> 8);
    cdb[8] = static_cast<std::uint8_t>(count);
    // Selects the user data field alone, which for CD-DA is the whole 2,352-byte sector, without
    // error flags.
    cdb[9] = 0x10;
    const std::size_t bytes = static_cast<std::size_t>(count) * kCdSectorBytes;
    int received = 0;
    if (!Run(cdb, sizeof cdb, buffer, bytes, received))
        return false;
    if (received != static_cast<int>(bytes)) {
        m_error = EIO;
        return false;
    }
    return true;
}

std::string CdErrorText(std::uint32_t error)
{
    if (!(error & kCdSenseErrorFlag))
        return std::strerror(static_cast<int>(error));
    // Compares sense key and ASC together and drops the ASCQ, so tray open and tray closed read
    // the same: 0x01023A02 shifted and masked gives 0x023A, key 2 with ASC 3A.
    if ((error >> 8 & 0xFFFF) == 0x023A)
        return "there is no disc in the drive";
    return "the drive answered " + CdDriveErrorText(error);
}

std::string CdDriveErrorText(std::uint32_t error)
{
    if (!(error & kCdSenseErrorFlag))
        return std::strerror(static_cast<int>(error));
    // The sense keys and the additional sense codes a CD drive gives most, by their
    // standard names; an ASCQ of -1 stands for any the table does not name.
    static const char* const kKeys[16] = {
        "No sense",       "Recovered error", "Not ready",   "Medium error",    "Hardware error", "Illegal request",
        "Unit attention", "Data protect",    "Blank check", "Vendor specific", "Copy aborted",   "Aborted command",
        "Reserved",       "Volume overflow", "Miscompare",  "Reserved"};
    // The search takes the first match, so a row with -1 must come after the exact rows of the
    // same ASC. 04/01 finds its own row, while 04/09 falls through to "Logical unit not ready".
    static const struct {
        int asc, ascq;
        const char* name;
    } kConditions[] = {
        {0x04, 0x00, "Logical unit not ready, cause not reportable"},
        {0x04, 0x01, "Logical unit is in process of becoming ready"},
        {0x04, 0x02, "Logical unit not ready, initializing command required"},
        {0x04, 0x03, "Logical unit not ready, manual intervention required"},
        {0x04, 0x04, "Logical unit not ready, format in progress"},
        {0x04, 0x07, "Logical unit not ready, operation in progress"},
        {0x04, 0x08, "Logical unit not ready, long write in progress"},
        {0x04, -1, "Logical unit not ready"},
        {0x06, 0x00, "No reference position found"},
        {0x09, -1, "Track following error"},
        {0x0C, -1, "Write error"},
        {0x11, 0x05, "L-EC uncorrectable error"},
        {0x11, 0x06, "CIRC unrecovered error"},
        {0x11, -1, "Unrecovered read error"},
        {0x15, -1, "Random positioning error"},
        {0x20, 0x00, "Invalid command operation code"},
        {0x21, 0x00, "Logical block address out of range"},
        {0x21, 0x02, "Invalid address for write"},
        {0x24, 0x00, "Invalid field in CDB"},
        {0x26, 0x00, "Invalid field in parameter list"},
        {0x28, 0x00, "Not ready to ready change, medium may have changed"},
        {0x29, -1, "Power on, reset, or bus device reset occurred"},
        {0x2C, 0x00, "Command sequence error"},
        {0x30, 0x02, "Cannot read medium, incompatible format"},
        {0x30, 0x05, "Cannot write medium, incompatible format"},
        {0x30, -1, "Incompatible medium installed"},
        {0x3A, 0x00, "Medium not present"},
        {0x3A, 0x01, "Medium not present, tray closed"},
        {0x3A, 0x02, "Medium not present, tray open"},
        {0x3A, -1, "Medium not present"},
        {0x57, 0x00, "Unable to recover table-of-contents"},
        {0x5A, 0x01, "Operator medium removal request"},
        {0x63, 0x00, "End of user area encountered on this track"},
        {0x64, 0x00, "Illegal mode for this track"},
        {0x6F, -1, "Copy protection key exchange failure"},
        {0x73, -1, "CD control error"},
    };
    // Undoes the packing of CdSenseError: 0x01023A01 gives key 2, ASC 3A, ASCQ 01. The four-bit
    // mask also keeps the key inside the 16 entries of kKeys.
    const int key = static_cast<int>(error >> 16 & 0x0F);
    const int asc = static_cast<int>(error >> 8 & 0xFF);
    const int ascq = static_cast<int>(error & 0xFF);
    const char* name = nullptr;
    for (const auto& c : kConditions)
        if (c.asc == asc && (c.ascq == ascq || c.ascq < 0)) {
            name = c.name;
            break;
        }
    char text[160];
    // A condition with no row, such as 20/01, is still reported by its key and codes.
    if (name)
        std::snprintf(text, sizeof text, "%s (sense key %s, ASC/ASCQ %02X/%02X)", name, kKeys[key], asc, ascq);
    else
        std::snprintf(text, sizeof text, "sense key %s, ASC/ASCQ %02X/%02X", kKeys[key], asc, ascq);
    return text;
}

// Pads the number to two digits, as ParseCdTrackPath expects: track 7 of "/dev/sr0" becomes
// "/dev/sr0/Track07.cda".
std::string CdTrackPath(const std::string& device, int track)
{
    char name[32];
    std::snprintf(name, sizeof name, "/Track%02d.cda", track);
    return device + name;
}

// Works back from the end of the path, since the device part may have any length but not be empty.
// In "/dev/sr0/Track07.cda", 20 characters less 12 puts the slash at 8 and the digits at 14 and
// 15. The match is case-sensitive.
bool ParseCdTrackPath(const std::string& path, std::string& device, int& track)
{
    const std::string name = "/TrackNN.cda";
    if (path.size() <= name.size())
        return false;
    const std::size_t at = path.size() - name.size();
    if (path.compare(at, 6, "/Track") != 0 || path.compare(path.size() - 4, 4, ".cda") != 0)
        return false;
    char d1 = path[at + 6], d2 = path[at + 7];
    if (d1 < '0' || d1 > '9' || d2 < '0' || d2 > '9')
        return false;
    device = path.substr(0, at);
    track = (d1 - '0') * 10 + (d2 - '0');
    // "Track00.cda" has the right form but names no track; device and track are already set by
    // then.
    return track >= 1;
}

bool FindCdTrack(const CD_TOC& toc, int track, std::uint32_t& firstSector, std::uint32_t& sectors)
{
    for (std::size_t i = 0; i < toc.tracks.size(); ++i) {
        const CD_TOC_TRACK& t = toc.tracks[i];
        if (t.nNumber != track)
            continue;
        if (t.bData)
            return false;
        // The lead-out ends the last track; an earlier one ends where its successor starts.
        int end = toc.nLeadOutLba;
        if (i + 1 < toc.tracks.size()) {
            // With a start of 200,000 and a data track at 231,400, the end moves back to 220,000,
            // leaving 20,000 sectors. The gap is taken off only if at least one sector of the
            // track remains.
            end = toc.tracks[i + 1].nStartLba;
            // An audio session followed by a data session: the gap between them holds no audio.
            if (toc.tracks[i + 1].bData && end - kSessionGapFrames > t.nStartLba)
                end -= kSessionGapFrames;
        }
        firstSector = static_cast<std::uint32_t>(t.nStartLba);
        sectors = static_cast<std::uint32_t>(end - t.nStartLba);
        return true;
    }
    return false;
}

// The drive is local, so it is released on return and a later ReadAudio needs one of its own.
bool ReadCdToc(const std::string& device, CD_TOC& toc, std::uint32_t& error)
{
    CCdAudioDrive drive;
    bool ok = drive.Open(device) && drive.ReadToc(toc);
    error = ok ? 0 : drive.GetError();
    return ok;
}

// A disc with data tracks only gives true and an empty list; on failure the list is empty too.
bool ListCdTrackPaths(const std::string& device, std::vector<std::string>& paths, std::uint32_t& error)
{
    paths.clear();
    CD_TOC toc;
    if (!ReadCdToc(device, toc, error))
        return false;
    for (const CD_TOC_TRACK& t : toc.tracks)
        if (!t.bData)
            paths.push_back(CdTrackPath(device, t.nNumber));
    return true;
}

// A malformed path and a track that is absent or holds data both give ENOENT, while a failure to
// open the drive or read the table keeps its own error.
bool CheckCdTrack(const std::string& path, std::uint32_t& error)
{
    std::string device;
    int track = 0;
    CD_TOC toc;
    std::uint32_t first = 0, sectors = 0;
    if (!ParseCdTrackPath(path, device, track)) {
        error = ENOENT;
        return false;
    }
    if (!ReadCdToc(device, toc, error))
        return false;
    if (!FindCdTrack(toc, track, first, sectors)) {
        error = ENOENT;
        return false;
    }
    return true;
}
