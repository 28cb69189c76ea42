// A CD drive opened for reading audio: the disc's table of contents and its raw CD-DA
// sectors, through the drive's transport. Also the form of a CD track item's path,
// "<device>/TrackNN.cda", which names a track of the disc in that drive.
#pragma once
#include "platform/scsi/ScsiTransport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int kCdSectorBytes = 2352;
constexpr int kCdLeadInFrames = 150;  // absolute addresses count the 2-second lead-in

struct CD_TOC_TRACK {
    int nNumber = 0;
    int nStartLba = 0;
    bool bData = false;
};

struct CD_TOC {
    std::vector<CD_TOC_TRACK> tracks;  // in disc order
    int nLeadOutLba = 0;
};

class CCdAudioDrive {
public:
    bool Open(const std::string& device);
    bool ReadToc(CD_TOC& toc);
    // count sectors of 2,352 bytes from lba into buffer.
    bool ReadAudio(int lba, int count, void* buffer);
    // What the last failure was: an errno value, or a drive's sense as SenseError gives it.
    std::uint32_t GetError() const { return m_error; }

private:
    bool Run(const std::uint8_t* cdb, int length, void* data, std::size_t bytes, int& received);

    std::unique_ptr<IScsiTransport> m_transport;
    std::uint32_t m_error = 0;
};

// A drive's sense as one error number, apart from errno values.
constexpr std::uint32_t kCdSenseErrorFlag = 0x01000000;
constexpr std::uint32_t CdSenseError(int key, int asc, int ascq)
{
    return kCdSenseErrorFlag | static_cast<std::uint32_t>((key & 0x0F) << 16 | (asc & 0xFF) << 8 | (ascq & 0xFF));
}
// The error after "because": "there is no disc in the drive", "the drive answered ...".
std::string CdErrorText(std::uint32_t error);
// What the drive said in its own terms: for a sense, the condition's standard name with
// the sense key and the ASC/ASCQ ("Medium not present (sense key Not ready, ASC/ASCQ
// 3A/00)"); for an errno value, the system's text.
std::string CdDriveErrorText(std::uint32_t error);

std::string CdTrackPath(const std::string& device, int track);
// The device and the track number of "<device>/TrackNN.cda"; false for other paths.
bool ParseCdTrackPath(const std::string& path, std::string& device, int& track);
// The first sector and the sector count of an audio track of the table; false when the
// table holds no audio track of that number.
bool FindCdTrack(const CD_TOC& toc, int track, std::uint32_t& firstSector, std::uint32_t& sectors);
// Opens the drive and reads its disc's table; error says why not.
bool ReadCdToc(const std::string& device, CD_TOC& toc, std::uint32_t& error);
// The paths of the audio tracks of the disc in the drive, in disc order.
bool ListCdTrackPaths(const std::string& device, std::vector<std::string>& paths, std::uint32_t& error);
// Whether path names an audio track of the disc now in its drive; error says why not.
bool CheckCdTrack(const std::string& path, std::uint32_t& error);
