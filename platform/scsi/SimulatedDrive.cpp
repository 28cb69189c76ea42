/*
 * Answers SCSI commands as a CD writer would, with a drive folder in place of hardware. Execute
 * checks the call, picks up changes made to the state file from outside, and hands the CDB to one
 * handler, which fills an Answer with bytes for the host or with sense data. A burn is a sequence
 * over shared members: ModeSelect chooses session-at-once, SendCueSheet stores the layout, Write10
 * takes consecutive frames, and SynchronizeCache closes the disc. Changes to the disc go to the
 * state file through Save, while write parameters, cue sheet, tray and poll counters live in the
 * object only.
 */
#include "platform/scsi/SimulatedDrive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sense keys and additional sense codes the drive answers with.
constexpr int NOT_READY = 0x2;
constexpr int MEDIUM_ERROR = 0x3;
constexpr int ILLEGAL_REQUEST = 0x5;
constexpr int ASC_INVALID_OPCODE = 0x20;
constexpr int ASC_LBA_OUT_OF_RANGE = 0x21;
constexpr int ASC_INVALID_FIELD_IN_CDB = 0x24;
constexpr int ASC_INVALID_FIELD_IN_PARAMETER_LIST = 0x26;
constexpr int ASC_WRITE_ERROR = 0x0C;
constexpr int ASC_COMMAND_SEQUENCE_ERROR = 0x2C;
constexpr int ASC_NOT_READY = 0x04;
constexpr int ASCQ_LONG_WRITE_IN_PROGRESS = 0x08;
constexpr int ASCQ_INVALID_ADDRESS_FOR_WRITE = 0x02;
constexpr int ASCQ_CANNOT_WRITE_MEDIUM = 0x05;
constexpr int ASC_INCOMPATIBLE_MEDIUM = 0x30;
constexpr int ASC_MEDIUM_NOT_PRESENT = 0x3A;
constexpr int ASC_ILLEGAL_MODE_FOR_TRACK = 0x64;

constexpr int kLeadInStartLba = -11634;  // 97:26:66, a typical CD-R lead-in
constexpr int kDataUserOffset = 16;
constexpr int kDataUserBytes = 2048;
constexpr int kBufferBytes = 2 * 1024 * 1024;
constexpr int kPage05Length = 0x32;

void PutBe16(std::vector<std::uint8_t>& v, std::size_t at, int x) { ScsiPutBe16(&v[at], x); }
void PutBe32(std::vector<std::uint8_t>& v, std::size_t at, int x) { ScsiPutBe32(&v[at], static_cast<std::uint32_t>(x)); }
// Absolute M, S, F of an LBA (LBA 0 = 00:02:00; lead-in addresses from minute 90 on).
void PutMsf(std::vector<std::uint8_t>& v, std::size_t at, int lba)
{
    // Addresses below -150 would be negative, so they wrap round at 100 minutes (450,000 frames):
    // -151 becomes 449999, or 99:59:74. On the other side 359849 becomes 359999, or 79:59:74.
    const int n = lba < -150 ? lba + 450150 : lba + 150;
    v[at] = static_cast<std::uint8_t>(n / 4500);
    v[at + 1] = static_cast<std::uint8_t>((n / 75) % 60);
    v[at + 2] = static_cast<std::uint8_t>(n % 75);
}

// The top three bits of an opcode name its command group, which fixes the CDB length: 0x1B is
// group 0 with 6 bytes, 0x28 group 1 with 10, 0xA1 group 5 with 12. Execute uses this to refuse a
// CDB too short for its handler.
int CdbLengthOf(std::uint8_t opcode)
{
    switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 5: return 12;
    default: return opcode == 0xBE ? 12 : 16;
    }
}

// The drive's default write parameters: track-at-once, mode 1 data.
std::vector<std::uint8_t> DefaultPage05()
{
    // Two header bytes plus 0x32 (50) of parameters make 52 bytes. The low half of byte 2 is the
    // write type; it is 1 here, while SendCueSheet and Write10 demand 2, so a host has to send a
    // MODE SELECT before it can burn.
    std::vector<std::uint8_t> page(2 + kPage05Length, 0);
    page[0] = 0x05;
    page[1] = kPage05Length;
    page[2] = 0x01;
    page[3] = 0x04;
    page[4] = 0x08;
    page[15] = 150;
    return page;
}

// A fault that comes a number of times: 0 is none, -1 without end.
bool TakeFault(int& left)
{
    // The caller's counter is used up in place: 2 yields true, true, then false. A negative value
    // is not counted down and so lasts.
    if (left == 0)
        return false;
    if (left > 0)
        --left;
    return true;
}

}  // namespace

// What a handler leaves for Execute. Either failed is set and sense is filled, or in holds the
// data; both empty means success without data.
struct CSimulatedDrive::Answer {
    std::vector<std::uint8_t> in;  // bytes for the host
    bool failed = false;
    std::uint8_t sense[18] = {};
};

