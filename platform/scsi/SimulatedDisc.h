// The state of one simulated CD drive and its disc, kept in a folder so that it outlives
// the process: tests make a drive, run the real program on it, and look at what it wrote.
//
// Making a simulated audio disc in a test:
//   CTempDir sim;                                     // the simulator folder
//   setenv("TUNEMILL_CD_SIMULATOR", sim.Path().c_str(), 1);  // or ENVIRONMENT in CTest
//   MakeSimulatedAudioDisc(sim.Path(), "sr0", {pcm1, pcm2, pcm3});
// Each PCM string is 16-bit little-endian stereo at 44.1 kHz; a track is padded with
// zero bytes to whole 2,352-byte frames. The drive then answers as "/dev/sr0" with a
// closed CD-R whose TOC lists the tracks (track 1 at LBA 0, each next track right after
// the previous one unless pauseFrames is given) and whose sectors are that PCM.
//
// Folder layout: <simulator folder>/<drive>/drive.ini (drive, disc and fault settings)
// and disc.bin (the sectors from LBA 0 on, 2,352 bytes each).
#pragma once
#include <string>
#include <vector>

constexpr int CD_FRAME_BYTES = 2352;
constexpr int CD_FRAMES_PER_SECOND = 75;

enum class SimDiscKind { None, BlankCdr, BlankCdrw, WrittenCdrw, AudioCdr, DataDisc };
enum class SimDiscStatus { Blank, Incomplete, Complete };

struct SimTrack {
    int pregapLba = 0;  // index 00 (== startLba when the track has no pause)
    int startLba = 0;   // index 01
    bool data = false;
};

// Faults and delays a test can ask of the drive.
struct SimFaults {
    int failWriteLba = -1000000;  // a WRITE(10) covering this address fails (MEDIUM ERROR)
    int writeBusyPolls = 0;       // the first WRITE(10) of a burn answers "long write in progress" so often
    int busyPolls = 0;            // after SYNCHRONIZE CACHE: "long write in progress" so often (-1: for ever)
    int drainPolls = 0;           // after SYNCHRONIZE CACHE: the buffer is not empty for so many reads (-1: for ever)
    int removeDiscLba = -1000000; // a READ CD covering this address finds the disc taken out (NOT READY)
};

struct SimDriveState {
    std::string vendor = "TUNEMILL";
    std::string product = "SIMULATED CDRW";
    std::string revision = "1.0";
    bool present = false;
    bool rewritable = false;
    SimDiscStatus status = SimDiscStatus::Blank;
    int capacityLba = 359849;  // last possible start of the lead-out: 79:59:74
    std::vector<SimTrack> tracks;
    int leadOutLba = 0;
    std::string volumeLabel;  // data discs only
    SimFaults faults;
};

std::string SimDriveFolder(const std::string& simFolder, const std::string& driveName);
std::string SimDiscImagePath(const std::string& driveFolder);
bool LoadSimDriveState(const std::string& driveFolder, SimDriveState& state);
bool SaveSimDriveState(const std::string& driveFolder, const SimDriveState& state);

// Makes (or replaces) a drive holding a disc of the given kind; audio and data discs get
// one short track of silence or an ISO 9660 volume labelled "TUNEMILL".
bool MakeSimulatedDrive(const std::string& simFolder, const std::string& driveName, SimDiscKind kind);
// Makes (or replaces) a drive holding a closed audio CD-R of these tracks (see above).
bool MakeSimulatedAudioDisc(const std::string& simFolder, const std::string& driveName,
                            const std::vector<std::string>& tracksPcm, int pauseFrames = 0);
// Changes the faults of an existing drive.
bool SetSimulatedFaults(const std::string& simFolder, const std::string& driveName, const SimFaults& faults);

// Saves a written audio disc as binPath plus a CUE sheet at cuePath naming it, with
// INDEX 00 for every pause inside the image and INDEX 01 for every track start.
bool SaveSimulatedDiscAsBinCue(const std::string& simFolder, const std::string& driveName,
                               const std::string& binPath, const std::string& cuePath);
