/*
 * Keeps a simulated CD drive on disk as a folder with a text state file and a raw sector image,
 * and builds such folders for tests. The two Make functions fill a SimDriveState and an image in
 * memory and pass both to MakeDrive, which stores them. LoadSimDriveState and SaveSimDriveState
 * are a pair that must agree on sections, keys and status words, since one reads back what the
 * other wrote. SetSimulatedFaults and SaveSimulatedDiscAsBinCue start from a loaded state, so they
 * fail on a drive that was not made before.
 */
#include "platform/scsi/SimulatedDisc.h"

#include "platform/core/Folders.h"
#include "platform/core/Profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

constexpr const char* kStateFile = "drive.ini";
constexpr int kDataUserOffset = 16;  // mode 1 sector: sync, header, then 2,048 bytes of user data
constexpr int kIsoVolumeSector = 16;

// These words are part of the file format: StatusFromName compares against the same spellings, so
// both functions have to change together.
const char* StatusName(SimDiscStatus s)
{
    switch (s) {
    case SimDiscStatus::Blank: return "blank";
    case SimDiscStatus::Incomplete: return "incomplete";
    case SimDiscStatus::Complete: return "complete";
    }
    return "blank";
}

// An unknown word counts as Blank, so a damaged status gives an empty disc and not a load error.
SimDiscStatus StatusFromName(const std::string& s)
{
    if (s == "complete") {
        return SimDiscStatus::Complete;
    }
    return s == "incomplete" ? SimDiscStatus::Incomplete : SimDiscStatus::Blank;
}

// Writes to a neighbouring .tmp file and renames it over the target, so a reader in another
// process finds either the old text or the new one, not half of it. On failure the target keeps
// its old content.
bool WriteWhole(const std::string& path, const std::string& text)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out << text;
        if (!out.flush()) {
            return false;
        }
    }
    // The block above has closed the stream by now, so the whole text is in the file before it
    // takes the final name.
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Turns a frame count into MM:SS:FF, with 75 frames a second and 4,500 a minute. For example 10000
// gives 10000 / 4500 = 2, 133 % 60 = 13 and 10000 % 75 = 25, so "02:13:25".
std::string CueTime(int frames)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", frames / 4500, (frames / 75) % 60, frames % 75);
    return buf;
}

// Builds one raw 2,352-byte sector around the user data. Shorter data is followed by zeros, longer
// data is cut at 2,048 bytes, and bytes other than sync, mode and user data stay zero.
std::string DataSector(const std::string& userData)
{
    std::string sector(CD_FRAME_BYTES, '\0');
    static const unsigned char sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(sector.data(), sync, sizeof sync);
    sector[15] = 1;  // mode 1
    std::memcpy(sector.data() + kDataUserOffset, userData.data(), std::min<std::size_t>(userData.size(), 2048));
    return sector;
}

bool MakeDrive(const std::string& simFolder, const std::string& driveName, SimDriveState& state,
               const std::string& image)
{
    const std::string folder = SimDriveFolder(simFolder, driveName);
    if (!MakeFolders(folder)) {
        return false;
    }
    // The image goes first because the state file is what makes a drive loadable and what an open
    // drive watches for changes: once it appears, the sectors it describes are in place.
    if (!WriteWhole(SimDiscImagePath(folder), image)) {
        return false;
    }
    return SaveSimDriveState(folder, state);
}

}  // namespace

std::string SimDriveFolder(const std::string& simFolder, const std::string& driveName)
{
    return simFolder + "/" + driveName;
}

std::string SimDiscImagePath(const std::string& driveFolder)
{
    return driveFolder + "/disc.bin";
}

