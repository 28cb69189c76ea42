// The Rip CD command and the CDDB server it looks discs up on ([CDDB] of converter.ini).
#include "app/frame/MainFrame.h"
#include "app/list/ReloadListDlg.h"
#include "audio/cd/CDDB.h"
#include "audio/cd/CdaMusic.h"
#include "platform/core/Profile.h"

namespace {
constexpr size_t kSettingSize = 2048;
}  // namespace

// Playback stops before the chooser opens, so it stays stopped even if the user then cancels.
void CMainFrame::OnRipCD()
{
    if (m_bPlaying)
        OnPlayStop();
    std::string device;
    if (!ChooseCDDrive(device, 0))
        return;
    CReloadListDlg dlg(this);
    dlg.m_nMode = RELOAD_CD;
    dlg.m_strDrive = device;
    dlg.DoModal();
}

// Fills globals, not members of the frame, from m_strIniPath, which must be set by then. A missing
// key gives the default host, port 80 or the default path.
void CMainFrame::LoadCddbSettings()
{
    g_strCddbHost = GetPrivateProfileString("CDDB", "Host", kDefaultCddbHost, kSettingSize, m_strIniPath);
    g_cddbSite.m_nPort = GetPrivateProfileInt("CDDB", "Port", 80, m_strIniPath);
    g_cddbSite.m_strPath = GetPrivateProfileString("CDDB", "Path", kCddbCommandPath, kSettingSize, m_strIniPath);
}

// Uses the same keys as LoadCddbSettings. Saving before loading would replace the stored server
// with whatever the globals held.
void CMainFrame::SaveCddbSettings()
{
    WritePrivateProfileString("CDDB", "Host", g_strCddbHost.c_str(), m_strIniPath);
    WriteIniInt("CDDB", "Port", g_cddbSite.m_nPort, m_strIniPath);
    WritePrivateProfileString("CDDB", "Path", g_cddbSite.m_strPath.c_str(), m_strIniPath);
}
