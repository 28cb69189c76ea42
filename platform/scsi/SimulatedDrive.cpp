#include "platform/scsi/SimulatedDrive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Sense keys and additional sense codes the drive answers with.
constexpr int NOT_READY = 0x2;
constexpr int MEDIUM_ERROR = 0x3;
constexpr int ILLEGAL_REQUEST = 0x5;
constexpr int ASC_INVALID_OPCODE = 0x20;
constexpr int ASC_LBA_OUT_OF_RANGE = 0x21;
constexpr int ASC_INVALID_FIELD_IN_CDB = 0x24;
constexpr int ASC_INCOMPATIBLE_MEDIUM = 0x30;
constexpr int ASC_MEDIUM_NOT_PRESENT = 0x3A;
constexpr int ASC_ILLEGAL_MODE_FOR_TRACK = 0x64;

constexpr int kLeadInStartLba = -11634;  // 97:26:66, a typical CD-R lead-in
constexpr int kDataUserOffset = 16;
constexpr int kDataUserBytes = 2048;

int Be16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }
int Be24(const std::uint8_t* p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }
int Be32(const std::uint8_t* p)
{
    return static_cast<int>((static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
}
void PutBe16(std::vector<std::uint8_t>& v, std::size_t at, int x)
{
    v[at] = static_cast<std::uint8_t>(x >> 8);
    v[at + 1] = static_cast<std::uint8_t>(x);
}
void PutBe32(std::vector<std::uint8_t>& v, std::size_t at, int x)
{
    for (int i = 0; i < 4; ++i) {
        v[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(x) >> (24 - 8 * i));
    }
}
// Absolute M, S, F of an LBA (LBA 0 = 00:02:00; lead-in addresses from minute 90 on).
void PutMsf(std::vector<std::uint8_t>& v, std::size_t at, int lba)
{
    const int n = lba < -150 ? lba + 450150 : lba + 150;
    v[at] = static_cast<std::uint8_t>(n / 4500);
    v[at + 1] = static_cast<std::uint8_t>((n / 75) % 60);
    v[at + 2] = static_cast<std::uint8_t>(n % 75);
}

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

}  // namespace

struct CSimulatedDrive::Answer {
    std::vector<std::uint8_t> in;  // bytes for the host
    bool failed = false;
    std::uint8_t sense[18] = {};
};

bool CSimulatedDrive::Open(const std::string& driveFolder, int& error)
{
    if (!LoadSimDriveState(driveFolder, m_state)) {
        error = ENOENT;
        return false;
    }
    m_folder = driveFolder;
    m_image.open(SimDiscImagePath(driveFolder), std::ios::binary);
    return true;
}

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

bool CSimulatedDrive::NeedDisc(Answer& a)
{
    if (!m_state.present || m_trayOpen) {
        Fail(a, NOT_READY, ASC_MEDIUM_NOT_PRESENT, 0);
        return false;
    }
    return true;
}

bool CSimulatedDrive::Execute(const std::uint8_t* cdb, int cdbLength, void* data, std::size_t dataLength,
                              ScsiDataDir dir, int /*timeoutSeconds*/, ScsiCommandResult& result)
{
    result = ScsiCommandResult{};
    if (cdb == nullptr || cdbLength < CdbLengthOf(cdb[0]) || cdbLength > 16 ||
        (dataLength > 0 && data == nullptr)) {
        result.error = EINVAL;
        return false;
    }
    Answer a;
    switch (cdb[0]) {
    case 0x00: TestUnitReady(a); break;
    case 0x12: Inquiry(a, cdb); break;
    case 0x1B: StartStopUnit(a, cdb); break;
    case 0x28: Read10(a, cdb); break;
    case 0x43: ReadToc(a, cdb); break;
    case 0x51: ReadDiscInformation(a, cdb); break;
    case 0xBE: ReadCd(a, cdb); break;
    default: Fail(a, ILLEGAL_REQUEST, ASC_INVALID_OPCODE, 0); break;
    }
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

void CSimulatedDrive::TestUnitReady(Answer& a)
{
    NeedDisc(a);
}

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
    auto put = [&](std::size_t at, std::size_t width, const std::string& s) {
        for (std::size_t i = 0; i < width; ++i) {
            v[at + i] = static_cast<std::uint8_t>(i < s.size() ? s[i] : ' ');
        }
    };
    put(8, 8, m_state.vendor);
    put(16, 16, m_state.product);
    put(32, 4, m_state.revision);
    v.resize(std::min<std::size_t>(v.size(), static_cast<std::size_t>(Be16(cdb + 3))));
    a.in = std::move(v);
}

void CSimulatedDrive::StartStopUnit(Answer& /*a*/, const std::uint8_t* cdb)
{
    const int loej = (cdb[4] >> 1) & 1;
    const int start = cdb[4] & 1;
    if (loej) {
        m_trayOpen = start == 0;
    }
}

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

bool CSimulatedDrive::ReadSectors(int lba, int count, std::vector<std::uint8_t>& out)
{
    out.assign(static_cast<std::size_t>(count) * CD_FRAME_BYTES, 0);
    if (!m_image.is_open()) {
        return true;  // the image is all zeros
    }
    m_image.clear();
    m_image.seekg(static_cast<std::streamoff>(lba) * CD_FRAME_BYTES);
    m_image.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    m_image.clear();
    return true;
}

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
    const int alloc = Be16(cdb + 7);
    const int last = static_cast<int>(m_state.tracks.size());
    auto control = [](const SimTrack& t) { return static_cast<std::uint8_t>(0x10 | (t.data ? 0x04 : 0x00)); };
    std::vector<std::uint8_t> v(4, 0);
    auto descriptor = [&](std::uint8_t adrControl, int track, int lba) {
        const std::size_t at = v.size();
        v.resize(at + 8, 0);
        v[at + 1] = adrControl;
        v[at + 2] = static_cast<std::uint8_t>(track);
        if (msf) {
            PutMsf(v, at + 5, lba);
        } else {
            PutBe32(v, at + 4, lba);
        }
    };
    switch (format) {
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
    case 1:
        v[2] = 1;
        v[3] = 1;
        descriptor(control(m_state.tracks.front()), 1, m_state.tracks.front().startLba);
        break;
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
    PutBe16(v, 0, static_cast<int>(v.size()) - 2);
    v.resize(std::min<std::size_t>(v.size(), static_cast<std::size_t>(alloc)));
    a.in = std::move(v);
}

void CSimulatedDrive::ReadCd(Answer& a, const std::uint8_t* cdb)
{
    if (!NeedDisc(a)) {
        return;
    }
    const int expected = (cdb[1] >> 2) & 0x07;
    const int lba = Be32(cdb + 2);
    const int count = Be24(cdb + 6);
    const int select = cdb[9];
    // Only the main channel of whole sectors: no C2 pointers, no sub-channel.
    const bool whole = select == 0xF8 || select == 0x10 || select == 0;
    if (expected > 2 || !whole || cdb[10] != 0) {
        Fail(a, ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB, 0);
        return;
    }
    if (m_state.status == SimDiscStatus::Blank || lba < 0 || count < 0 || lba + count > m_state.leadOutLba) {
        Fail(a, ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, 0);
        return;
    }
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
    ReadSectors(lba, count, a.in);
}

void CSimulatedDrive::Read10(Answer& a, const std::uint8_t* cdb)
{
    if (!NeedDisc(a)) {
        return;
    }
    const int lba = Be32(cdb + 2);
    const int count = Be16(cdb + 7);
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

void CSimulatedDrive::ReadDiscInformation(Answer& a, const std::uint8_t* cdb)
{
    if (!NeedDisc(a)) {
        return;
    }
    const int alloc = Be16(cdb + 7);
    const bool blank = m_state.status == SimDiscStatus::Blank;
    const bool complete = m_state.status == SimDiscStatus::Complete;
    const int opcEntries = blank ? 1 : 0;
    std::vector<std::uint8_t> v(34 + 8 * opcEntries, 0);
    PutBe16(v, 0, static_cast<int>(v.size()) - 2);
    const int discStatus = blank ? 0 : complete ? 2 : 1;
    const int sessionState = blank ? 0 : complete ? 3 : 1;
    v[2] = static_cast<std::uint8_t>((m_state.rewritable ? 0x10 : 0) | (sessionState << 2) | discStatus);
    const int tracks = static_cast<int>(m_state.tracks.size());
    v[3] = 1;
    v[4] = 1;
    v[5] = 1;
    v[6] = static_cast<std::uint8_t>(complete ? tracks : tracks + 1);
    v[7] = 0x20;  // unrestricted use
    v[8] = 0x00;  // CD-DA or CD-ROM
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
