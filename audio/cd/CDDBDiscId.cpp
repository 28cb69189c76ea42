// The disc-id side of CCDDB: the table of contents of the disc in a drive and the id
// computed from it.
#include "audio/cd/CDDB.h"
#include "audio/cd/CdAudioDrive.h"
#include "platform/scsi/CdDriveList.h"

#include <cerrno>

bool CCDDB::ReadTrackPositions(CCDDBTrackPositions& positions, const std::string& path)
{
    positions.clear();
    std::string device = path;
    int track = 0;
    ParseCdTrackPath(path, device, track);
    CD_TOC toc;
    if (!ReadCdToc(device, toc, m_dwMciError))
        return false;
    bool audio = false;
    for (const CD_TOC_TRACK& t : toc.tracks)
        audio = audio || !t.bData;
    if (!audio) {
        m_dwLastError = EMEDIUMTYPE;
        return false;
    }
    // Data tracks stay: the id counts every track of the disc.
    for (const CD_TOC_TRACK& t : toc.tracks)
        positions.push_back(CCDDBTrackPosition::FromFrames(t.nStartLba + kCdLeadInFrames));
    positions.push_back(CCDDBTrackPosition::FromFrames(toc.nLeadOutLba + kCdLeadInFrames));
    return true;
}

// The published CDDB disc id: a checksum of the track starts' digit sums, the
// playing length in seconds and the track count.
std::uint32_t CCDDB::ComputeDiscId(const CCDDBTrackPositions& positions)
{
    if (positions.size() < 2)
        return 0;
    const std::uint32_t n = static_cast<std::uint32_t>(positions.size() - 1);
    std::uint32_t checksum = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::int32_t s = positions[i].WholeSeconds(); s > 0; s /= 10)
            checksum += static_cast<std::uint32_t>(s % 10);
    std::uint32_t length = static_cast<std::uint32_t>(positions[n].WholeSeconds() - positions[0].WholeSeconds());
    return (checksum % 255) << 24 | length << 8 | n;
}

bool CCDDB::GetDiscId(std::uint32_t& id, const std::string& path)
{
    CCDDBTrackPositions positions;
    if (!ReadTrackPositions(positions, path))
        return false;
    id = ComputeDiscId(positions);
    return true;
}

void CCDDB::ListCdDrives(std::vector<std::string>& drives) { drives = ::ListCdDrives(); }
