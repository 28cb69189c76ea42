/*
 * Turns drive operations into command blocks that go through ExecuteCommand, which leaves the
 * answer in m_lastResult for callers that judge a busy drive themselves. A burn runs InitDao, then
 * for each track a pause and its data through WriteData and FlushWriteBuffer, then EndDao. The
 * write functions share m_nNextLba and the partly filled m_writeBuffer, so the order of calls
 * decides where samples land on the disc. What is written must match the cue sheet sent by
 * InitDao, because the drive lays out the tracks from that sheet.
 */
#include "audio/cd/ScsiIO.h"

#include "platform/core/Folders.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr int kTimeoutSeconds = 180;
// Blanking is sent with the immediate bit clear, so the drive answers only when the erase is done
// and needs a longer limit.
constexpr int kBlankTimeoutSeconds = 600;
// Covers the 36 standard bytes, whose last field, the revision, ends at offset 35.
constexpr int kInquiryBytes = 44;
constexpr int kSenseNotReady = 0x2;
constexpr int kAscNotReady = 0x04;
constexpr int kAscqOperationInProgress = 0x07;
constexpr int kAscqLongWriteInProgress = 0x08;

// Held while g_logPath is compared and the file is written, so one path is emptied once and lines
// from two threads do not mix.
std::mutex g_logMutex;
std::string g_logPath;  // the log this process has emptied

// Writes of silence come from here: 50 frames of zeros, never written to.
const std::uint8_t kSilence[CScsiIO::kBufferBytes] = {};

// Decides whether waiting can help. Sense 2/04/07 and 2/04/08 count as busy; an empty tray, 2/3A,
// does not, so the wait loops stop at once on it.
bool IsBusy(const ScsiCommandResult& r)
{
    const ScsiSense s = DecodeSense(r);
    return s.key == kSenseNotReady && s.asc == kAscNotReady &&
           (s.ascq == kAscqLongWriteInProgress || s.ascq == kAscqOperationInProgress);
}

}  // namespace

// The buffer gets its full size here and is not resized later; m_nBufferedBytes alone tells how
// much of it is in use.
CScsiIO::CScsiIO() : m_writeBuffer(kBufferBytes, 0) {}

CScsiIO::~CScsiIO() = default;

// One step of a bounded wait. The loops count steps, not time, so a zero or negative m_nWaitMs
// keeps their limits but makes them run without sleeping.
void CScsiIO::Wait() const
{
    if (m_nWaitMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_nWaitMs));
}

// ---- the log ----

std::string CScsiIO::BurnLogPath()
{
    std::string folder;
    // The name is appended directly, so the folder has to end in a separator. An empty result
    // means there is no data folder, and BurnLog then drops the line.
    return GetDataFolder(folder) ? folder + "CDBurn.log" : std::string();
}

void CScsiIO::BurnLog(const char* format, ...)
{
    // vsnprintf cuts a longer text to 511 characters and still terminates it, so a long line loses
    // its tail, including its newline.
    char text[512] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);

    std::lock_guard lock(g_logMutex);
    // The first line this process logs into a data folder empties the log left there.
    const std::string path = BurnLogPath();
    if (path.empty())
        return;
    // Also true when the data folder changes while the process runs; the log in the new folder is
    // then emptied once too.
    if (path != g_logPath) {
        if (FILE* f = std::fopen(path.c_str(), "wb"))
            std::fclose(f);
        g_logPath = path;
    }
    // Opening and closing around each line hands it to the system before the call returns, so the
    // log keeps what was written if the process dies later.
    if (FILE* f = std::fopen(g_logPath.c_str(), "ab")) {
        std::fputs(text, f);
        std::fclose(f);
    }
}

int CScsiIO::ReadBE16(const std::uint8_t* bytes) { return ScsiBe16(bytes); }

int CScsiIO::ReadBE32(const std::uint8_t* bytes) { return ScsiBe32(bytes); }

void CScsiIO::LogHexBytes(const char* label, const std::uint8_t* bytes, int count)
{
    std::string line = label;
    char hex[8];
    for (int i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
        line += hex;
    }
    // One line of the log holds at most 511 characters; longer runs are cut as any line is.
    BurnLog("%s\n", line.c_str());
}

// Minutes 90 to 99 stand for the lead-in area, which lies before address 0. 00:02:00 is 150 - 150
// = 0, while 97:30:00 is 438,750 - 450,150 = -11,400.
int CScsiIO::MsfToLba(int m, int s, int f)
{
    const int n = m * 4500 + s * 75 + f;
    return m < 90 ? n - 150 : n - 450150;
}

void CScsiIO::LbaToMsf(int lba, int& m, int& s, int& f)
{
    // Reverses MsfToLba: addresses below -150 belong to the lead-in range. -150 gives 00:00:00,
    // and -11,400 gives 438,750, which is 97:30:00.
    const int n = lba < -150 ? lba + 450150 : lba + 150;
    m = n / 4500;
    s = (n % 4500) / 75;
    f = n - m * 4500 - s * 75;
}

