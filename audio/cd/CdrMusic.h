// CCdrMusic: the writer that puts a burn run's PCM on an audio CD. One object takes
// every job of the run, one track per job, and writes the disc in one disc-at-once
// pass: each track cut or padded to exactly the frames announced for it, with the
// 2-second pause before every track.
//
// A write to the drive that fails, or a disc that cannot be finished, makes the burn
// fail for good (HasFailed): nothing more is sent to the drive but the finishing
// commands and the eject, and the failure is reported once with the address.
#pragma once
#include "audio/Music.h"
#include "audio/cd/ScsiIO.h"

#include <atomic>
#include <cstdint>
#include <functional>

class CCdrMusic : public CMusic {
public:
    // How the application writes the first pause while it shows its wait dialog: runs
    // scsi.WritePause() on a worker, returns 1 when it succeeded. Without one the pause
    // is written on the calling thread.
    using PauseRunner = std::function<int(CScsiIO& scsi)>;
    static void SetPauseRunner(PauseRunner runner);

    explicit CCdrMusic(const char* devicePath);

    bool GetMusicInfo() override { return true; }
    bool GetMusicTag() override { return true; }
    bool StartConvert(CMusic*) override { return true; }
    bool CancelConvert() override { return true; }
    bool SetMusicTag() override { return true; }
    bool InitWriter() override;
    bool WriteSamples(const void* data, std::uint64_t bytes) override;
    CloseResult CloseOutput() override;

    bool HasFailed() const { return m_bFailed; }
    // Ends a burn stopped between two jobs, after the track last closed (or the one
    // begun): the drive is finished and the disc ejected, no later track is written.
    // Nothing when the disc was finished already. Not while a reader feeds this writer.
    void FinishEarly();

    CScsiIO m_scsi;
    const std::int32_t* m_pTrackSectors = nullptr;  // the conversion dialog's table, not owned
    std::int32_t m_nTrackCount = 0;
    std::int32_t m_nTrackEnd = 0;
    std::int32_t m_nNextTrack = 0;

private:
    void Fail();
    void EndDisc();  // EndDao and the eject
    std::atomic<bool> m_bFailed{false};
    bool m_bPausePending = false;  // the next track's pause waits for that track to begin
    bool m_bFinished = false;      // the drive was told the disc is done
};
