/*
 * Carries SCSI command blocks to a real drive through the Linux SG_IO ioctl. Open must succeed
 * before Execute can deliver anything. Execute separates commands that were lost on the way, which
 * return false with an errno, from commands the drive answered, which return true with status and
 * sense.
 */
#include "platform/scsi/SgioTransport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
constexpr unsigned DRIVER_SENSE = 0x08;
// With DRIVER_SENSE taken out of these four bits, a driver status of 0x08 passes Execute's check,
// while 0x06 makes it fail with EIO.
constexpr unsigned DRIVER_STATUS_MASK = 0x0F;
}  // namespace

CSgioTransport::~CSgioTransport()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool CSgioTransport::Open(const std::string& devicePath, int& error)
{
    // O_NONBLOCK lets a CD drive open even when it holds no disc.
    m_fd = ::open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        m_fd = ::open(devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (m_fd < 0) {
        error = errno;
        return false;
    }
    int version = 0;
    // Doubles as a test that the node understands SG ioctls; one that does not is closed again and
    // refused.
    if (::ioctl(m_fd, SG_GET_VERSION_NUM, &version) < 0) {
        error = errno == 0 ? ENOTTY : errno;
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    int sectors = 0;
    if (::ioctl(m_fd, BLKSECTGET, &sectors) == 0 && sectors > 0) {
        // The limit comes in 512-byte sectors: 240 of them make 122880 bytes.
        m_maxTransfer = sectors * 512;
    }
    return true;
}

bool CSgioTransport::Execute(const std::uint8_t* cdb, int cdbLength, void* data, std::size_t dataLength,
                             ScsiDataDir dir, int timeoutSeconds, ScsiCommandResult& result)
{
    result = ScsiCommandResult{};
    if (m_fd < 0 || cdbLength <= 0 || cdbLength > 16) {
        result.error = EINVAL;
        return false;
    }
    std::uint8_t cdbCopy[16] = {};
    std::memcpy(cdbCopy, cdb, static_cast<std::size_t>(cdbLength));
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = static_cast<unsigned char>(cdbLength);
    io.cmdp = cdbCopy;
    io.mx_sb_len = SCSI_SENSE_BYTES;
    io.sbp = result.sense;
    // SG_IO counts in milliseconds, so 10 seconds become 10000.
    io.timeout = static_cast<unsigned>(timeoutSeconds) * 1000u;
    if (dir == ScsiDataDir::None || dataLength == 0 || data == nullptr) {
        io.dxfer_direction = SG_DXFER_NONE;
    } else {
        io.dxfer_direction = dir == ScsiDataDir::ToDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
        io.dxfer_len = static_cast<unsigned>(dataLength);
        io.dxferp = data;
    }
    if (::ioctl(m_fd, SG_IO, &io) < 0) {
        result.error = errno;
        return false;
    }
    result.senseLength = io.sb_len_wr;
    result.residual = io.resid;
    result.status = io.status;
    // The host adapter or driver lost the command (time-out, reset, detached drive).
    if (io.host_status != 0 || (io.driver_status & DRIVER_STATUS_MASK & ~DRIVER_SENSE) != 0) {
        result.error = EIO;
        return false;
    }
    // Sense that arrives with a good status is reported as CHECK CONDITION, so callers that test
    // just the status do not miss it.
    if (result.status == SCSI_STATUS_GOOD && result.senseLength > 0 && (io.driver_status & DRIVER_SENSE) != 0) {
        result.status = SCSI_STATUS_CHECK_CONDITION;
    }
    return true;
}