void CScsiIO::TrimTrailingSpaces(char* text)
{
    std::size_t n = std::strlen(text);
    // Stops at the last character that is not a space; a text of spaces only becomes empty, and
    // inner spaces stay.
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
}

const char* CScsiIO::SenseKeyName(int code)
{
    switch (code) {
    case 0x0: return "NO SENSE";
    case 0x1: return "RECOVERED ERROR";
    case 0x2: return "NOT READY";
    case 0x3: return "MEDIUM ERROR";
    case 0x4: return "HARDWARE ERROR";
    case 0x5: return "ILLEGAL REQUEST";
    case 0x6: return "UNIT ATTENTION";
    case 0x8: return "BLANK CHECK";
    case 0x9: return "VENDOR SPECIFIC";
    case 0xB: return "ABORTED COMMAND";
    case 0xD: return "VOLUME OVERFLOW";
    case 0xE: return "MISCOMPARE";
    default: return "Not found Code.";
    }
}

void CScsiIO::LogSense(const ScsiCommandResult& result)
{
    const std::uint8_t* b = result.sense;
    // The low seven bits select the layout: fixed sense keeps key, ASC and ASCQ in bytes 2, 12 and
    // 13, descriptor sense in bytes 1, 2 and 3. Bit 7 is a separate flag, so 0xF0 is read as 0x70.
    switch (b[0] & 0x7F) {
    case 0x70:
        BurnLog("Fixed Current Error, Sense Key/ASC/ASCQ %x/%x/%x\n", b[2] & 0x0F, b[12], b[13]);
        break;
    case 0x71:
        BurnLog("Fixed Deferred Error, Sense Key/ASC/ASCQ %x/%x/%x\n", b[2] & 0x0F, b[12], b[13]);
        break;
    case 0x72:
        BurnLog("Descriptor Current Error, Sense Key/ASC/ASCQ %x/%x/%x\n", b[1] & 0x0F, b[2], b[3]);
        break;
    case 0x73:
        BurnLog("Descriptor Deferred Error, Sense Key/ASC/ASCQ %x/%x/%x\n", b[1] & 0x0F, b[2], b[3]);
        break;
    default:
        BurnLog("Response Code = %x, not explained\n", b[0]);
        break;
    }
}

// ---- device access ----

bool CScsiIO::OpenDevice(const char* path)
{
    // The old drive is released before the new one is opened, so a failed open leaves no drive
    // attached.
    CloseDevice();
    int error = 0;
    m_device = OpenScsiTransport(path ? path : "", error);
    if (!m_device) {
        BurnLog("%s - LastError = %d\n", "Create File Return Invalid Handle.", error);
        return false;
    }
    m_nMaxTransfer = m_device->MaxTransferBytes();
    if (m_nMaxTransfer == 0)
        BurnLog("Get Capabilities Failed. LastError = %d\n", 0);
    // The result is not checked: a drive that refuses INQUIRY still counts as open, and its name
    // fields keep their former content.
    Inquiry();
    return true;
}

void CScsiIO::CloseDevice() { m_device.reset(); }

// Every command goes through here. False means the command was not sent, or, with checkStatus,
// that the drive refused it. Without checkStatus, true only means that the drive answered, so the
// caller must still look at m_lastResult.status.
bool CScsiIO::ExecuteCommand(const std::uint8_t* cdb, int cdbLength, void* dataOut, int dataOutLength,
                             void* dataIn, int dataInLength, int timeoutSeconds, bool checkStatus)
{
    // Cleared first so that no status or sense of the previous command can be taken for this
    // one's.
    m_lastResult = ScsiCommandResult{};
    const bool out = dataOut != nullptr && dataOutLength != 0;
    void* data = out ? dataOut : dataIn;
    const int length = out ? dataOutLength : dataInLength;
    bool sent = false;
    if (m_device && length >= 0) {
        // A command without a buffer or with zero length has no data phase, as TEST UNIT READY;
        // the direction must say so, not just the length.
        const ScsiDataDir dir = out ? ScsiDataDir::ToDevice : (data && length > 0 ? ScsiDataDir::FromDevice : ScsiDataDir::None);
        sent = m_device->Execute(cdb, cdbLength, data, static_cast<std::size_t>(data ? length : 0), dir, timeoutSeconds,
                                 m_lastResult);
    } else {
        // A negative length ends here as well, before it could be converted to a huge unsigned
        // size.
        m_lastResult.error = 9;  // EBADF: no drive is open
    }
    if (!sent) {
        BurnLog("SG_IO failed (Command %x)%s - LastError:%d\n", cdb[0], "ioctl return false.", m_lastResult.error);
        return false;
    }
    if (checkStatus && m_lastResult.status != SCSI_STATUS_GOOD) {
        BurnLog("ScsiStatus = %d\n", m_lastResult.status);
        LogSense(m_lastResult);
        return false;
    }
    return true;
}

