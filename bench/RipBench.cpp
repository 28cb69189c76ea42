// The rip of bench/rip.sh: "disc SIM PCM" makes a simulated disc of one track from raw
// CD PCM; "rip SIM OUT.wav" rips that track into a WAV file through the converter's CD
// reader and WAV writer.
#include "audio/MusicFactory.h"
#include "audio/cd/CdaMusic.h"
#include "platform/core/Window.h"
#include "platform/scsi/SimulatedDisc.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    const std::string verb = argc == 4 ? argv[1] : "";
    if (verb != "disc" && verb != "rip") {
        std::fprintf(stderr, "usage: %s disc SIMULATOR_FOLDER PCM_FILE | rip SIMULATOR_FOLDER OUT.wav\n", argv[0]);
        return 2;
    }
    setenv("TUNEMILL_CD_SIMULATOR", argv[2], 1);
    if (verb == "disc") {
        std::ifstream in(argv[3], std::ios::binary);
        std::stringstream pcm;
        pcm << in.rdbuf();
        return in && MakeSimulatedAudioDisc(argv[2], "sr0", {pcm.str()}) ? 0 : 1;
    }

    auto reader = std::make_unique<CCdaMusic>("/dev/sr0/Track01.cda");
    reader->m_music.strPath = reader->m_strPath;
    reader->m_music.nType = TYPE_CDA;
    if (!reader->GetMusicInfo())  // no tag lookup: no network
        return 1;
    MUSIC_STRUCT dst = reader->m_music;
    dst.strPath = argv[3];
    dst.nType = TYPE_WAV;
    std::unique_ptr<CMusic> writer(CreateWriterMusic(dst));
    CRecordingTarget target;
    writer->m_hNotifyWnd = target.Handle();
    writer->m_bStopAtLength = false;
    if (!writer->InitWriter() || !reader->StartConvert(writer.get()) ||
        !target.WaitFor(WM_MUSIC_FINISHED, std::chrono::minutes(10)))
        return 1;
    reader.reset();
    return 0;
}