CSimulatedDrive::~CSimulatedDrive()
{
    // The descriptor is still open when a burn ended without SYNCHRONIZE CACHE.
    if (m_writeFd >= 0)
        ::close(m_writeFd);
}

// Reports ENOENT for every load failure, a malformed state file included. After success the object
// starts with default write parameters and no cue sheet.
bool CSimulatedDrive::Open(const std::string& driveFolder, int& error)
{
    if (!LoadSimDriveState(driveFolder, m_state)) {
        error = ENOENT;
        return false;
    }
    m_folder = driveFolder;
    m_stateStamp = StateStamp();
    // The result is not checked: ReadSectors takes an image that did not open as all zeros.
    m_image.open(SimDiscImagePath(driveFolder), std::ios::binary);
    m_page05 = DefaultPage05();
    // Loaded here and not in Refresh, so the count runs once for this opening of the drive.
    m_writeBusyLeft = m_state.faults.writeBusyPolls;
    return true;
}

// Taking the stamp again after writing keeps Refresh from treating the drive's own change as one
// made by somebody else.
bool CSimulatedDrive::Save()
{
    const bool saved = SaveSimDriveState(m_folder, m_state);
    m_stateStamp = StateStamp();
    return saved;
}

// A cheap fingerprint of the state file. Saving replaces the file by rename, so the inode number
// changes along with the time, which tells two quick saves apart even when their times are equal.
// A missing file gives an empty stamp.
std::string CSimulatedDrive::StateStamp() const
{
    struct stat st {};
    if (::stat((m_folder + "/drive.ini").c_str(), &st) != 0)
        return "";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

void CSimulatedDrive::Refresh()
{
    // Another opening of the same drive may have changed the disc.
    const std::string stamp = StateStamp();
    if (stamp == m_stateStamp)
        return;
    // Loads into a local copy because a failed load leaves its target half filled; the old state
    // then stays in force. The new stamp is kept either way, so a bad file is not read again until
    // it changes.
    SimDriveState state;
    if (LoadSimDriveState(m_folder, state))
        m_state = state;
    m_stateStamp = stamp;
    // During a burn the image belongs to the write descriptor and stays closed for reading;
    // SynchronizeCache opens it again.
    if (m_writeFd < 0) {
        m_image.close();
        m_image.open(SimDiscImagePath(m_folder), std::ios::binary);
    }
}

// Turns the answer into an error and drops data gathered so far, so a handler may fail halfway
// through its sectors. The sense data has the fixed format 0x70, where byte 7 counts the bytes
// after it: 8 + 10 = 18, the size of the array.
void CSimulatedDrive::Fail(Answer& a, int key, int asc, int ascq)
{
    a.failed = true;
    a.in.clear();
    std::memset(a.sense, 0, sizeof a.sense);
    a.sense[0] = 0x70;
    a.sense[2] = static_cast<std::uint8_t>(key);
    a.sense[7] = 10;
    a.sense[12] = static_cast<std::uint8_t>(asc);
    a.sense[13] = static_cast<std::uint8_t>(ascq);
}

// On false the answer already carries the error, so the handler only has to return. An open tray
// counts as no disc although the state still has one.
bool CSimulatedDrive::NeedDisc(Answer& a)
{
    if (!m_state.present || m_trayOpen) {
        Fail(a, NOT_READY, ASC_MEDIUM_NOT_PRESENT, 0);
        return false;
    }
    return true;
}

// False with result.error set means the command was not carried through as a call: bad arguments,
// the wrong direction or too small a buffer. A command the drive refuses returns true, with CHECK
// CONDITION and sense data in the result, so callers have to look at both.
bool CSimulatedDrive::Execute(const std::uint8_t* cdb, int cdbLength, void* data, std::size_t dataLength,
                              ScsiDataDir dir, int /*timeoutSeconds*/, ScsiCommandResult& result)
{
    result = ScsiCommandResult{};
    if (cdb == nullptr || cdbLength < CdbLengthOf(cdb[0]) || cdbLength > 16 ||
        (dataLength > 0 && data == nullptr)) {
        result.error = EINVAL;
        return false;
    }
    // Comes before the dispatch so that each command sees the disc as another process or a test
    // last left it.
    Refresh();
    Answer a;
    switch (cdb[0]) {
    case 0x00: TestUnitReady(a); break;
    case 0x12: Inquiry(a, cdb); break;
    case 0x1B: StartStopUnit(a, cdb); break;
    case 0x28: Read10(a, cdb); break;
    case 0x43: ReadToc(a, cdb); break;
    case 0x51: ReadDiscInformation(a, cdb); break;
    case 0xBE: ReadCd(a, cdb); break;
    case 0x5A: ModeSense(a, cdb); break;
    case 0x5C: ReadBufferCapacity(a, cdb); break;
    case 0x35: SynchronizeCache(a); break;
    case 0xA1: Blank(a, cdb); break;
    case 0x55:
    case 0x5D:
    case 0x2A: {
        // Commands that carry data to the drive.
        if (dir != ScsiDataDir::ToDevice && dataLength > 0) {
            result.error = EINVAL;
            return false;
        }
        // May be null when dataLength is 0. The three handlers compare the length with the one in
        // the CDB before they read from it.
        const auto* out = static_cast<const std::uint8_t*>(data);
        if (cdb[0] == 0x55)
            ModeSelect(a, cdb, out, dataLength);
        else if (cdb[0] == 0x5D)
            SendCueSheet(a, cdb, out, dataLength);
        else
            Write10(a, cdb, out, dataLength);
        break;
    }
    default: Fail(a, ILLEGAL_REQUEST, ASC_INVALID_OPCODE, 0); break;
    }
    // A refused command moves no data, so the whole buffer counts as residual.
    if (a.failed) {
        result.status = SCSI_STATUS_CHECK_CONDITION;
        std::memcpy(result.sense, a.sense, sizeof a.sense);
        result.senseLength = sizeof a.sense;
        result.residual = static_cast<int>(dataLength);
        return true;
    }
    if (!a.in.empty()) {
        if (dir != ScsiDataDir::FromDevice) {
            result.error = EINVAL;
            return false;
        }
        // A host buffer smaller than what the command asked for overruns, as on a real bus.
        if (a.in.size() > dataLength) {
            result.error = EOVERFLOW;
            return false;
        }
        std::memcpy(data, a.in.data(), a.in.size());
    }
    result.residual = static_cast<int>(dataLength - a.in.size());
    return true;
}

// Each call uses up one poll, and TEST UNIT READY and READ DISC INFORMATION share the counter:
// with BusyPolls=3 the first three of them in whatever mix are refused and the fourth gets
// through.
bool CSimulatedDrive::Busy(Answer& a)
{
    if (!TakeFault(m_busyLeft))
        return false;
    Fail(a, NOT_READY, ASC_NOT_READY, ASCQ_LONG_WRITE_IN_PROGRESS);
    return true;
}

void CSimulatedDrive::TestUnitReady(Answer& a)
{
    // The disc is checked first, so a poll on an empty drive does not use up the busy count.
    if (NeedDisc(a))
        Busy(a);
}

// Returns the 36-byte standard inquiry data, cut to the allocation length of the CDB. Byte 4
// counts the bytes after itself, 36 - 5 = 31, and keeps that value when the answer is cut.
void CSimulatedDrive::Inquiry(Answer& a, const std::uint8_t* cdb)
{
    if ((cdb[1] & 0x01) != 0 || cdb[2] != 0) {  // vital product data pages are not offered
        Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return;
    }
    std::vector<std::uint8_t> v(36, 0);
    v[0] = 0x05;  // CD/DVD device
    v[1] = 0x80;  // removable
    v[2] = 0x05;
    v[3] = 0x02;
    v[4] = 31;
    // The text fields have a fixed width: short strings are filled with blanks and long ones cut,
    // so "SIMULATED CDRW" with 14 characters gets two blanks.
    auto put = [&](std::size_t at, std::size_t width, const std::string& s) {
        for (std::size_t i = 0; i < width; ++i) {
            v[at + i] = static_cast<std::uint8_t>(i < s.size() ? s[i] : ' ');
        }
    };
    put(8, 8, m_state.vendor);
    put(16, 16, m_state.product);
    put(32, 4, m_state.revision);
    v.resize(std::min<std::size_t>(v.size(), static_cast<std::size_t>(ScsiBe16(cdb + 3))));
    a.in = std::move(v);
}

// Only a command with the load/eject bit moves the tray: 2 in byte 4 opens it, 3 closes it. Plain
// start and stop succeed without effect.
void CSimulatedDrive::StartStopUnit(Answer& /*a*/, const std::uint8_t* cdb)
{
    const int loej = (cdb[4] >> 1) & 1;
    const int start = cdb[4] & 1;
    if (loej) {
        m_trayOpen = start == 0;
    }
}

// Finds the last track whose pause begins at or before lba, which relies on the tracks being in
// ascending order. A pause thus belongs to the track after it: with track 2 at pregap 2 and start
// 152, address 100 is track 2. At or past the lead-out the result is null, though number may have
// been set.
const SimTrack* CSimulatedDrive::TrackAt(int lba, int* number) const
{
    const SimTrack* found = nullptr;
    for (std::size_t i = 0; i < m_state.tracks.size(); ++i) {
        if (m_state.tracks[i].pregapLba <= lba) {
            found = &m_state.tracks[i];
            if (number) {
                *number = static_cast<int>(i) + 1;
            }
        }
    }
    return lba < m_state.leadOutLba ? found : nullptr;
}

// Reads raw sectors and leaves zeros wherever the image file ends early. It does not check the
// range; callers compare it with the lead-out first.
bool CSimulatedDrive::ReadSectors(int lba, int count, std::vector<std::uint8_t>& out)
{
    out.assign(static_cast<std::size_t>(count) * CD_FRAME_BYTES, 0);
    if (!m_image.is_open()) {
        return true;  // the image is all zeros
    }
    // A read that ran past the end leaves the fail bit set, and with it the next seek and read
    // would do nothing.
    m_image.clear();
    m_image.seekg(static_cast<std::streamoff>(lba) * CD_FRAME_BYTES);
    m_image.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    m_image.clear();
    return true;
}

// Builds the complete table, writes its length, and only then cuts it to the allocation length. A
// host can therefore ask for four bytes first and learn from them how much to fetch.
void CSimulatedDrive::ReadToc(Answer& a, const std::uint8_t* cdb)
{
    if (!NeedDisc(a)) {
        return;
    }
    if (m_state.status == SimDiscStatus::Blank || m_state.tracks.empty()) {
        Fail(a, ILLEGAL_REQUEST, ASC_INCOMPATIBLE_MEDIUM, 0);
        return;
    }
    const bool msf = (cdb[1] & 0x02) != 0;
    const int format = cdb[2] & 0x0F;
    const int number = cdb[6];
    const int alloc = ScsiBe16(cdb + 7);
    const int last = static_cast<int>(m_state.tracks.size());
    // The upper half is ADR 1, the lower half the control bits, where 0x04 marks a data track:
    // 0x14 for data, 0x10 for audio.
    auto control = [](const SimTrack& t) { return static_cast<std::uint8_t>(0x10 | (t.data ? 0x04 : 0x00)); };
    std::vector<std::uint8_t> v(4, 0);
    auto descriptor = [&](std::uint8_t adrControl, int track, int lba) {
        const std::size_t at = v.size();
        v.resize(at + 8, 0);
        v[at + 1] = adrControl;
        v[at + 2] = static_cast<std::uint8_t>(track);
        // M, S and F take the last three bytes of the four-byte address field; the first stays
        // zero.
        if (msf) {
            PutMsf(v, at + 5, lba);
        } else {
            PutBe32(v, at + 4, lba);
        }
    };
    switch (format) {
    // The list of tracks from the requested number on, followed by the lead-out. Number 0 means
    // the same as 1, and 0xAA asks for the lead-out alone. With 3 tracks and number 2 there are
    // three descriptors, 4 + 3 * 8 = 28 bytes, and the length field says 26.
    case 0: {
        if (number > last && number != 0xAA) {
            Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
            return;
        }
        v[2] = 1;
        v[3] = static_cast<std::uint8_t>(last);
        for (int t = std::max(number, 1); t <= last && number != 0xAA; ++t) {
            descriptor(control(m_state.tracks[t - 1]), t, m_state.tracks[t - 1].startLba);
        }
        descriptor(control(m_state.tracks.back()), 0xAA, m_state.leadOutLba);
        break;
    }
    // Session information: the disc has one session, so its first track is also the first track of
    // the last session.
    case 1:
        v[2] = 1;
        v[3] = 1;
        descriptor(control(m_state.tracks.front()), 1, m_state.tracks.front().startLba);
        break;
    // The raw table of contents with 11-byte entries. Points 0xA0 and 0xA1 carry the first and
    // last track number in the minute field, 0xA2 the lead-out time, and then each track follows.
    // Times are always M, S, F here, whatever the MSF bit says.
    case 2: {
        v[2] = 1;
        v[3] = 1;
        auto point = [&](std::uint8_t adrControl, int pointNo, int pm, int ps, int pf) {
            const std::size_t at = v.size();
            v.resize(at + 11, 0);
            v[at] = 1;  // session
            v[at + 1] = adrControl;
            v[at + 3] = static_cast<std::uint8_t>(pointNo);
            v[at + 8] = static_cast<std::uint8_t>(pm);
            v[at + 9] = static_cast<std::uint8_t>(ps);
            v[at + 10] = static_cast<std::uint8_t>(pf);
        };
        auto pointLba = [&](std::uint8_t adrControl, int pointNo, int lba) {
            std::vector<std::uint8_t> m(3);
            PutMsf(m, 0, lba);
            point(adrControl, pointNo, m[0], m[1], m[2]);
        };
        const std::uint8_t firstCtl = control(m_state.tracks.front());
        const std::uint8_t lastCtl = control(m_state.tracks.back());
        point(firstCtl, 0xA0, 1, 0x00, 0);
        point(lastCtl, 0xA1, last, 0, 0);
        pointLba(lastCtl, 0xA2, m_state.leadOutLba);
        for (int t = 1; t <= last; ++t) {
            pointLba(control(m_state.tracks[t - 1]), t, m_state.tracks[t - 1].startLba);
        }
        break;
    }
    default:
        Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return;
    }
    // The length does not count its own two bytes.
    PutBe16(v, 0, static_cast<int>(v.size()) - 2);
    v.resize(std::min<std::size_t>(v.size(), static_cast<std::size_t>(alloc)));
    a.in = std::move(v);
}

void CSimulatedDrive::ReadCd(Answer& a, const std::uint8_t* cdb)
{
    if (!NeedDisc(a)) {
        return;
    }
    // Expected sector type: 0 takes every kind, 1 only audio, 2 only mode 1 data; higher values
    // are refused below.
    const int expected = (cdb[1] >> 2) & 0x07;
    const int lba = ScsiBe32(cdb + 2);
    const int count = ScsiBe24(cdb + 6);
    const int select = cdb[9];
    // Only the main channel of whole sectors: no C2 pointers, no sub-channel.
    const bool whole = select == 0xF8 || select == 0x10 || select == 0;
    if (expected > 2 || !whole || cdb[10] != 0) {
        Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return;
    }
    // The fault fires when the range covers the address: with 100 set, a read of 20 sectors from
    // 90 hits it, since 90 <= 100 < 110.
    const int removeAt = m_state.faults.removeDiscLba;
    if (removeAt >= lba && removeAt < lba + count) {
        // Taken out while it was read: gone for every opening of the drive.
        m_state.present = false;
        // Cleared before saving, or a disc put back later would vanish again at the same address.
        m_state.faults.removeDiscLba = SimFaults{}.removeDiscLba;
        Save();
        Fail(a, NOT_READY, ASC_MEDIUM_NOT_PRESENT, 0);
        return;
    }
    // A read may end exactly at the lead-out but not reach into it.
    if (m_state.status == SimDiscStatus::Blank || lba < 0 || count < 0 || lba + count > m_state.leadOutLba) {
        Fail(a, ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, 0);
        return;
    }
    // Asking for no sectors or no part of a sector is a valid command that succeeds without data.
    if (count == 0 || select == 0) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        const SimTrack* t = TrackAt(lba + i, nullptr);
        const bool data = t && t->data;
        if ((expected == 1 && data) || (expected == 2 && !data)) {
            Fail(a, ILLEGAL_REQUEST, ASC_ILLEGAL_MODE_FOR_TRACK, 0);
            return;
        }
        if (data && select == 0x10 && count > 0) {
            // user data only: 2,048 bytes a sector
            std::vector<std::uint8_t> all;
            ReadSectors(lba, count, all);
            for (int s = 0; s < count; ++s) {
                a.in.insert(a.in.end(), all.begin() + s * CD_FRAME_BYTES + kDataUserOffset,
                            all.begin() + s * CD_FRAME_BYTES + kDataUserOffset + kDataUserBytes);
            }
            return;
        }
    }
    // Reached for whole sectors, and for audio with 0x10 as well, because all 2,352 bytes of an
    // audio frame are user data.
    ReadSectors(lba, count, a.in);
}

