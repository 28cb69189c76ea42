// The drive's answers to the multimedia commands: a transport hands each command the
// next bytes of the input as its data (the first byte of each answer picks the status
// and the amount transferred). Every parser of an answer must stay inside what came.
#include "audio/cd/ScsiIO.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class CFuzzTransport : public IScsiTransport {
public:
    CFuzzTransport(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Execute(const std::uint8_t*, int, void* data, std::size_t dataLength, ScsiDataDir dir, int,
                 ScsiCommandResult& result) override
    {
        result = ScsiCommandResult{};
        const std::uint8_t mode = Next();
        if ((mode & 0xC0) == 0xC0) {
            // CHECK CONDITION with the next bytes as fixed sense.
            result.status = SCSI_STATUS_CHECK_CONDITION;
            result.senseLength = static_cast<int>(Take(result.sense, SCSI_SENSE_BYTES));
            if (result.senseLength > 0)
                result.sense[0] = 0x70;
            return true;
        }
        if (dir == ScsiDataDir::FromDevice && data) {
            // Anything from nothing to the whole buffer; the rest is left as the caller had it.
            std::size_t want = (mode & 0x20) ? dataLength : std::min<std::size_t>(dataLength, mode & 0x1F);
            std::size_t got = Take(static_cast<std::uint8_t*>(data), want);
            result.residual = static_cast<int>(dataLength - got);
        }
        return true;
    }
    int MaxTransferBytes() const override { return 65536; }

private:
    std::uint8_t Next() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::size_t Take(std::uint8_t* out, std::size_t n)
    {
        n = std::min(n, m_size - m_at);
        if (n)
            std::memcpy(out, m_data + m_at, n);
        m_at += n;
        return n;
    }
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::QuietReports();
    static const bool once = [] {
        // The burn log goes to the data folder: a private one.
        setenv("XDG_CONFIG_HOME", fuzz::TempPath("config").c_str(), 1);
        return true;
    }();
    (void)once;
    CScsiIO io;
    io.m_nWaitMs = 0;
    io.AttachTransport(std::make_unique<CFuzzTransport>(data, size));
    io.Inquiry();
    io.TestUnitReady();
    io.GetReadyState();
    io.ReadDiscInfo();
    int total = 0, available = 0;
    io.ReadBufferCapacity(total, available);
    std::vector<std::uint8_t> page;
    if (io.ModeSense10(5, page, true, false))
        io.ModeSelect10(page);
    io.ReadTocPmaAtip(0, 0);
    io.ReadTocPmaAtip(2, 0);
    io.ReadCapacity();
    return 0;
}
