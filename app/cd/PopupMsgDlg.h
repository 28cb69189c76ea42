// The modal wait dialog that runs one drive operation on a worker thread: blanking a
// rewritable disc (mode 0) or writing the CD writer's first pause (mode 1). It has no
// buttons and cannot be ended early: the operation uses the drive until it is done.
#pragma once
#include "app/framework/Dialog.h"

#include <string>
#include <thread>

class CScsiIO;

constexpr UINT WM_POPUPMSG_DONE = WM_USER + 100;  // wParam: 1 succeeded, 2 failed
constexpr int IDD_POPUP_MSG = 173;
constexpr int IDC_POPUP_TEXT = 1076;

class CPopupMsgDlg : public CDialog {
public:
    explicit CPopupMsgDlg(QWidget* parent = nullptr);
    ~CPopupMsgDlg() override;  // joins the worker

    bool OnInitDialog() override;
    bool OnPostedMessage(const MSG& msg, LRESULT& result) override;
    LRESULT OnPopupMsgDone(WPARAM result, LPARAM);
    // Escape, Enter and the close box leave the dialog open.
    void OnOK() override {}
    void OnCancel() override {}
    void OnClose() override {}

    // The operation; its result is posted to `done`.
    static void PopupMsgThread(int mode, std::string drive, CScsiIO* scsi, HWND done);

    std::string m_strDrive;         // mode 0: the drive's device path
    int m_nMode = 0;
    std::string m_strText;
    CScsiIO* m_pScsiIO = nullptr;   // mode 1: the CD writer's command layer, not owned

private:
    std::thread m_worker;
};
