// Burns WAV files onto a blank simulated CD the way a burn run does (one CD writer for
// every track, each source's reader feeding it) and prints the seconds it took: the
// burn row of bench/burn.sh. The simulator folder comes from TUNEMILL_CD_SIMULATOR.
#include "audio/MusicFactory.h"
#include "platform/core/Window.h"
#include "platform/scsi/ScsiTransport.h"
#include "platform/scsi/SimulatedDisc.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

// Prints only the seconds on standard output, so a script can read them; errors go to standard
// error. Returns 2 for wrong usage and 1 for a failed burn.
int main(int argc, char** argv)
{
    const std::string sim = SimulatorFolder();
    if (argc < 2 || sim.empty()) {
        std::fprintf(stderr, "usage: TUNEMILL_CD_SIMULATOR=FOLDER %s FILE.wav...\n", argv[0]);
        return 2;
    }
    if (!MakeSimulatedDrive(sim, "sr0", SimDiscKind::BlankCdr))
        return 1;
    std::vector<MUSIC_STRUCT> items;
    std::vector<std::int32_t> frames;
    for (int i = 1; i < argc; ++i) {
        MUSIC_STRUCT rec;
        rec.strPath = argv[i];
        rec.nType = GetMusicType(rec.strPath);
        if (!CMusicFactory().GetMusicInfo(rec)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        // The writer needs each length in advance, in whole frames rounded up: 1,000 ms is 176,400
        // bytes or 75 frames, 1,001 ms needs 76.
        frames.push_back(static_cast<std::int32_t>((rec.format.llConvertMs * 176400 / 1000 + 2351) / 2352));
        items.push_back(rec);
    }

    // Started after the files were examined, so that time is not counted.
    const auto start = std::chrono::steady_clock::now();
    CRecordingTarget target;
    std::unique_ptr<CMusic> writer(CreateCdWriterMusic("/dev/sr0", frames.data(), static_cast<std::int32_t>(frames.size())));
    writer->m_music = items[0];
    writer->m_hNotifyWnd = target.Handle();
    writer->m_bFinalize = items.size() == 1;
    if (!writer->InitWriter())
        return 1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        writer->m_music.format = items[i].format;
        if (i > 0)
            writer->StartProgress();
        // Set before the reader starts, so only the last track ends the disc.
        writer->m_bFinalize = i + 1 == items.size();
        CMusic* r = nullptr;
        InitSrcMusic(items[i], &r);
        std::unique_ptr<CMusic> reader(r);
        // Each track must finish before the next begins, because they share one writer.
        if (!reader || !reader->StartConvert(writer.get()) ||
            !target.WaitFor(WM_MUSIC_FINISHED, std::chrono::minutes(10)))
            return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SimDriveState state;
    LoadSimDriveState(SimDriveFolder(sim, "sr0"), state);
    // Checks the simulated disc as well as the writer, so an unfinished disc gives no time.
    if (HasCdWriterFailed(writer.get()) || state.status != SimDiscStatus::Complete) {
        std::fprintf(stderr, "the burn failed\n");
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
