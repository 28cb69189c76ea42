// An MMC CD writer that lives in the process, for tests: it keeps its disc in a folder
// (SimulatedDisc.h) and answers commands as strictly as a real drive, with CHECK
// CONDITION and the sense a drive would give for anything it would refuse.
#pragma once
#include "platform/scsi/ScsiTransport.h"
#include "platform/scsi/SimulatedDisc.h"

#include <cstdint>
#include <fstream>
#include <vector>

class CSimulatedDrive : public IScsiTransport {
public:
    ~CSimulatedDrive() override;
    // Opens the drive kept in driveFolder; false when the folder holds no drive.
    bool Open(const std::string& driveFolder, int& error);
    bool Execute(const std::uint8_t* cdb, int cdbLength, void* data, std::size_t dataLength, ScsiDataDir dir,
                 int timeoutSeconds, ScsiCommandResult& result) override;
    int MaxTransferBytes() const override { return 65536 * 2; }

private:
    struct Answer;
    void Fail(Answer& a, int key, int asc, int ascq);
    bool NeedDisc(Answer& a);
    void TestUnitReady(Answer& a);
    void Inquiry(Answer& a, const std::uint8_t* cdb);
    void ReadToc(Answer& a, const std::uint8_t* cdb);
    void ReadCd(Answer& a, const std::uint8_t* cdb);
    void Read10(Answer& a, const std::uint8_t* cdb);
    void ReadDiscInformation(Answer& a, const std::uint8_t* cdb);
    void StartStopUnit(Answer& a, const std::uint8_t* cdb);
    void ModeSense(Answer& a, const std::uint8_t* cdb);
    void ModeSelect(Answer& a, const std::uint8_t* cdb, const std::uint8_t* data, std::size_t length);
    void SendCueSheet(Answer& a, const std::uint8_t* cdb, const std::uint8_t* data, std::size_t length);
    void Write10(Answer& a, const std::uint8_t* cdb, const std::uint8_t* data, std::size_t length);
    void SynchronizeCache(Answer& a);
    void ReadBufferCapacity(Answer& a, const std::uint8_t* cdb);
    void Blank(Answer& a, const std::uint8_t* cdb);
    bool Busy(Answer& a);
    bool Save();
    std::string StateStamp() const;
    void Refresh();
    const SimTrack* TrackAt(int lba, int* number) const;
    bool ReadSectors(int lba, int count, std::vector<std::uint8_t>& out);

    std::string m_folder;
    SimDriveState m_state;
    std::string m_stateStamp;  // of the state file last read or written
    bool m_trayOpen = false;
    std::ifstream m_image;

    // The write parameters page (mode page 05h) as set by MODE SELECT.
    std::vector<std::uint8_t> m_page05;
    // A disc-at-once session announced by SEND CUE SHEET.
    bool m_cueSent = false;
    std::vector<SimTrack> m_cueTracks;
    int m_cueLeadOut = 0;
    int m_nextWritable = 0;
    int m_writeFd = -1;
    bool m_wroteAny = false;
    // Faults still to come.
    int m_writeBusyLeft = 0;
    int m_busyLeft = 0;
    int m_drainLeft = 0;
};
