// The CD drives of this computer, each named by its device path ("/dev/sr0").
#pragma once
#include <string>
#include <vector>

// Real drives from /sys/class/block/sr*, in number order; with the simulator, its
// drives instead (and only those).
std::vector<std::string> ListCdDrives();

// What the drive tells about itself and its disc.
struct CdDriveInfo {
    std::string vendor;       // INQUIRY, trailing spaces removed
    std::string product;
    std::string volumeLabel;  // of an ISO 9660 data disc; empty otherwise
};
// False when the drive cannot be opened or does not answer INQUIRY.
bool QueryCdDrive(const std::string& devicePath, CdDriveInfo& info);