// Fails when the state file cannot be read or a track line is malformed. In the second case the
// state is already partly overwritten, so a caller must not use it after false.
bool LoadSimDriveState(const std::string& driveFolder, SimDriveState& state)
{
    const std::string file = driveFolder + "/" + kStateFile;
    if (::access(file.c_str(), R_OK) != 0) {
        return false;
    }
    auto text = [&](const char* section, const char* key, const std::string& def) {
        return GetPrivateProfileString(section, key, def, 1024, file);
    };
    auto number = [&](const char* section, const char* key, int def) {
        return GetPrivateProfileInt(section, key, def, file);
    };
    // Resetting first lets the struct's own defaults serve as fallback for missing keys, and drops
    // tracks left from an earlier load.
    state = SimDriveState{};
    state.vendor = text("Drive", "Vendor", state.vendor);
    state.product = text("Drive", "Product", state.product);
    state.revision = text("Drive", "Revision", state.revision);
    state.present = number("Disc", "Present", 0) != 0;
    state.rewritable = number("Disc", "Rewritable", 0) != 0;
    state.status = StatusFromName(text("Disc", "Status", "blank"));
    state.capacityLba = number("Disc", "CapacityLba", state.capacityLba);
    state.leadOutLba = number("Disc", "LeadOut", 0);
    state.volumeLabel = text("Disc", "Label", "");
    const int count = number("Disc", "Tracks", 0);
    // Track keys count from 1, and a CD holds at most 99 tracks, so a larger count in the file is
    // cut there.
    for (int i = 1; i <= count && i <= 99; ++i) {
        const std::string line = text("Disc", ("Track" + std::to_string(i)).c_str(), "");
        SimTrack t;
        char mode[16] = {};
        // A line reads like "2,152,audio": index 00, index 01, mode. The width 15 leaves room for
        // the terminating zero in mode.
        if (std::sscanf(line.c_str(), "%d,%d,%15s", &t.pregapLba, &t.startLba, mode) != 3) {
            return false;
        }
        t.data = std::strcmp(mode, "data") == 0;
        state.tracks.push_back(t);
    }
    // The two fault addresses fall back to their struct defaults and not to 0, because 0 is a real
    // sector address and would switch the fault on.
    state.faults.failWriteLba = number("Faults", "FailWriteLba", state.faults.failWriteLba);
    state.faults.writeBusyPolls = number("Faults", "WriteBusyPolls", 0);
    state.faults.busyPolls = number("Faults", "BusyPolls", 0);
    state.faults.drainPolls = number("Faults", "DrainPolls", 0);
    state.faults.removeDiscLba = number("Faults", "RemoveDiscLba", state.faults.removeDiscLba);
    return true;
}

bool SaveSimDriveState(const std::string& driveFolder, const SimDriveState& state)
{
    std::ostringstream out;
    out << "[Drive]\nVendor=" << state.vendor << "\nProduct=" << state.product << "\nRevision=" << state.revision
        << "\n\n[Disc]\nPresent=" << (state.present ? 1 : 0) << "\nRewritable=" << (state.rewritable ? 1 : 0)
        << "\nStatus=" << StatusName(state.status) << "\nCapacityLba=" << state.capacityLba
        << "\nLeadOut=" << state.leadOutLba << "\nLabel=" << state.volumeLabel
        << "\nTracks=" << state.tracks.size() << "\n";
    for (std::size_t i = 0; i < state.tracks.size(); ++i) {
        const SimTrack& t = state.tracks[i];
        out << "Track" << (i + 1) << "=" << t.pregapLba << "," << t.startLba << "," << (t.data ? "data" : "audio")
            << "\n";
    }
    out << "\n[Faults]\nFailWriteLba=" << state.faults.failWriteLba
        << "\nWriteBusyPolls=" << state.faults.writeBusyPolls << "\nBusyPolls=" << state.faults.busyPolls
        << "\nDrainPolls=" << state.faults.drainPolls << "\nRemoveDiscLba=" << state.faults.removeDiscLba << "\n";
    return WriteWhole(driveFolder + "/" + kStateFile, out.str());
}

bool MakeSimulatedDrive(const std::string& simFolder, const std::string& driveName, SimDiscKind kind)
{
    SimDriveState state;
    std::string image;
    state.present = kind != SimDiscKind::None;
    state.rewritable = kind == SimDiscKind::BlankCdrw || kind == SimDiscKind::WrittenCdrw;
    switch (kind) {
    // The defaults already describe an empty disc: status Blank, no tracks, lead-out 0 and an
    // empty image.
    case SimDiscKind::None:
    case SimDiscKind::BlankCdr:
    case SimDiscKind::BlankCdrw:
        break;
    case SimDiscKind::WrittenCdrw:
    case SimDiscKind::AudioCdr:
        // one track of two seconds of silence
        state.status = SimDiscStatus::Complete;
        state.tracks.push_back(SimTrack{0, 0, false});
        // 150 frames at 75 a second are the two seconds; the image must hold just as many sectors
        // as the lead-out address says.
        state.leadOutLba = 150;
        image.assign(150 * CD_FRAME_BYTES, '\0');
        break;
    case SimDiscKind::DataDisc: {
        state.status = SimDiscStatus::Complete;
        state.tracks.push_back(SimTrack{0, 0, true});
        state.leadOutLba = 300;
        state.volumeLabel = "TUNEMILL";
        // A minimal ISO 9660 primary volume descriptor: type 1, the identifier "CD001", version 1,
        // and the volume label at offset 40, where blanks pad it.
        std::string pvd(2048, ' ');
        pvd[0] = 1;
        std::memcpy(pvd.data() + 1, "CD001", 5);
        pvd[6] = 1;
        std::memcpy(pvd.data() + 40, state.volumeLabel.data(), state.volumeLabel.size());
        for (int lba = 0; lba < state.leadOutLba; ++lba) {
            image += DataSector(lba == kIsoVolumeSector ? pvd : std::string(2048, '\0'));
        }
        break;
    }
    }
    return MakeDrive(simFolder, driveName, state, image);
}

