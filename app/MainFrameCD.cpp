// The main window's CD commands: the drive chooser they share.
#include "app/ChooseCDDriveDlg.h"
#include "app/Language.h"
#include "app/MainFrame.h"
#include "platform/core/MessageOutput.h"
#include "platform/scsi/CdDriveList.h"

// Every false return leaves device empty. No drive gives a message first, while a cancelled dialog
// stays silent. A single drive is taken without asking, so mode matters only with two or more.
bool CMainFrame::ChooseCDDrive(std::string& device, int mode)
{
    device.clear();
    const std::vector<std::string> drives = ListCdDrives();
    if (drives.empty()) {
        ReportMessage(GetLangString(53));
        return false;
    }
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
