// app/cd/: the CD commands: ripping (MainFrameRip.cpp), burning and blanking, the drive
// chooser and the wait dialog of a drive operation.
//
// The main window's CD commands: the drive chooser they share, burning the list to an
// audio CD and blanking a rewritable disc.
#include "app/cd/ChooseCDDriveDlg.h"
#include "app/convert/ConvertDialog.h"
#include "app/list/FileListCtrl.h"
#include "app/Language.h"
#include "app/frame/MainFrame.h"
#include "app/cd/PopupMsgDlg.h"
#include "audio/cd/CdrMusic.h"
#include "audio/cd/ScsiIO.h"
#include "platform/core/MessageOutput.h"
#include "platform/core/TextFormat.h"
#include "platform/scsi/CdDriveList.h"

namespace {
constexpr int kMaxTracks = 99;  // the cue sheet's track numbers end here
// 44100 samples a second of 4 bytes each, 16-bit stereo, make 176400 bytes. The 64-bit type keeps
// the product with milliseconds in 64 bits.
constexpr std::int64_t kCdBytesPerSecond = 44100 * 4;
constexpr const char* kBurnTarget = "CD-R/CD-RW";
}  // namespace

// Has to run before a burn for the dialog to appear. DoModal returns before the callback does, so
// the pointer to scsi stays valid while the dialog is open.
void CMainFrame::InstallCdWaitDialog()
{
    // The CD writer writes the first pause while the user sees the wait dialog.
    CCdrMusic::SetPauseRunner([](CScsiIO& scsi) {
        CPopupMsgDlg dlg;
        dlg.m_nMode = 1;
        dlg.m_pScsiIO = &scsi;
        return dlg.DoModal();
    });
}

bool CMainFrame::ChooseCDDrive(std::string& device, int mode)
{
    device.clear();
    const std::vector<std::string> drives = ListCdDrives();
    if (drives.empty()) {
        ReportMessage(GetLangString(53));
        return false;
    }
    // A repeated call returns a single drive at once, so OnBurnCD's loop can check the same drive
    // again after a disc change.
    if (drives.size() == 1) {
        device = drives.front();
        return true;
    }
    CChooseCDDriveDlg dlg(this);
    dlg.m_nMode = mode;
    if (dlg.DoModal() != IDOK || dlg.m_strDrive.empty())
        return false;
    device = dlg.m_strDrive;
    return true;
}

void CMainFrame::OnBlankCD()
{
    std::string drive;
    if (!ChooseCDDrive(drive, 2))
        return;
    CPopupMsgDlg dlg(this);
    dlg.m_nMode = 0;
    dlg.m_strDrive = drive;
    // Only a result of 1 gives message 65; any other gives 66.
    ShowMessageBox(GetLangString(dlg.DoModal() == 1 ? 65 : 66), MB_OK);
}

void CMainFrame::OnBurnCD()
{
    if (m_pref.AskBeforeBurn && ShowMessageBox(GetLangString(54), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    const CFileListCtrl& list = GetListCtrl();
    // The track table and the cue sheet hold 99 tracks.
    if (list.GetItemCount() > kMaxTracks) {
        ShowMessageBox(FormatText(GetLangText("BurnCD", "TooManyTracks"), list.GetItemCount(), kMaxTracks), MB_OK);
        return;
    }
    CConvertDialog dlg(this);
    dlg.m_nTrackCount = 0;
    std::int64_t totalFrames = 0;
    std::int64_t totalMs = 0;
    for (int i = 0; i < list.GetItemCount(); ++i) {
        const MUSIC_STRUCT& item = list.GetItem(i);
        const MUSIC_FORMAT& f = item.format;
        // The first failing test picks the message: bits, then channels, then rate, so a 24-bit
        // mono file gets 56. One unsuitable file ends the command before a drive is chosen.
        const int message = f.nBitsPerSample != 16 ? 56 : f.nChannels != 2 ? 57 : f.nSampleRate != 44100 ? 58 : 0;
        if (message) {
            ShowMessageBox(FormatText(GetLangString(message), item.strPath), MB_OK);
            return;
        }
        totalMs += f.llConvertMs;
        // Multiplies before dividing, then rounds up to whole frames. With 2352-byte frames, 1000
        // ms is 176400 bytes and 75 frames, while 1001 ms is 176576 bytes and takes 76.
        const std::int64_t bytes = f.llConvertMs * kCdBytesPerSecond / 1000;
        const std::int64_t frames = (bytes + CScsiIO::kFrameBytes - 1) / CScsiIO::kFrameBytes;
        dlg.m_nTrackSectors[dlg.m_nTrackCount++] = static_cast<std::int32_t>(frames);
        // The pause counts toward the disc total but not toward the track's own length in
        // m_nTrackSectors.
        totalFrames += frames + CScsiIO::kPauseFrames;
        _CONVERTSTRUCT job;
        job.src = item;
        job.dst = item;
        job.dst.nType = TYPE_CDA;
        job.dst.strPath = kBurnTarget;
        job.dst.format.llLengthMs = f.llConvertMs;
        dlg.m_jobs.push_back(job);
    }

    int capacity = 0;
    // Repeats until a disc with an empty last session is found, the user gives up or the drive
    // fails. scsi is local to a pass, so only the path and the capacity survive the loop.
    for (;;) {
        std::string drive;
        if (!ChooseCDDrive(drive, 1))
            return;
        CScsiIO scsi;
        if (!scsi.OpenDevice(drive.c_str())) {
            ShowMessageBox(GetLangString(61), MB_OK);
            return;
        }
        if (!scsi.ReadDiscInfo()) {
            ShowMessageBox(GetLangString(60), MB_OK);
            return;
        }
        if (scsi.m_bLastSessionEmpty) {
            capacity = scsi.m_nLeadOutMinute;
            dlg.m_strDrivePath = drive;
            break;
        }
        // Closed before the message, so this object does not hold the drive while the user changes
        // discs.
        scsi.CloseDevice();
        if (ShowMessageBox(GetLangString(59), MB_OKCANCEL) != IDOK)
            return;
    }

    int m = 0, s = 0, f = 0;
    // The loop above added a pause for each track; one is taken off again.
    CScsiIO::LbaToMsf(static_cast<int>(totalFrames) - CScsiIO::kPauseFrames, m, s, f);
    // A second has 75 frames, so f = 37 becomes 493 ms.
    const int ms = f * 1000 / 75;
    // An exact fit passes: with capacity 80, 80:00 is accepted and one frame more is refused.
    if (m > capacity || (m == capacity && (s != 0 || f != 0))) {
        ShowMessageBox(FormatText(GetLangString(62), m, s, ms, capacity, m - capacity, s, ms), MB_OK);
        return;
    }
    // Started seconds use up the minute: 70 min 12 s gives 71, so a capacity of 80 shows 9 minutes
    // left.
    const int started = s > 0 ? m + 1 : m;
    if (ShowMessageBox(FormatText(GetLangString(64), m, s, ms, capacity, capacity - started), MB_YESNO) != IDYES)
        return;
    if (dlg.m_jobs.empty())
        return;
    dlg.m_bBurnMode = true;
    dlg.m_llTotalMs = totalMs;
    dlg.m_pref = m_pref;
    // Burn mode, total time and preferences must be in dlg before Run. A result of 1 gives message
    // 4, anything else 12.
    ReportMessage(GetLangString(dlg.Run(true) == 1 ? 4 : 12));
    if (m_pref.FlashWindowAfterConvert)
        GetMessageUi().FlashMainWindow();
}