// Delivers the 2,048 user bytes of each sector, so it works on data tracks only. One audio sector
// in the range fails the whole command, and Fail discards the sectors collected before it.
void CSimulatedDrive::Read10(Answer& a, const std::uint8_t* cdb)
{
    if (!NeedDisc(a)) {
        return;
    }
    const int lba = ScsiBe32(cdb + 2);
    const int count = ScsiBe16(cdb + 7);
    if (m_state.status == SimDiscStatus::Blank || lba < 0 || lba + count > m_state.leadOutLba) {
        Fail(a, ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, 0);
        return;
    }
    std::vector<std::uint8_t> all;
    ReadSectors(lba, count, all);
    for (int s = 0; s < count; ++s) {
        const SimTrack* t = TrackAt(lba + s, nullptr);
        if (!t || !t->data) {
            Fail(a, ILLEGAL_REQUEST, ASC_ILLEGAL_MODE_FOR_TRACK, 0);
            return;
        }
        a.in.insert(a.in.end(), all.begin() + s * CD_FRAME_BYTES + kDataUserOffset,
                    all.begin() + s * CD_FRAME_BYTES + kDataUserOffset + kDataUserBytes);
    }
}

// Describes the disc for a host that decides whether it can burn. Like TEST UNIT READY it uses up
// a busy poll, so either command can be used to wait for the end of a burn.
void CSimulatedDrive::ReadDiscInformation(Answer& a, const std::uint8_t* cdb)
{
    if (!NeedDisc(a) || Busy(a)) {
        return;
    }
    const int alloc = ScsiBe16(cdb + 7);
    const bool blank = m_state.status == SimDiscStatus::Blank;
    const bool complete = m_state.status == SimDiscStatus::Complete;
    const int opcEntries = blank ? 1 : 0;
    // A blank disc adds one 8-byte entry at the end: 34 + 8 = 42 bytes, and the length field says
    // 40.
    std::vector<std::uint8_t> v(34 + 8 * opcEntries, 0);
    PutBe16(v, 0, static_cast<int>(v.size()) - 2);
    const int discStatus = blank ? 0 : complete ? 2 : 1;
    const int sessionState = blank ? 0 : complete ? 3 : 1;
    // Disc status sits in bits 0 and 1, the state of the last session in bits 2 and 3, and 0x10
    // marks a rewritable disc. A closed CD-R gives (3 << 2) | 2 = 0x0E, a blank CD-RW 0x10.
    v[2] = static_cast<std::uint8_t>((m_state.rewritable ? 0x10 : 0) | (sessionState << 2) | discStatus);
    const int tracks = static_cast<int>(m_state.tracks.size());
    v[3] = 1;
    v[4] = 1;
    v[5] = 1;
    // A disc that is not closed counts the track still to come, so a blank one reports 1 and not
    // 0.
    v[6] = static_cast<std::uint8_t>(complete ? tracks : tracks + 1);
    v[7] = 0x20;  // unrestricted use
    v[8] = 0x00;  // CD-DA or CD-ROM
    // A closed disc has no further session to place, so both addresses are filled with 0xFF.
    // Otherwise they give the lead-in start and the last possible lead-out start as M, S, F, each
    // after one zero byte.
    if (complete) {
        std::fill(v.begin() + 16, v.begin() + 24, 0xFF);
    } else {
        PutMsf(v, 17, kLeadInStartLba);
        PutMsf(v, 21, m_state.capacityLba);
    }
    v[33] = static_cast<std::uint8_t>(opcEntries);
    if (opcEntries) {
        PutBe16(v, 34, 7056);  // 40x
        v[36] = 0x12;
        v[37] = 0x34;
        v[38] = 0x56;
    }
    v.resize(std::min<std::size_t>(v.size(), static_cast<std::size_t>(alloc)));
    a.in = std::move(v);
}

