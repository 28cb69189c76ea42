// The offer of a newer version: downloads its installer and signature with a progress
// bar and a cancel button. Enter, Escape and the close box do nothing; the dialog ends
// only before a download starts or when the downloading thread has reported its end.
#pragma once
#include "app/update/UpdateCheck.h"
#include "app/framework/Dialog.h"
#include "app/framework/Framework.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class QProgressBar;
class QPushButton;
class CUpdateDlg;

constexpr int IDD_UPDATE = 141;
constexpr int IDC_UPDATE_INFO = 1075;
constexpr int IDC_UPDATE_NOW = 1073;
constexpr int IDC_UPDATE_LATER = 1074;
constexpr int IDC_UPDATE_PROGRESS = 1015;
constexpr UINT WM_DOWNLOAD_PROGRESS = WM_USER + 100;
constexpr UINT WM_DOWNLOAD_DONE = WM_USER + 101;

// The downloading thread's progress reports, posted to the dialog.
class CDownloadCallback {
public:
    explicit CDownloadCallback(CUpdateDlg* dlg) : m_pDlg(dlg) {}
    // Downloading thread; false once the user or shut-down has aborted.
    bool OnProgress(std::uint64_t now, std::uint64_t total);

    CUpdateDlg* m_pDlg;
    std::atomic<bool> m_bAbort{false};

private:
    std::uint64_t m_lastNow = ~0ull, m_lastTotal = ~0ull;
};

class CUpdateDlg : public CDialog {
public:
    CUpdateDlg(QWidget* parent, const UPDATE_SETTINGS& settings);
    ~CUpdateDlg() override;  // aborts and joins a download still running

    bool OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
    void OnClose() override {}
    bool OnPostedMessage(const MSG& msg, LRESULT& result) override;

    void OnUpdateNow();
    void OnLater();
    LRESULT OnDownloadProgress(WPARAM now, LPARAM total);
    LRESULT OnDownloadDone(WPARAM ok, LPARAM);

    // Where the installer is downloaded to, beside its final name in the data folder.
    std::string PartPath() const;

    std::string m_strInfo;
    std::string m_strNewVersion;
    bool m_bDownloaded = false;
    bool m_bCancelled = false;
    QProgressBar* m_progress;
    QPushButton* m_btnUpdate;
    QPushButton* m_btnLater;
    std::unique_ptr<CDownloadCallback> m_pCallback;

private:
    void DownloadThread();
    void UpdateData();

    UPDATE_SETTINGS m_settings;
    CWorkerThread m_thread;
};
