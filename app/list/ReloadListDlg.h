// The list worker dialog: every bulk change of the file list runs through it on a
// worker thread (reloading the saved list, adding chosen, dropped or command-line
// files, saving the list). It shows the file being handled and collects the run's
// messages in a log, shown at the end only when something was logged.
#pragma once
#include "app/framework/Dialog.h"
#include "app/framework/Framework.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

class CFileListCtrl;
class IListHost;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

enum ReloadMode {
    RELOAD_SAVED = 0,      // the [FileList] of converter.ini
    RELOAD_FILE_DIALOG = 1,
    RELOAD_DROPPED = 2,
    RELOAD_COMMAND_LINE = 3,
    RELOAD_SAVE = 4,       // writes the list to [FileList]
    RELOAD_CD = 5,         // the audio tracks of the disc in m_strDrive
};

// The Add File dialog's filter: all supported types, one choice per type, all files.
std::string AddFileFilter();

class CReloadListDlg : public CDialog {
public:
    explicit CReloadListDlg(IListHost* host);
    ~CReloadListDlg() override;  // a worker still running is stopped and joined

    int m_nMode = RELOAD_SAVED;
    std::vector<std::string> m_arrFiles;  // the paths of modes 1 to 3, in order
    std::string m_strDrive;               // mode 5: the drive's device path

    bool OnInitDialog() override;
    // Escape: ignored during the run, afterwards the end.
    void OnCancel() override;
    // The close box: during the run a cancel request, afterwards the end.
    void OnClose() override;
    bool OnPostedMessage(const MSG& msg, LRESULT& result) override;
    void OnBtnCancel();

    bool IsRunning() const { return m_bRunning; }
    bool IsLogShown() const { return m_bShowLog; }
    // The run reported something (a file it could not add, a save that failed).
    bool HadMessages() const { return m_bHadMessages; }
    // Files of the run that did not join the list.
    int NotAddedCount() const { return m_nNotAdded.load(); }
    bool IsCancelRequested() const { return m_bCancel.load(); }

private:
    LRESULT OnStartWork(WPARAM, LPARAM);
    LRESULT OnWorkDone(WPARAM, LPARAM);
    void RunMode();  // the worker
    void SaveList();  // all or nothing
    int ListCdTracks();  // mode 5: the disc's track items into m_arrFiles
    void RequestCancel();
    // Worker thread; the last item always shows, the others a few times a second.
    void ShowItem(int number, const std::string& path, bool last);
    void SetRange(int count);                            // any thread

    CFileListCtrl* m_pList;
    std::string m_strIniPath;
    HWND m_hWnd;
    std::atomic<bool> m_bCancel{false};
    std::atomic<int> m_nNotAdded{0};
    bool m_bRunning = false;
    bool m_bShowLog = false;
    bool m_bHadMessages = false;
    QSize m_rcFull;
    QProgressBar* m_progress;
    QLabel* m_stcFile;
    QPlainTextEdit* m_edtLog;
    QPushButton* m_btnCancel;
    CWorkerThread m_worker;
    std::chrono::steady_clock::time_point m_lastShown;
};