bool CScsiIO::Inquiry()
{
    // Byte 4 is the allocation length and equals the size of the answer buffer, so the drive
    // cannot send more than fits.
    const std::uint8_t cdb[6] = {0x12, 0, 0, 0, kInquiryBytes, 0};
    std::uint8_t answer[kInquiryBytes] = {};
    if (!ExecuteCommand(cdb, sizeof cdb, nullptr, 0, answer, sizeof answer, kTimeoutSeconds, true)) {
        BurnLog("%s\n", "Inquiry command failed.");
        return false;
    }
    // The drive sends fixed-width fields padded with spaces and without a terminator: 8, 16 and 4
    // bytes at offsets 8, 16 and 32. Each member has one byte more for the terminator, which must
    // be set before trimming, since trimming measures the string.
    std::memcpy(m_szVendor, answer + 8, 8);
    m_szVendor[8] = '\0';
    std::memcpy(m_szProduct, answer + 16, 16);
    m_szProduct[16] = '\0';
    std::memcpy(m_szRevision, answer + 32, 4);
    m_szRevision[4] = '\0';
    TrimTrailingSpaces(m_szVendor);
    TrimTrailingSpaces(m_szProduct);
    TrimTrailingSpaces(m_szRevision);
    BurnLog("%s - %s - %s\n", m_szVendor, m_szProduct, m_szRevision);
    return true;
}

// ---- multimedia commands ----

bool CScsiIO::TestUnitReady()
{
    const std::uint8_t cdb[6] = {};
    return ExecuteCommand(cdb, sizeof cdb, nullptr, 0, nullptr, 0, kTimeoutSeconds, true);
}

bool CScsiIO::ReadDiscInfo()
{
    std::vector<std::uint8_t> info;
    // The first pass asks for 10 bytes just to learn the full length. The length field does not
    // count its own two bytes, so a value of 32 means 34 bytes, and the second pass asks for 34.
    int length = 10;
    for (;;) {
        info.assign(static_cast<std::size_t>(length), 0);
        std::uint8_t cdb[10] = {0x51};
        ScsiPutBe16(cdb + 7, length);
        if (!ExecuteCommand(cdb, sizeof cdb, nullptr, 0, info.data(), length, kTimeoutSeconds, true)) {
            BurnLog("Cannot retrieve disk information.\n");
            return false;
        }
        const int announced = ReadBE16(info.data()) + 2;
        if (length >= announced)
            break;
        length = announced;
    }
    // Fields past what the drive sent read as zeros; OPC entries only as far as they came.
    const int received = length - m_lastResult.residual;
    info.resize(std::max<std::size_t>(info.size(), 34), 0);
    // Taken after the resize, which may move the storage. At least 34 bytes exist now, so the
    // fixed fields up to b[33] can be read even from a short answer.
    const std::uint8_t* b = info.data();
    BurnLog("[READ DISC INFO] Data Length = 0x%x\n", ReadBE16(b));
    BurnLog("[READ DISC INFO] Erasable = %d\n", (b[2] >> 4) & 1);
    static const char* const discStatus[] = {"Disc Empty", "Appendable", "Complete", "Unknown"};
    BurnLog("[READ DISC INFO] Disc Status %s\n", discStatus[b[2] & 3]);
    static const char* const sessionState[] = {"Empty", "Incomplete", "Unknown", "Complete"};
    const int session = (b[2] >> 2) & 3;
    BurnLog("[READ DISC INFO] Last Session Status %s\n", sessionState[session]);
    // Other code gets the disc state from this member and the ones set below, so they hold old
    // values until a call succeeds.
    m_bLastSessionEmpty = session == 0 ? 1 : 0;
    BurnLog("[READ DISC INFO] Number of First Track on Disc = %d\n", b[3]);
    BurnLog("[READ DISC INFO] Number of Sessions = %d\n", b[4]);
    BurnLog("[READ DISC INFO] First Track Number in Last Session = %d\n", b[5]);
    BurnLog("[READ DISC INFO] Last Track Number in Last Session = %d\n", b[6]);
    BurnLog("[READ DISC INFO] Disc ID Valid = %d\n", (b[7] >> 7) & 1);
    BurnLog("[READ DISC INFO] Disc Bar Code Valid bit = %d\n", (b[7] >> 6) & 1);
    BurnLog("[READ DISC INFO] Unrestricted Use Disc = %d\n", (b[7] >> 5) & 1);
    BurnLog("[READ DISC INFO] Disc Type = 0x%x\n", b[8]);
    BurnLog("[READ DISC INFO] Disc Identification = 0x%x %x %x %x\n", b[12], b[13], b[14], b[15]);
    BurnLog("[READ DISC INFO] Last Session lead-in Start Time = Msf(%d %d %d)\n", b[17], b[18], b[19]);
    m_nLeadInStartLba = MsfToLba(b[17], b[18], b[19]);
    BurnLog("[READ DISC INFO] Last Possible Start Time for Start of lead-out = Msf(%d %d %d)\n", b[21], b[22], b[23]);
    m_nLeadOutMinute = b[21];
    int entries = b[33];
    BurnLog("[READ DISC INFO] Number of OPC Table Entries = %d\n", entries);
    // The drive's own count is limited to the whole entries received: 50 bytes leave (50 - 34) / 8
    // = 2 entries even if b[33] says 5. An answer shorter than the header gives a negative number,
    // which becomes 0.
    entries = std::max(0, std::min(entries, (received - 34) / 8));
    for (int i = 0; i < entries; ++i) {
        const std::uint8_t* e = b + 34 + 8 * i;
        BurnLog("[READ DISC INFO] OpcTable %d\n", i + 1);
        BurnLog("[READ DISC INFO] Speed = %d kb/sec\n", ReadBE16(e));
        LogHexBytes("[READ DISC INFO] Opc Values = ", e + 2, 6);
    }
    if (entries > 0)
        m_opcTable.assign(b + 34, b + 34 + 8 * entries);
    return true;
}

