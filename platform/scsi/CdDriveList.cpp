/*
 * Finds CD drives by their folder entries and asks a drive for its names and disc label with SCSI
 * commands. ListCdDrives gives device paths that QueryCdDrive opens through the transport. INQUIRY
 * decides whether the query succeeds, while the label is an extra that stays empty when one of its
 * steps fails.
 */
#include "platform/scsi/CdDriveList.h"

#include "platform/scsi/ScsiTransport.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// "sr" followed by digits; the number, or -1.
int DriveNumber(const std::string& name)
{
    // At most 8 characters leaves six digits, so stoi below cannot overflow an int.
    if (name.size() < 3 || name.compare(0, 2, "sr") != 0 || name.size() > 8) {
        return -1;
    }
    for (std::size_t i = 2; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return -1;
        }
    }
    return std::stoi(name.substr(2));
}

std::vector<std::string> DriveNamesIn(const std::string& folder)
{
    std::vector<std::pair<int, std::string>> found;
    // A folder that cannot be opened gives an empty list, not an error.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const int n = DriveNumber(e->d_name);
            if (n >= 0) {
                found.emplace_back(n, e->d_name);
            }
        }
        ::closedir(dir);
    }
    // Sorting on the number puts sr2 before sr10, which sorting by name would not.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto& f : found) {
        names.push_back("/dev/" + f.second);
    }
    return names;
}

std::string Trimmed(const std::uint8_t* p, std::size_t n)
{
    std::string s(reinterpret_cast<const char*>(p), n);
    s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}

bool Run(IScsiTransport& t, const std::uint8_t* cdb, int len, std::uint8_t* data, std::size_t bytes)
{
    ScsiCommandResult r;
    // A CHECK CONDITION counts as failure here, and its sense data is dropped.
    return t.Execute(cdb, len, data, bytes, ScsiDataDir::FromDevice, 10, r) && r.status == SCSI_STATUS_GOOD;
}

// The label of an ISO 9660 volume: the primary volume descriptor at sector 16 of the
// disc's first track, when that is a data track.
std::string VolumeLabel(IScsiTransport& t)
{
    std::uint8_t toc[12] = {};
    const std::uint8_t readToc[10] = {0x43, 0, 0, 0, 0, 0, 1, 0, sizeof toc, 0};
    // The first track's descriptor follows the 4-byte header; bit 0x04 of its second byte marks a
    // data track.
    if (!Run(t, readToc, sizeof readToc, toc, sizeof toc) || (toc[5] & 0x04) == 0) {
        return "";
    }
    std::uint8_t pvd[2048] = {};
    const std::uint8_t read10[10] = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
    // Type 1 together with "CD001" identifies a primary volume descriptor; other data in that
    // sector gives no label.
    if (!Run(t, read10, sizeof read10, pvd, sizeof pvd) || pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) {
        return "";
    }
    return Trimmed(pvd + 40, 32);
}

}  // namespace

std::vector<std::string> ListCdDrives()
{
    const std::string sim = SimulatorFolder();
    return DriveNamesIn(sim.empty() ? std::string("/sys/class/block") : sim);
}

bool QueryCdDrive(const std::string& devicePath, CdDriveInfo& info)
{
    info = CdDriveInfo{};
    int error = 0;
    auto t = OpenScsiTransport(devicePath, error);
    if (!t) {
        return false;
    }
    std::uint8_t inquiry[36] = {};
    const std::uint8_t cdb[6] = {0x12, 0, 0, 0, sizeof inquiry, 0};
    if (!Run(*t, cdb, sizeof cdb, inquiry, sizeof inquiry)) {
        return false;
    }
    info.vendor = Trimmed(inquiry + 8, 8);
    info.product = Trimmed(inquiry + 16, 16);
    const std::uint8_t ready[6] = {};
    // The all-zero block is TEST UNIT READY; without a ready disc the vendor and product are still
    // returned.
    if (Run(*t, ready, sizeof ready, nullptr, 0)) {
        info.volumeLabel = VolumeLabel(*t);
    }
    return true;
}
