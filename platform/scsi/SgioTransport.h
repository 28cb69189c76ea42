// A real CD drive behind Linux's SG_IO pass-through (/dev/sr*).
#pragma once
#include "platform/scsi/ScsiTransport.h"

class CSgioTransport : public IScsiTransport {
public:
    ~CSgioTransport() override;
    // Read-write and non-blocking (a drive without a disc must still open); read-only
    // when the user may not write to the device, which still allows reading commands.
    bool Open(const std::string& devicePath, int& error);
    bool Execute(const std::uint8_t* cdb, int cdbLength, void* data, std::size_t dataLength, ScsiDataDir dir,
                 int timeoutSeconds, ScsiCommandResult& result) override;
    int MaxTransferBytes() const override { return m_maxTransfer; }

private:
    int m_fd = -1;
    int m_maxTransfer = 0;
};