bool CScsiIO::BlankDisc()
{
    // Blanking type 1 is the minimal blank: it erases the disc's tables, not the whole program
    // area.
    const std::uint8_t cdb[12] = {0xA1, 0x01};
    if (!ExecuteCommand(cdb, sizeof cdb, nullptr, 0, nullptr, 0, kBlankTimeoutSeconds, true))
        return false;
    BurnLog("Blank Disc Succ !\n");
    return true;
}

bool CScsiIO::OpenCloseMedium(bool eject)
{
    // Bit 1 moves the tray and bit 0 is the start bit: 0x02 ejects, 0x03 loads the disc and spins
    // it up.
    const std::uint8_t cdb[6] = {0x1B, 0, 0, 0, static_cast<std::uint8_t>(eject ? 0x02 : 0x03), 0};
    if (!ExecuteCommand(cdb, sizeof cdb, nullptr, 0, nullptr, 0, kTimeoutSeconds, true)) {
        BurnLog("Cannot open/close medium.\n");
        return false;
    }
    return true;
}

// Zero address and block count mean the whole cache. The command returns once the drive has
// written out what it holds, or with an error.
bool CScsiIO::SynchronizeCache()
{
    const std::uint8_t cdb[10] = {0x35};
    if (!ExecuteCommand(cdb, sizeof cdb, nullptr, 0, nullptr, 0, kTimeoutSeconds, true))
        return false;
    BurnLog("Synchronize Cache succ \n");
    return true;
}

bool CScsiIO::ReadBufferCapacity(int& total, int& available)
{
    const std::uint8_t cdb[10] = {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0};
    std::uint8_t answer[12] = {};
    if (!ExecuteCommand(cdb, sizeof cdb, nullptr, 0, answer, sizeof answer, kTimeoutSeconds, true)) {
        BurnLog("Read buffer capacity failed.\n");
        return false;
    }
    // Bytes 4 to 7 hold the buffer size and bytes 8 to 11 the free part. Both outputs stay
    // untouched when the command fails.
    total = ReadBE32(answer + 4);
    available = ReadBE32(answer + 8);
    BurnLog("ReadBufferCapacity OK return Capacity = %d, Available = %d\n", total, available);
    return true;
}

