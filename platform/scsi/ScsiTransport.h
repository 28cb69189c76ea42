// The path a SCSI command block takes to a CD drive. Above this interface nobody knows
// whether the drive is a real one behind SG_IO or the simulated drive the tests use.
//
// Simulated drives: when the environment variable TUNEMILL_CD_SIMULATOR names a folder,
// the program sees no real drive at all; each subfolder "srN" of that folder is a
// simulated drive with the device path "/dev/srN" (see SimulatedDisc.h for making one).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class ScsiDataDir { None, ToDevice, FromDevice };

// The big-endian fields of command blocks and of the drive's answers.
inline int ScsiBe16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }
inline int ScsiBe24(const std::uint8_t* p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }
inline int ScsiBe32(const std::uint8_t* p)
{
    return static_cast<int>((static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
}
inline void ScsiPutBe16(std::uint8_t* p, int v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void ScsiPutBe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

constexpr std::uint8_t SCSI_STATUS_GOOD = 0x00;
constexpr std::uint8_t SCSI_STATUS_CHECK_CONDITION = 0x02;
constexpr int SCSI_SENSE_BYTES = 32;

// What the drive answered to one command.
struct ScsiCommandResult {
    std::uint8_t status = SCSI_STATUS_GOOD;
    std::uint8_t sense[SCSI_SENSE_BYTES] = {};  // fixed-format sense on CHECK CONDITION
    int senseLength = 0;
    int residual = 0;  // bytes of the data buffer that were not transferred
    int error = 0;     // errno when the command never reached the drive
};

class IScsiTransport {
public:
    virtual ~IScsiTransport() = default;
    // Sends one command block with its data buffer (dataLength bytes in the direction
    // given). False when the command could not be delivered (result.error says why);
    // true when the drive answered, result.status and result.sense say how.
    virtual bool Execute(const std::uint8_t* cdb, int cdbLength, void* data, std::size_t dataLength,
                         ScsiDataDir dir, int timeoutSeconds, ScsiCommandResult& result) = 0;
    // Largest transfer the path takes in one command, in bytes; 0 when unknown.
    virtual int MaxTransferBytes() const = 0;
};

// The folder of simulated drives, or empty when the program talks to real drives only.
std::string SimulatorFolder();

// Opens the drive with the given device path ("/dev/sr0"). nullptr with errno in error
// when it cannot be opened.
std::unique_ptr<IScsiTransport> OpenScsiTransport(const std::string& devicePath, int& error);

// Sense key, ASC and ASCQ of a fixed or descriptor sense buffer (0s when there is none).
struct ScsiSense {
    int key = 0;
    int asc = 0;
    int ascq = 0;
};
ScsiSense DecodeSense(const ScsiCommandResult& result);