// Lays the tracks end to end and keeps lba equal to the number of frames in the image. With two
// tracks of 2,353 bytes and pauseFrames 2, each track takes 2 frames: track 1 starts at 0, track 2
// has its pause at 2 and its start at 4, and the lead-out is 6.
bool MakeSimulatedAudioDisc(const std::string& simFolder, const std::string& driveName,
                            const std::vector<std::string>& tracksPcm, int pauseFrames)
{
    if (tracksPcm.empty() || tracksPcm.size() > 99 || pauseFrames < 0) {
        return false;
    }
    SimDriveState state;
    state.present = true;
    state.status = SimDiscStatus::Complete;
    std::string image;
    int lba = 0;
    for (std::size_t i = 0; i < tracksPcm.size(); ++i) {
        SimTrack t;
        t.pregapLba = lba;
        if (i > 0) {
            image.append(static_cast<std::size_t>(pauseFrames) * CD_FRAME_BYTES, '\0');
            lba += pauseFrames;
        }
        t.startLba = lba;
        state.tracks.push_back(t);
        // Rounds up to whole frames: 2,353 bytes give (2353 + 2351) / 2352 = 2 frames, so 2,351
        // zero bytes follow. An empty string takes no frames.
        const std::size_t frames = (tracksPcm[i].size() + CD_FRAME_BYTES - 1) / CD_FRAME_BYTES;
        image += tracksPcm[i];
        image.append(frames * CD_FRAME_BYTES - tracksPcm[i].size(), '\0');
        lba += static_cast<int>(frames);
    }
    state.leadOutLba = lba;
    return MakeDrive(simFolder, driveName, state, image);
}

bool SetSimulatedFaults(const std::string& simFolder, const std::string& driveName, const SimFaults& faults)
{
    const std::string folder = SimDriveFolder(simFolder, driveName);
    SimDriveState state;
    if (!LoadSimDriveState(folder, state)) {
        return false;
    }
    state.faults = faults;
    return SaveSimDriveState(folder, state);
}

bool SaveSimulatedDiscAsBinCue(const std::string& simFolder, const std::string& driveName,
                               const std::string& binPath, const std::string& cuePath)
{
    const std::string folder = SimDriveFolder(simFolder, driveName);
    SimDriveState state;
    if (!LoadSimDriveState(folder, state) || !state.present || state.tracks.empty()) {
        return false;
    }
    std::ifstream in(SimDiscImagePath(folder), std::ios::binary);
    std::ofstream bin(binPath, std::ios::binary | std::ios::trunc);
    if (!in || !bin) {
        return false;
    }
    // The lead-out, not the size of the image file, decides how much is copied.
    const std::size_t bytes = static_cast<std::size_t>(state.leadOutLba) * CD_FRAME_BYTES;
    std::vector<char> buf(1 << 20);
    std::size_t done = 0;
    while (done < bytes) {
        const std::size_t n = std::min(buf.size(), bytes - done);
        in.read(buf.data(), static_cast<std::streamsize>(n));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        // An image shorter than the lead-out is filled up with zeros; without this the tail would
        // repeat bytes of the block before.
        std::fill(buf.begin() + static_cast<std::ptrdiff_t>(got), buf.begin() + static_cast<std::ptrdiff_t>(n), 0);
        bin.write(buf.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    if (!bin.flush()) {
        return false;
    }
    // The sheet names the file without its folder, so the two files have to lie side by side.
    std::string name = binPath;
    if (const auto slash = name.rfind('/'); slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    std::ostringstream cue;
    cue << "FILE \"" << name << "\" BINARY\n";
    for (std::size_t i = 0; i < state.tracks.size(); ++i) {
        const SimTrack& t = state.tracks[i];
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02zu %s\n", i + 1, t.data ? "MODE1/2352" : "AUDIO");
        cue << line;
        // Track 1's pause lies before the image's first byte (LBA -150): no index there.
        if (t.pregapLba < t.startLba && t.pregapLba >= 0) {
            cue << "    INDEX 00 " << CueTime(t.pregapLba) << "\n";
        }
        cue << "    INDEX 01 " << CueTime(t.startLba) << "\n";
    }
    return WriteWhole(cuePath, cue.str());
}