// Reads a mode page with its header in two passes, as ReadDiscInfo does. With setForDao it edits
// the page in place, ready for ModeSelect10; without it the write parameters page is only logged.
// On failure the buffer is left empty.
bool CScsiIO::ModeSense10(int page, std::vector<std::uint8_t>& buffer, bool setForDao, bool defaults)
{
    int length = 10;
    for (;;) {
        buffer.assign(static_cast<std::size_t>(length), 0);
        // The top two bits of this byte choose the kind of values: 0 asks for the current ones,
        // 0x80 for the drive's defaults. Page 0x05 with defaults is sent as 0x85.
        std::uint8_t cdb[10] = {0x5A, 0, static_cast<std::uint8_t>(page | (defaults ? 0x80 : 0))};
        ScsiPutBe16(cdb + 7, length);
        if (!ExecuteCommand(cdb, sizeof cdb, nullptr, 0, buffer.data(), length, kTimeoutSeconds, true)) {
            buffer.clear();
            return false;
        }
        const int announced = ReadBE16(buffer.data()) + 2;
        if (announced <= length)
            break;
        length = announced;
    }
    // Block descriptors may sit between the 8-byte header and the page, so the page offset must
    // come from their length: none gives 8, one of 8 bytes gives 16. The buffer has at least 10
    // bytes here, so bytes 6 and 7 exist.
    const int descriptors = ReadBE16(buffer.data() + 6);
    const std::size_t at = 8 + static_cast<std::size_t>(descriptors);
    // The write parameters page is at least 52 bytes; a shorter answer is not one.
    const std::size_t need = setForDao ? 9 : 52;
    if (buffer.size() < at + need) {
        BurnLog("Mode Sense page too short, %d bytes.\n", static_cast<int>(buffer.size()));
        buffer.clear();
        return false;
    }
    std::uint8_t* p = buffer.data() + at;
    if (setForDao) {
        // This bit has a meaning only in answers from the drive and is reserved when the page is
        // sent back.
        p[0] &= 0x7F;                                       // PS
        // Only the reserved top bit survives: 0x31 becomes 0x42, whatever write type the drive had
        // before.
        p[2] = static_cast<std::uint8_t>((p[2] & 0x80) | 0x40 | 0x02);  // BUFE, no LS_V or test write, session-at-once
        p[3] &= 0x20;                                       // no multi-session, no copy, track mode 0 (keeps FP)
        p[4] &= 0xF0;                                       // data block type 0: raw 2,352 bytes
        p[5] = 0;                                           // link size
        p[7] &= 0xC0;                                       // host application code
        p[8] = 0;                                           // session format CD-DA
    } else {
        BurnLog("Mode Data Length = %d\n", ReadBE16(buffer.data()));
        BurnLog("Block Descriptor Length = %d\n", descriptors);
        BurnLog("PS bit = %d\n", p[0] >> 7);
        BurnLog("Page Length = %d\n", p[1]);
        BurnLog("BUFE = %d\n", (p[2] >> 6) & 1);
        BurnLog("LS_V = %d\n", (p[2] >> 5) & 1);
        BurnLog("Test Write = %d\n", (p[2] >> 4) & 1);
        BurnLog("Write Type = %d\n(00h Packet\t01h Track-at-once 02h Session-at-once 03h Raw 04h - 0Fh Reserved)\n",
                p[2] & 0x0F);
        BurnLog("Multi Session = %d\n(00b No B0 pointer. Next Session not allowed\n01b B0 pointer = FF:FF:FF. Next "
                "session not allowed\n10b Reserved\n11b Next session allowed. B0 pointer = next possible program "
                "area.)\n",
                p[3] >> 6);
        BurnLog("FP = %d\n(when set to one indicates that the packet type is fixed. Otherwise, the packet type is "
                "variable. This bit is ignored unless the write type is set to 0 (Packet).)\n",
                (p[3] >> 5) & 1);
        BurnLog("Copy = %d\n(copyright issue, set to 0)\n", (p[3] >> 4) & 1);
        BurnLog("Track Mode = %d\n(the Control nibble in all mode 1 Q sub-channel in the track.)\n", p[3] & 0x0F);
        BurnLog("Data Block Type = %d\n", p[4] & 0x0F);
        BurnLog("Link Size = %d\n", p[5]);
        BurnLog("Host Application Code = %d\n", p[7] & 0x3F);
        BurnLog("Session Format = %d\n(00h CD-DA or CD-ROM Disc\t10h CD-I Disc\t20h CD-ROM XA Disc\tAll Other "
                "Values  Reserved)\n",
                p[8]);
        BurnLog("Packet Size = %d\n", ReadBE32(p + 10));
        BurnLog("Audio Pause Length = %d\n", ReadBE16(p + 14));
        LogHexBytes("Media Catalog Number = ", p + 16, 16);
        LogHexBytes("International Standard Recording Code = ", p + 32, 16);
        LogHexBytes("Sub-header Bytes = ", p + 48, 4);
        // The page length leaves out its first two bytes, so 0x36 is a page of 56 bytes with four
        // more after the usual 52.
        if (p[1] == 0x36 && buffer.size() >= at + 56)
            LogHexBytes("Vendor Specific = ", p + 52, 4);
    }
    BurnLog("Mode Sense Succ ! \n");
    return true;
}

// Sends back the whole buffer from ModeSense10, header and descriptors included, and changes the
// caller's copy. The 0x10 in the command says that the data follows the standard page format.
bool CScsiIO::ModeSelect10(std::vector<std::uint8_t>& buffer)
{
    // The mode data length is reserved in a parameter list sent to the drive.
    if (buffer.size() >= 2)
        buffer[0] = buffer[1] = 0;
    std::uint8_t cdb[10] = {0x55, 0x10};
    ScsiPutBe16(cdb + 7, static_cast<int>(buffer.size()));
    if (!ExecuteCommand(cdb, sizeof cdb, buffer.data(), static_cast<int>(buffer.size()), nullptr, 0, kTimeoutSeconds,
                        true))
        return false;
    BurnLog("Mode Select Succ!\n");
    return true;
}

// Lays out the disc in 8-byte entries: lead-in, two per track (pause and music), lead-out. Times
// count from the start of the first pause. One track of 300 frames gives 4 entries: pause at
// 00:00:00, music at 00:02:00, lead-out at frame 450, 00:06:00.
bool CScsiIO::BuildCueSheet(const std::int32_t* trackFrames, int trackCount, std::vector<std::uint8_t>& sheet)
{
    sheet.assign(static_cast<std::size_t>(2 * trackCount + 2) * 8, 0);
    std::size_t at = 0;
    auto entry = [&](int tno, int index, int dataForm, int t) {
        std::uint8_t* e = sheet.data() + at;
        e[0] = 0x01;  // CTL 0, ADR 1
        e[1] = static_cast<std::uint8_t>(tno);
        e[2] = static_cast<std::uint8_t>(index);
        // Form 0x00 is audio that the program sends, 0x01 is audio that the drive makes itself, so
        // the lead-in and lead-out are not written by this class.
        e[3] = static_cast<std::uint8_t>(dataForm);
        e[5] = static_cast<std::uint8_t>(t / 4500);
        e[6] = static_cast<std::uint8_t>((t / 75) % 60);
        e[7] = static_cast<std::uint8_t>(t % 75);
        at += 8;
    };
    entry(0, 0, 0x01, 0);
    int t = 0;
    for (int i = 0; i < trackCount; ++i) {
        entry(i + 1, 0, 0x00, t);
        entry(i + 1, 1, 0x00, t + kPauseFrames);
        // Each track takes its pause plus its music, so exactly 150 + trackFrames[i] frames must
        // be written for it, or later tracks no longer start where the sheet says.
        t += kPauseFrames + trackFrames[i];
    }
    entry(0xAA, 1, 0x01, t);
    return true;
}

