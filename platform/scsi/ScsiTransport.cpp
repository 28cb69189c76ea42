/*
 * Chooses between the simulated drives and a real SG_IO device, and turns raw sense bytes into
 * key, ASC and ASCQ. The environment variable is read again at each open; while it is set, a
 * failed open of a simulated drive does not fall back to real hardware.
 */
#include "platform/scsi/ScsiTransport.h"

#include "platform/scsi/SgioTransport.h"
#include "platform/scsi/SimulatedDisc.h"
#include "platform/scsi/SimulatedDrive.h"

#include <cerrno>
#include <cstdlib>

namespace {
constexpr const char* kSimulatorVariable = "TUNEMILL_CD_SIMULATOR";
constexpr const char* kDevicePrefix = "/dev/";
}  // namespace

std::string SimulatorFolder()
{
    const char* folder = std::getenv(kSimulatorVariable);
    return folder ? std::string(folder) : std::string();
}

std::unique_ptr<IScsiTransport> OpenScsiTransport(const std::string& devicePath, int& error)
{
    error = 0;
    const std::string sim = SimulatorFolder();
    if (!sim.empty()) {
        // Only "/dev/NAME" with a plain NAME maps to a drive folder of the simulator.
        const std::string prefix = kDevicePrefix;
        const std::string name = devicePath.compare(0, prefix.size(), prefix) == 0 ? devicePath.substr(prefix.size()) : "";
        // "/dev/sr0" passes as "sr0", while "/dev/../x" ends in ENOENT because of its leading dot
        // and its slash.
        if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
            error = ENOENT;
            return nullptr;
        }
        auto drive = std::make_unique<CSimulatedDrive>();
        if (!drive->Open(SimDriveFolder(sim, name), error)) {
            return nullptr;
        }
        return drive;
    }
    auto device = std::make_unique<CSgioTransport>();
    if (!device->Open(devicePath, error)) {
        return nullptr;
    }
    return device;
}

ScsiSense DecodeSense(const ScsiCommandResult& result)
{
    ScsiSense s;
    if (result.senseLength < 4) {
        return s;
    }
    // The top bit is a flag apart from the response code, so 0xF0 is read as 0x70.
    const int code = result.sense[0] & 0x7F;
    if (code == 0x70 || code == 0x71) {
        s.key = result.sense[2] & 0x0F;
        // Shorter fixed-format sense still gives its key, with ASC and ASCQ left 0.
        if (result.senseLength >= 14) {
            s.asc = result.sense[12];
            s.ascq = result.sense[13];
        }
    } else if (code == 0x72 || code == 0x73) {
        s.key = result.sense[1] & 0x0F;
        s.asc = result.sense[2];
        s.ascq = result.sense[3];
    }
    return s;
}
