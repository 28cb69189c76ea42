// CScsiIO: the command layer for CD writers. It opens one drive through the SCSI
// transport (platform/scsi), sends MMC command blocks, writes an audio disc in one
// disc-at-once pass, and writes every step to the burn log CDBurn.log in the per-user
// data folder (emptied by the first line a process logs).
//
// Waiting on a busy drive is bounded: WRITE(10) retries a drive that reports a long
// write in progress for at most kMaxNotReadyWaits waits (2 minutes), and each of
// EndDao's two waits (drive busy, buffer not yet empty) gives up after kMaxEndDaoWaits
// waits (10 minutes); giving up is logged and fails the operation.
#pragma once
#include "platform/scsi/ScsiTransport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CScsiIO {
public:
    static constexpr int kFrameBytes = 2352;
    static constexpr int kBufferFrames = 50;
    static constexpr int kBufferBytes = kFrameBytes * kBufferFrames;  // 117,600
    static constexpr int kPauseFrames = 150;
    static constexpr int kMaxNotReadyWaits = 120;
    static constexpr int kMaxEndDaoWaits = 600;

    CScsiIO();
    virtual ~CScsiIO();
    CScsiIO(const CScsiIO&) = delete;
    CScsiIO& operator=(const CScsiIO&) = delete;

    // Device access.
    bool OpenDevice(const char* path);
    // Talks to the drive through this transport from now on (tests and fuzzing).
    void AttachTransport(std::unique_ptr<IScsiTransport> transport) { m_device = std::move(transport); }
    void CloseDevice();
    // Data goes to the drive when dataOut and dataOutLength are both non-zero, otherwise
    // it comes from the drive into dataIn. checkStatus: a status other than GOOD is
    // logged with its sense and fails; without it the caller reads m_lastResult.
    bool ExecuteCommand(const std::uint8_t* cdb, int cdbLength, void* dataOut, int dataOutLength, void* dataIn,
                        int dataInLength, int timeoutSeconds, bool checkStatus);
    bool Inquiry();

    // The burn log and small conversions.
    static void BurnLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static std::string BurnLogPath();
    static int ReadBE16(const std::uint8_t* bytes);
    static int ReadBE32(const std::uint8_t* bytes);
    static void LogHexBytes(const char* label, const std::uint8_t* bytes, int count);
    static int MsfToLba(int m, int s, int f);
    static void LbaToMsf(int lba, int& m, int& s, int& f);
    static void TrimTrailingSpaces(char* text);
    static const char* SenseKeyName(int code);
    static void LogSense(const ScsiCommandResult& result);

    // Multimedia commands.
    bool TestUnitReady();
    bool ReadDiscInfo();
    bool BlankDisc();
    bool OpenCloseMedium(bool eject);
    bool SynchronizeCache();
    bool ReadBufferCapacity(int& total, int& available);
    bool ModeSense10(int page, std::vector<std::uint8_t>& buffer, bool setForDao, bool defaults);
    bool ModeSelect10(std::vector<std::uint8_t>& buffer);
    static bool BuildCueSheet(const std::int32_t* trackFrames, int trackCount, std::vector<std::uint8_t>& sheet);
    bool SendCueSheet(const std::vector<std::uint8_t>& sheet);
    // 0 ready, 1 busy with a long write, 2 anything else.
    int GetReadyState();
    // Operations nothing in the program calls.
    bool SendOpcInfo();
    bool ReadTocPmaAtip(int format, int number);
    bool Write12(int lba, int frames, const void* data, int bytes, bool streaming);
    bool SetCdSpeed();
    bool ReadCapacity();
    bool CloseSession();
    bool CloseTrack(int track);

    // Disc-at-once writing.
    bool InitDao(const std::int32_t* trackFrames, int trackCount);
    bool WritePause() { return WriteSilence(kPauseFrames); }
    bool WriteData(const void* data, int bytes);
    bool FlushWriteBuffer();
    int GetCurrentLba() const;
    bool WriteSilence(int frames);
    bool WriteFrames(int frames, const void* data);
    bool Write10(int lba, int frames, const void* data, int bytes);
    bool EndDao();

    // Inquiry.
    char m_szVendor[9] = {};
    char m_szProduct[17] = {};
    char m_szRevision[5] = {};
    int m_nMaxTransfer = 0;
    // Disc state from READ DISC INFORMATION.
    int m_nLeadInStartLba = 0;
    std::vector<std::uint8_t> m_opcTable;
    int m_bLastSessionEmpty = 0;
    int m_nLeadOutMinute = 0;
    // Writing.
    std::vector<std::uint8_t> m_writeBuffer;
    int m_nBufferedBytes = 0;
    int m_nNextLba = 0;
    int m_nFailedLba = 0;  // address of the last WRITE that failed
    // What the drive answered to the last command.
    ScsiCommandResult m_lastResult;
    // One step of the waits on a busy drive; tests shorten it.
    int m_nWaitMs = 1000;

private:
    void Wait() const;
    std::unique_ptr<IScsiTransport> m_device;
};