bool CScsiIO::SendCueSheet(const std::vector<std::uint8_t>& sheet)
{
    std::uint8_t cdb[10] = {0x5D};
    const int n = static_cast<int>(sheet.size());
    // The sheet size is a 24-bit field in bytes 6 to 8, unlike the 16-bit lengths elsewhere: 99
    // tracks make 200 entries, 1,600 bytes, sent as 00 06 40.
    cdb[6] = static_cast<std::uint8_t>(n >> 16);
    cdb[7] = static_cast<std::uint8_t>(n >> 8);
    cdb[8] = static_cast<std::uint8_t>(n);
    if (!ExecuteCommand(cdb, sizeof cdb, const_cast<std::uint8_t*>(sheet.data()), n, nullptr, 0, kTimeoutSeconds,
                        true))
        return false;
    BurnLog("Send Cue Sheet Succ!\n");
    return true;
}

// Asks twice, since a drive may accept TEST UNIT READY and still refuse READ DISC INFORMATION
// during a long write. Only when both succeed is the state 0.
int CScsiIO::GetReadyState()
{
    // A drive that answers TEST UNIT READY itself with "long write in progress" is busy,
    // not failed.
    if (!TestUnitReady())
        return IsBusy(m_lastResult) ? 1 : 2;
    // Four bytes are enough because only the status counts. The check is left to this method so
    // that a busy answer is not logged as an error at each poll.
    const std::uint8_t cdb[10] = {0x51, 0, 0, 0, 0, 0, 0, 0, 4, 0};
    std::uint8_t answer[4] = {};
    if (!ExecuteCommand(cdb, sizeof cdb, nullptr, 0, answer, sizeof answer, kTimeoutSeconds, false))
        return 2;
    if (m_lastResult.status == SCSI_STATUS_GOOD)
        return 0;
    return IsBusy(m_lastResult) ? 1 : 2;
}

// ---- commands nothing in the program calls ----

bool CScsiIO::SendOpcInfo()
{
    std::uint8_t cdb[10] = {0x54, 0x01};
    ScsiPutBe16(cdb + 7, static_cast<int>(m_opcTable.size()));
    if (!ExecuteCommand(cdb, sizeof cdb, m_opcTable.data(), static_cast<int>(m_opcTable.size()), nullptr, 0,
                        kTimeoutSeconds, true))
        return false;
    BurnLog("Send OPC Info Succ ! \n");
    return true;
}

// Fetches the table in two passes, starting with its 4-byte header. Formats 0 and 1 are logged;
// for other formats it returns false even though the command worked.
bool CScsiIO::ReadTocPmaAtip(int format, int number)
{
    std::vector<std::uint8_t> toc;
    int length = 4;
    for (;;) {
        toc.assign(static_cast<std::size_t>(length), 0);
        // Byte 1 stays 0, so the drive gives block addresses and not minutes, seconds and frames.
        std::uint8_t cdb[10] = {0x43, 0, static_cast<std::uint8_t>(format & 0x0F), 0, 0, 0,
                                static_cast<std::uint8_t>(number)};
        ScsiPutBe16(cdb + 7, length);
        if (!ExecuteCommand(cdb, sizeof cdb, nullptr, 0, toc.data(), length, kTimeoutSeconds, true))
            return false;
        const int announced = ReadBE16(toc.data()) + 2;
        if (announced <= length)
            break;
        length = announced;
    }
    if (format != 0 && format != 1)
        return false;
    BurnLog("[READ TOC/PMA/ATIP] Data Length = %d\n", ReadBE16(toc.data()));
    BurnLog(format == 0 ? "First Track Number = %d\n" : "First Complete Session Number = %d\n", toc[2]);
    BurnLog(format == 0 ? "Last Track Number = %d\n" : "Last Complete Session Number = %d\n", toc[3]);
    // Entries of 8 bytes follow the header; an incomplete one at the end is skipped.
    for (std::size_t at = 4; at + 8 <= toc.size(); at += 8) {
        const std::uint8_t* d = toc.data() + at;
        BurnLog("ADR = %x\t", d[1] >> 4);
        BurnLog("CONTROL = %x\t", d[1] & 0x0F);
        if (format == 0) {
            BurnLog("Track Number = %d\t", d[2]);
            BurnLog("Logical Block Address = %d\n", ReadBE32(d + 4));
        } else {
            BurnLog("First Track Number In Last Complete Session = %d\t", d[2]);
            BurnLog("Logical Block Address of First Track in Last Session = %d\n", ReadBE32(d + 4));
        }
    }
    return true;
}