// Knows only the write parameters page, with its current values (control 0) or the defaults
// (control 2); changeable and saved values are refused.
void CSimulatedDrive::ModeSense(Answer& a, const std::uint8_t* cdb)
{
    const int page = cdb[2] & 0x3F;
    const int control = cdb[2] >> 6;
    if (page != 0x05 || control == 1 || control == 3) {
        Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return;
    }
    // The 8-byte header announces no block descriptors, so the page follows at once: 8 + 52 = 60
    // bytes, with 58 in the length field.
    std::vector<std::uint8_t> v(8, 0);
    std::vector<std::uint8_t> page05 = m_page05;
    if (control == 2)
        page05 = DefaultPage05();
    // Set on the copy only. ModeSelect does not accept this bit, nor a length other than zero in
    // the header, so a host has to clear both before it sends the page back.
    page05[0] = 0x85;  // PS: the page can be saved
    v.insert(v.end(), page05.begin(), page05.end());
    PutBe16(v, 0, static_cast<int>(v.size()) - 2);
    v.resize(std::min<std::size_t>(v.size(), static_cast<std::size_t>(ScsiBe16(cdb + 7))));
    a.in = std::move(v);
}

// Checks the whole parameter list before storing it, so a refused list leaves the current page as
// it was.
void CSimulatedDrive::ModeSelect(Answer& a, const std::uint8_t* cdb, const std::uint8_t* data, std::size_t length)
{
    const std::size_t listLength = static_cast<std::size_t>(ScsiBe16(cdb + 7));
    if ((cdb[1] & 0x10) == 0 || listLength != length) {
        Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return;
    }
    // Header: the mode data length is reserved here; then the block descriptors.
    if (length < 8 || ScsiBe16(data) != 0) {
        Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_PARAMETER_LIST, 0);
        return;
    }
    // Skips block descriptors by the length in the header without looking at them.
    const std::size_t at = 8 + static_cast<std::size_t>(ScsiBe16(data + 6));
    if (at + 2 > length) {
        Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_PARAMETER_LIST, 0);
        return;
    }
    const std::uint8_t* p = data + at;
    const int pageLength = p[1];
    const int writeType = p[2] & 0x0F;
    // The page has to end exactly where the list ends: without descriptors and with length 0x32
    // that is 8 + 2 + 50 = 60 bytes. The longer form with 0x36 is accepted too.
    if ((p[0] & 0xBF) != 0x05 || (pageLength != 0x32 && pageLength != 0x36) ||
        at + 2 + static_cast<std::size_t>(pageLength) != length || writeType > 4 || (p[4] & 0x0F) > 13) {
        Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_PARAMETER_LIST, 0);
        return;
    }
    // Only the first 52 bytes are kept and the length byte is set to match, so ModeSense returns
    // the same size whichever form came in.
    m_page05.assign(p, p + 2 + kPage05Length);
    m_page05[1] = kPage05Length;
}

