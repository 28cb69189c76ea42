/*
 * Shows a wait text while a worker thread uses the drive, then closes with the result that thread
 * posts. OnInitDialog starts the thread, so the mode, drive and command layer must be set before
 * then. The thread's message comes back through OnPostedMessage to OnPopupMsgDone, which joins it
 * and ends the dialog.
 */
#include "app/cd/PopupMsgDlg.h"

#include "app/Language.h"
#include "audio/cd/ScsiIO.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
const MESSAGE_ENTRY<CPopupMsgDlg> kMessageMap[] = {
    {WM_POPUPMSG_DONE, &CPopupMsgDlg::OnPopupMsgDone},
};
}  // namespace

CPopupMsgDlg::CPopupMsgDlg(QWidget* parent) : CDialog(parent)
{
    setWindowTitle("Notify ...");
    // A title bar without a close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    auto* text = new QLabel(this);
    text->setAlignment(Qt::AlignCenter);
    text->setMinimumWidth(280);
    SetCtrlId(text, IDC_POPUP_TEXT);
    layout->addWidget(text);
}

CPopupMsgDlg::~CPopupMsgDlg()
{
    // Destroying a std::thread that is still joinable would terminate the program.
    if (m_worker.joinable())
        m_worker.join();
}

bool CPopupMsgDlg::OnInitDialog()
{
    m_strText = GetLangString(m_nMode == 0 ? 70 : 71);
    SetDlgItemText(IDC_POPUP_TEXT, m_strText);
    // The thread gets its own copies, but of m_pScsiIO only the pointer: that object must outlive
    // the thread.
    m_worker = std::thread(PopupMsgThread, m_nMode, m_strDrive, m_pScsiIO, GetSafeHwnd());
    return true;
}

bool CPopupMsgDlg::OnPostedMessage(const MSG& msg, LRESULT& result)
{
    if (DispatchMessageTable(this, kMessageMap, msg, result))
        return true;
    return CDialog::OnPostedMessage(msg, result);
}

void CPopupMsgDlg::PopupMsgThread(int mode, std::string drive, CScsiIO* scsi, HWND done)
{
    // Stays false, so 2 is posted, for another mode or for mode 1 with a null scsi.
    bool ok = false;
    if (mode == 0) {
        CScsiIO blank;
        ok = blank.OpenDevice(drive.c_str()) && blank.BlankDisc();
    } else if (mode == 1 && scsi) {
        ok = scsi->WritePause();
    }
    PostMessage(done, WM_POPUPMSG_DONE, ok ? 1 : 2, 0);
}

LRESULT CPopupMsgDlg::OnPopupMsgDone(WPARAM result, LPARAM)
{
    // The worker has posted its last word; from here the caller may use the drive again.
    if (m_worker.joinable())
        m_worker.join();
    EndDialog(static_cast<int>(result));
    return 0;
}
