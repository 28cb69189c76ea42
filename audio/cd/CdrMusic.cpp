#include "audio/cd/CdrMusic.h"

#include "platform/core/TextFormat.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex g_runnerMutex;
CCdrMusic::PauseRunner g_pauseRunner;
}  // namespace

void CCdrMusic::SetPauseRunner(PauseRunner runner)
{
    std::lock_guard lock(g_runnerMutex);
    g_pauseRunner = std::move(runner);
}

CCdrMusic::CCdrMusic(const char* devicePath) : CMusic(devicePath) {}

bool CCdrMusic::InitWriter()
{
    if (!m_scsi.OpenDevice(m_strPath.c_str())) {
        ShowMusicError("Burn CD Error, Can't open device.");
        return false;
    }
    if (!m_pTrackSectors || m_nTrackCount < 1 || m_nTrackCount > 99 ||
        !m_scsi.InitDao(m_pTrackSectors, m_nTrackCount)) {
        ShowMusicError("Burn CD Error, InitDao failed.");
        return false;
    }
    m_nTrackEnd = m_pTrackSectors[0];
    m_nNextTrack = 1;
    PauseRunner runner;
    {
        std::lock_guard lock(g_runnerMutex);
        runner = g_pauseRunner;
    }
    const int result = runner ? runner(m_scsi) : (m_scsi.WritePause() ? 1 : 2);
    if (result != 1) {
        ShowMusicError("Burn CD Error, WritePause failed.");
        return false;
    }
    StartProgress();
    return true;
}

void CCdrMusic::Fail()
{
    if (m_bFailed.exchange(true))
        return;
    ShowMusicError(FormatText("Burn CD Error, writing to the disc failed at LBA %d.", m_scsi.m_nFailedLba).c_str());
}

bool CCdrMusic::WriteSamples(const void* data, std::uint64_t bytes)
{
    if (m_bFailed)
        return false;
    bool result = true;
    if (m_bPausePending) {
        m_bPausePending = false;
        if (!m_scsi.WritePause()) {
            Fail();
            return false;
        }
    }
    if (m_scsi.GetCurrentLba() <= m_nTrackEnd) {
        // Exactly up to the track's end: a frame the buffer has started is filled first.
        const std::int64_t room = static_cast<std::int64_t>(m_nTrackEnd - m_scsi.m_nNextLba) * CScsiIO::kFrameBytes -
                                  m_scsi.m_nBufferedBytes;
        const std::int64_t n = std::clamp<std::int64_t>(room, 0, static_cast<std::int64_t>(bytes));
        if (n > 0 && !m_scsi.WriteData(data, static_cast<int>(n))) {
            Fail();
            result = false;
        }
    }
    UpdateProgress(bytes);
    return result;
}

CMusic::CloseResult CCdrMusic::CloseOutput()
{
    // Read once: a cancel may set it while this runs, and a track is either the last
    // one or followed by the next, never half of each.
    const bool finalize = m_bFinalize;
    if (!m_bFailed) {
        bool ok = true;
        if (m_bPausePending) {  // a source that gave nothing still gets its track
            m_bPausePending = false;
            ok = m_scsi.WritePause();
        }
        ok = ok && m_scsi.FlushWriteBuffer();
        if (ok && m_scsi.GetCurrentLba() < m_nTrackEnd)
            ok = m_scsi.WriteSilence(m_nTrackEnd - m_scsi.GetCurrentLba());
        if (ok && !finalize && m_nNextTrack < m_nTrackCount) {
            // The next track's pause goes to the drive with its first audio, so a run
            // stopped before that track began leaves nothing of it on the disc.
            m_nTrackEnd += CScsiIO::kPauseFrames + m_pTrackSectors[m_nNextTrack];
            ++m_nNextTrack;
            m_bPausePending = true;
        }
        if (!ok)
            Fail();
    }
    if (finalize) {
        EndDisc();
        CompleteWriter();
    }
    return CloseResult::Done;
}

void CCdrMusic::FinishEarly()
{
    if (m_bFinished)
        return;
    // A track that has begun is completed; one that has not is left out with its pause.
    if (!m_bFailed && !m_bPausePending) {
        bool ok = m_scsi.FlushWriteBuffer();
        if (ok && m_scsi.GetCurrentLba() < m_nTrackEnd)
            ok = m_scsi.WriteSilence(m_nTrackEnd - m_scsi.GetCurrentLba());
        if (!ok)
            Fail();
    }
    m_bPausePending = false;
    EndDisc();
}

void CCdrMusic::EndDisc()
{
    m_bFinished = true;
    if (!m_scsi.EndDao() && !m_bFailed) {
        m_scsi.m_nFailedLba = m_scsi.m_nNextLba;
        Fail();
    }
    m_scsi.OpenCloseMedium(true);
}