bool CScsiIO::Write12(int lba, int frames, const void* data, int bytes, bool streaming)
{
    std::uint8_t cdb[12] = {0xAA};
    ScsiPutBe32(cdb + 2, static_cast<std::uint32_t>(lba));
    ScsiPutBe32(cdb + 6, static_cast<std::uint32_t>(frames));
    cdb[10] = streaming ? 0x80 : 0;
    if (!ExecuteCommand(cdb, sizeof cdb, const_cast<void*>(data), bytes, nullptr, 0, kTimeoutSeconds, true))
        return false;
    BurnLog("Write12 Succ!\n");
    return true;
}

bool CScsiIO::SetCdSpeed()
{
    // 0xFFFF in both the read and the write field asks for the highest speed the drive offers.
    const std::uint8_t cdb[12] = {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    if (!ExecuteCommand(cdb, sizeof cdb, nullptr, 0, nullptr, 0, kTimeoutSeconds, true))
        return false;
    BurnLog("Set Speed succ !\n");
    return true;
}

bool CScsiIO::ReadCapacity()
{
    const std::uint8_t cdb[10] = {0x25};
    std::uint8_t answer[8] = {};
    if (!ExecuteCommand(cdb, sizeof cdb, nullptr, 0, answer, sizeof answer, kTimeoutSeconds, true))
        return false;
    BurnLog("Read Capacity Succ !\n");
    BurnLog("Logical Block Address = %d\n", ReadBE32(answer));
    BurnLog("Block Len in Bytes = %d\n", ReadBE32(answer + 4));
    return true;
}

bool CScsiIO::CloseSession()
{
    const std::uint8_t cdb[10] = {0x5B, 0, 0x02};
    if (!ExecuteCommand(cdb, sizeof cdb, nullptr, 0, nullptr, 0, kTimeoutSeconds, true))
        return false;
    BurnLog("Close Session Succ \n");
    return true;
}

bool CScsiIO::CloseTrack(int track)
{
    std::uint8_t cdb[10] = {0x5B, 0, 0x01};
    ScsiPutBe16(cdb + 4, track);
    if (!ExecuteCommand(cdb, sizeof cdb, nullptr, 0, nullptr, 0, kTimeoutSeconds, true))
        return false;
    BurnLog("Close Track Succ \n");
    return true;
}

// ---- disc-at-once writing ----

bool CScsiIO::InitDao(const std::int32_t* trackFrames, int trackCount)
{
    // The disc-at-once pass begins with the first track's pause, so frame 0 of the cue sheet is
    // address -150 and the first track's music starts at address 0. Bytes left from an earlier
    // burn are dropped here.
    m_nNextLba = -kPauseFrames;
    m_nBufferedBytes = 0;
    std::vector<std::uint8_t> page;
    // The write mode must be set before the cue sheet is sent, because the drive accepts a sheet
    // only in session-at-once mode.
    if (!ModeSense10(0x05, page, true, false) || !ModeSelect10(page))
        return false;
    // Read back just for the log, to show what the drive accepted; a failure here does not stop
    // the burn.
    std::vector<std::uint8_t> current;
    ModeSense10(0x05, current, false, false);

    std::vector<std::uint8_t> sheet;
    BuildCueSheet(trackFrames, trackCount, sheet);
    std::string line;
    char hex[8];
    for (std::size_t i = 0; i < sheet.size(); ++i) {
        if (i % 8 == 0)
            line += "\n";
        std::snprintf(hex, sizeof hex, "%02x ", sheet[i]);
        line += hex;
    }
    // Logged in pieces: a sheet of 99 tracks is longer than one log line.
    for (std::size_t at = 0; at < line.size(); at += 480)
        BurnLog("%s", line.substr(at, 480).c_str());
    BurnLog("\n");
    return SendCueSheet(sheet);
}

// Collects data of any size and sends only full blocks of 50 frames. With 100,000 bytes held,
// 50,000 more fill the block with 17,600, send it and leave 32,400 for the next call or
// FlushWriteBuffer.
bool CScsiIO::WriteData(const void* data, int bytes)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (bytes > 0) {
        const int n = std::min(bytes, kBufferBytes - m_nBufferedBytes);
        std::memcpy(m_writeBuffer.data() + m_nBufferedBytes, p, static_cast<std::size_t>(n));
        m_nBufferedBytes += n;
        p += n;
        bytes -= n;
        if (m_nBufferedBytes == kBufferBytes) {
            // Reset before the write, so the buffer also counts as empty after a failure and the
            // space computed above never stays at 0.
            m_nBufferedBytes = 0;
            if (!WriteFrames(kBufferFrames, m_writeBuffer.data()))
                return false;
        }
    }
    return true;
}