// Translates a cue sheet of 8-byte entries into tracks for the coming burn. All checks work on
// local variables and the members change only at the end, so a refused sheet does not disturb one
// accepted earlier. The disc itself is not touched until the first Write10.
void CSimulatedDrive::SendCueSheet(Answer& a, const std::uint8_t* cdb, const std::uint8_t* data, std::size_t length)
{
    if (!NeedDisc(a))
        return;
    if (m_state.status != SimDiscStatus::Blank) {
        Fail(a, ILLEGAL_REQUEST, ASC_INCOMPATIBLE_MEDIUM, ASCQ_CANNOT_WRITE_MEDIUM);
        return;
    }
    if ((m_page05[2] & 0x0F) != 2) {  // a cue sheet belongs to session-at-once only
        Fail(a, ILLEGAL_REQUEST, ASC_COMMAND_SEQUENCE_ERROR, 0);
        return;
    }
    if (static_cast<std::size_t>(ScsiBe24(cdb + 6)) != length || length == 0) {
        Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return;
    }
    auto bad = [&] { Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_PARAMETER_LIST, 0); };
    const std::size_t entries = length / 8;
    // The smallest sheet has a lead-in, one track entry and a lead-out.
    if (length % 8 != 0 || entries < 3) {
        bad();
        return;
    }
    // Every entry: CTL of two-channel audio (pre-emphasis and copy bits allowed), ADR 1,
    // SCMS 0, and a valid absolute time later than the entry before (the first track's
    // pause may share the lead-in's 00:00:00).
    std::vector<SimTrack> tracks;
    std::vector<bool> hasStart;
    int lastTime = 0;
    int leadOut = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = data + 8 * i;
        const int ctl = e[0] >> 4;
        const int tno = e[1];
        const int index = e[2];
        const int form = e[3];
        // Absolute time in frames. It runs 150 ahead of the LBA, so 00:02:00 is 150 here and
        // becomes LBA 0.
        const int time = e[5] * 4500 + e[6] * 75 + e[7];
        const bool sameTimeAllowed = i == 1;
        if ((e[0] & 0x0F) != 1 || (ctl & 0x0C) != 0 || e[4] != 0 || e[6] >= 60 || e[7] >= 75 ||
            (i > 0 && (time < lastTime || (time == lastTime && !sameTimeAllowed)))) {
            bad();
            return;
        }
        lastTime = time;
        if (i == 0) {  // lead-in
            if (tno != 0 || index != 0 || form != 0x01 || time != 0) {
                bad();
                return;
            }
            continue;
        }
        if (i + 1 == entries) {  // lead-out
            if (tno != 0xAA || index != 1 || form != 0x01) {
                bad();
                return;
            }
            leadOut = time - 150;
            continue;
        }
        if (tno < 1 || tno > 99 || form != 0x00 || index > 1) {
            bad();
            return;
        }
        const int count = static_cast<int>(tracks.size());
        // True for the index 01 entry that follows the index 00 entry of the same track; it
        // completes the last track instead of adding one.
        const bool continues = count > 0 && tno == count && index == 1 && !hasStart.back();
        if (!continues) {
            // A new track: the next number, and the one before it has its index 01.
            if (tno != count + 1 || (count > 0 && !hasStart.back())) {
                bad();
                return;
            }
            // Both addresses start out equal, and a later index 01 moves only startLba. Index 00
            // at 01:00:00 and index 01 at 01:02:00 give pregap 4500 - 150 = 4350 and start 4650 -
            // 150 = 4500. A track without index 00 keeps both equal.
            tracks.push_back(SimTrack{time - 150, time - 150, false});
            hasStart.push_back(false);
        }
        if (index == 1) {
            tracks.back().startLba = time - 150;
            hasStart.back() = true;
        }
    }
    // Track 1's audio starts at 00:02:00, the last track has its index 01, all fits the disc.
    if (tracks.empty() || !hasStart.back() || tracks.front().startLba != 0 || leadOut > m_state.capacityLba) {
        bad();
        return;
    }
    m_cueSent = true;
    m_cueTracks = tracks;
    m_cueLeadOut = leadOut;
    // The burn starts with track 1's two-second pause, so the host has to send those 150 frames as
    // well.
    m_nextWritable = -150;
    m_wroteAny = false;
}

