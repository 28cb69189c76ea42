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

bool CCdrMusic::CloseWriter()
{
    if (!m_bFailed) {
        bool ok = m_scsi.FlushWriteBuffer();
        if (ok && m_scsi.GetCurrentLba() < m_nTrackEnd)
            ok = m_scsi.WriteSilence(m_nTrackEnd - m_scsi.GetCurrentLba());
        if (ok && !m_bFinalize && m_nNextTrack < m_nTrackCount) {
            m_nTrackEnd += CScsiIO::kPauseFrames + m_pTrackSectors[m_nNextTrack];
            ++m_nNextTrack;
            ok = m_scsi.WritePause();
        }
        if (!ok)
            Fail();
    }
    if (m_bFinalize) {
        if (!m_scsi.EndDao() && !m_bFailed) {
            m_scsi.m_nFailedLba = m_scsi.m_nNextLba;
            Fail();
        }
        m_scsi.OpenCloseMedium(true);
        CompleteWriter();
    } else {
        NotifyFinished();
    }
    return true;
}