// Must run at the end of a track, before silence or frames are written directly: those bypass the
// buffer and would take the addresses of the bytes still in it.
bool CScsiIO::FlushWriteBuffer()
{
    if (m_nBufferedBytes <= 0)
        return true;
    // Rounds up to whole frames: 5,000 bytes become 3 frames, 7,056 bytes, of which the last 2,056
    // are padding.
    const int frames = (m_nBufferedBytes + kFrameBytes - 1) / kFrameBytes;
    // A part-filled last frame is padded with silence; a full block overwrites every byte.
    std::memset(m_writeBuffer.data() + m_nBufferedBytes, 0,
                static_cast<std::size_t>(frames * kFrameBytes - m_nBufferedBytes));
    m_nBufferedBytes = 0;
    return WriteFrames(frames, m_writeBuffer.data());
}

// The address that follows once the buffer is flushed: with m_nNextLba at 1000 and 5,000 bytes
// held it is 1003.
int CScsiIO::GetCurrentLba() const
{
    return m_nNextLba + (m_nBufferedBytes + kFrameBytes - 1) / kFrameBytes;
}

bool CScsiIO::WriteSilence(int frames)
{
    while (frames > 0) {
        // kSilence holds one block, so longer runs go out in pieces; a pause of 150 frames takes
        // three writes.
        const int n = std::min(frames, kBufferFrames);
        if (!WriteFrames(n, kSilence))
            return false;
        frames -= n;
    }
    return true;
}

// Writes at m_nNextLba and moves it on, so successive calls leave no gap, which a disc-at-once
// pass does not allow. 120 frames go out as 50, 50 and 20.
bool CScsiIO::WriteFrames(int frames, const void* data)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (frames > kBufferFrames) {
        if (!Write10(m_nNextLba, kBufferFrames, p, kBufferBytes))
            return false;
        m_nNextLba += kBufferFrames;
        p += kBufferBytes;
        frames -= kBufferFrames;
    }
    const bool ok = Write10(m_nNextLba, frames, p, frames * kFrameBytes);
    m_nNextLba += frames;
    return ok;
}

// The command carries the frame count and the transport the byte count, so bytes must be frames *
// 2,352. A busy drive gets the same block at the same address again, up to 121 attempts; other
// failures end it at once.
bool CScsiIO::Write10(int lba, int frames, const void* data, int bytes)
{
    std::uint8_t cdb[10] = {0x2A};
    ScsiPutBe32(cdb + 2, static_cast<std::uint32_t>(lba));
    ScsiPutBe16(cdb + 7, frames);
    for (int waits = 0;; ++waits) {
        const bool sent =
            ExecuteCommand(cdb, sizeof cdb, const_cast<void*>(data), bytes, nullptr, 0, kTimeoutSeconds, false);
        if (sent && m_lastResult.status == SCSI_STATUS_GOOD) {
            BurnLog("Write Succ lba = %d, len = %d!\n", lba, frames);
            return true;
        }
        if (sent && IsBusy(m_lastResult)) {
            if (waits < kMaxNotReadyWaits) {
                BurnLog("Drive not ready, sleep 1000 ms.\n");
                Wait();
                continue;
            }
            BurnLog("Drive still not ready after %d waits, giving up.\n", waits);
        }
        // The address of the block, not of the exact frame: the fault may be in any of its frames.
        m_nFailedLba = lba;
        BurnLog("Write Fail lba = %d, len = %d!\n", lba, frames);
        // ExecuteCommand ran without the status check, so a refusal is logged here. A command that
        // could not be sent has already been logged there.
        if (sent && m_lastResult.status != SCSI_STATUS_GOOD) {
            BurnLog("ScsiStatus = %d\n", m_lastResult.status);
            LogSense(m_lastResult);
        }
        return false;
    }
}

// Finishes the disc. The caller must have flushed the write buffer, since this only empties the
// drive's cache. The result comes from the ready state, and a drive buffer that does not drain
// turns it into failure.
bool CScsiIO::EndDao()
{
    if (!SynchronizeCache())
        return false;
    int waits = 0;
    int state = GetReadyState();
    while (state == 1 && waits < kMaxEndDaoWaits) {
        BurnLog("EndDao, drive not ready yet, sleep 1000ms\n");
        Wait();
        ++waits;
        state = GetReadyState();
    }
    // State 2 is an error and fails without waiting, while state 1 here means that the waits ran
    // out.
    bool result = state == 0;
    if (state == 1)
        BurnLog("EndDao, drive still not ready after %d waits, giving up\n", waits);

    int total = 0, available = 0;
    if (!ReadBufferCapacity(total, available))
        return result;  // without the numbers there is nothing to wait for
    // The buffer is empty when the free part reaches the total. If the drive stops answering the
    // question, the loop ends and the ready state found before decides.
    for (waits = 0; available < total; ++waits) {
        if (waits >= kMaxEndDaoWaits) {
            BurnLog("EndDao, drive buffer not empty after %d waits, giving up\n", waits);
            return false;
        }
        Wait();
        if (!ReadBufferCapacity(total, available))
            break;
    }
    return result;
}