// Takes raw frames in strict order. Each check that refuses the command comes before
// m_nextWritable moves, so after an error the drive still expects the same address.
void CSimulatedDrive::Write10(Answer& a, const std::uint8_t* cdb, const std::uint8_t* data, std::size_t length)
{
    if (!NeedDisc(a))
        return;
    if (m_state.status == SimDiscStatus::Complete) {
        Fail(a, ILLEGAL_REQUEST, ASC_INCOMPATIBLE_MEDIUM, ASCQ_CANNOT_WRITE_MEDIUM);
        return;
    }
    // The page is checked again because a MODE SELECT may have changed the write type since the
    // cue sheet came.
    if (!m_cueSent || (m_page05[2] & 0x0F) != 2) {
        Fail(a, ILLEGAL_REQUEST, ASC_COMMAND_SEQUENCE_ERROR, 0);
        return;
    }
    const int lba = ScsiBe32(cdb + 2);
    const int frames = ScsiBe16(cdb + 7);
    if (length != static_cast<std::size_t>(frames) * CD_FRAME_BYTES) {
        Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return;
    }
    // Nothing is taken from a refused write; the host has to repeat the same one until the count
    // runs out.
    if (TakeFault(m_writeBusyLeft)) {
        Fail(a, NOT_READY, ASC_NOT_READY, ASCQ_LONG_WRITE_IN_PROGRESS);
        return;
    }
    if (lba != m_nextWritable) {
        Fail(a, ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, ASCQ_INVALID_ADDRESS_FOR_WRITE);
        return;
    }
    // The last write may end exactly at the lead-out, which is what SynchronizeCache waits for.
    if (lba + frames > m_cueLeadOut) {
        Fail(a, ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, 0);
        return;
    }
    // This fault is not used up, so a retry over the same address fails again. If it hits the
    // first write, the disc is still blank.
    const int fail = m_state.faults.failWriteLba;
    if (fail >= lba && fail < lba + frames) {
        Fail(a, MEDIUM_ERROR, ASC_WRITE_ERROR, 0);
        return;
    }
    if (!m_wroteAny) {
        // From the first write on the disc is no longer blank, whatever happens next.
        m_wroteAny = true;
        m_image.close();
        if (m_writeFd >= 0)
            ::close(m_writeFd);
        // Truncating removes the sectors of an earlier disc, so they cannot show through where the
        // new burn stops early.
        m_writeFd = ::open(SimDiscImagePath(m_folder).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        m_state.status = SimDiscStatus::Incomplete;
        // The full announced layout is saved at the start of the burn, so a burn cut short leaves
        // an Incomplete disc with all its tracks and lead-out listed.
        m_state.tracks = m_cueTracks;
        m_state.leadOutLba = m_cueLeadOut;
        Save();
    }
    // The first track's pause (negative addresses) is not part of the image.
    const int skip = std::max(0, -lba);
    // With 27 frames from -150, skip is 150 and nothing is stored. With 27 frames from -15, skip
    // is 15, and the remaining 12 frames go to offset 0.
    if (frames > skip && m_writeFd >= 0) {
        const std::size_t bytes = static_cast<std::size_t>(frames - skip) * CD_FRAME_BYTES;
        const off_t at = static_cast<off_t>(lba + skip) * CD_FRAME_BYTES;
        // A short write counts as a medium error too, since part of the sectors would be absent.
        if (::pwrite(m_writeFd, data + static_cast<std::size_t>(skip) * CD_FRAME_BYTES, bytes, at) !=
            static_cast<ssize_t>(bytes)) {
            Fail(a, MEDIUM_ERROR, ASC_WRITE_ERROR, 0);
            return;
        }
    }
    m_nextWritable = lba + frames;
}

// Ends the burn. Without a cue sheet and at least one write it succeeds and changes nothing. If
// frames are still outstanding, the disc stays Incomplete.
void CSimulatedDrive::SynchronizeCache(Answer& a)
{
    if (!NeedDisc(a))
        return;
    if (m_cueSent && m_wroteAny) {
        // The drive writes the lead-out once every announced frame has come.
        if (m_nextWritable == m_cueLeadOut) {
            m_state.status = SimDiscStatus::Complete;
            Save();
            // A further SYNCHRONIZE CACHE then has no effect and does not start the busy count
            // again, and another burn needs a new cue sheet.
            m_cueSent = false;
        }
        if (m_writeFd >= 0) {
            ::close(m_writeFd);
            m_writeFd = -1;
        }
        m_image.open(SimDiscImagePath(m_folder), std::ios::binary);
        // From here on the polls in Busy and ReadBufferCapacity report the delays the test asked
        // for, as if the drive were still writing.
        m_busyLeft = m_state.faults.busyPolls;
        m_drainLeft = m_state.faults.drainPolls;
    }
}

// Reports the buffer size and its free part. While drain polls are left, half of it counts as
// occupied, so a host waiting for an empty buffer sees both values become equal only afterwards.
void CSimulatedDrive::ReadBufferCapacity(Answer& a, const std::uint8_t* cdb)
{
    if (!NeedDisc(a))
        return;
    std::vector<std::uint8_t> v(12, 0);
    PutBe16(v, 0, 10);
    PutBe32(v, 4, kBufferBytes);
    int available = kBufferBytes;
    if (TakeFault(m_drainLeft))
        available = kBufferBytes / 2;
    PutBe32(v, 8, available);
    v.resize(std::min<std::size_t>(v.size(), static_cast<std::size_t>(ScsiBe16(cdb + 7))));
    a.in = std::move(v);
}

// Erases a rewritable disc; types 0 and 1 have the same effect here. Capacity, write parameters
// and fault settings stay.
void CSimulatedDrive::Blank(Answer& a, const std::uint8_t* cdb)
{
    if (!NeedDisc(a))
        return;
    const int type = cdb[1] & 0x07;
    if (type > 1) {
        Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return;
    }
    if (!m_state.rewritable) {
        Fail(a, ILLEGAL_REQUEST, ASC_INCOMPATIBLE_MEDIUM, ASCQ_CANNOT_WRITE_MEDIUM);
        return;
    }
    m_state.status = SimDiscStatus::Blank;
    m_state.tracks.clear();
    m_state.leadOutLba = 0;
    m_state.volumeLabel.clear();
    m_image.close();
    ::truncate(SimDiscImagePath(m_folder).c_str(), 0);
    // A cue sheet sent before the erase is void, so the next burn has to send one again.
    m_cueSent = false;
    Save();
}
