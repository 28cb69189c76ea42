// The folder search dialog: walks a folder, with its subfolders when asked, on a
// worker thread and adds every supported file (or every file of one type) to the
// list as it is found. The dialog stays until the worker has finished.
#pragma once
#include "app/framework/Dialog.h"
#include "app/framework/Framework.h"

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>

class CFileListCtrl;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// True when the name ends in "." and the type's extension (case ignored) and has a
// name before it.
bool HasFormatExtension(int type, const std::string& name);
// Filter 0: any supported type; k (1 to 28): type code k - 1 only; else nothing.
bool MatchFormatFilter(int filter, const std::string& name);

// What one search walk needs; the callbacks run on the walking thread.
struct SEARCH_CONTEXT {
    int nFilter = 0;
    bool bRecursive = true;
    const std::atomic<bool>* pRunning = nullptr;
    int nFound = 0;
    CFileListCtrl* pList = nullptr;
    std::function<void(const std::string&)> showPath;  // the entry being examined
    std::function<void(int)> showFound;                // the count after each match
    // Folders already walked, by device and inode, so a link loop is entered once.
    std::set<std::pair<dev_t, ino_t>> visited;
};

// Depth first, each folder's entries by name as a file manager lists them (CompareNames),
// whatever order the disk keeps them in. Only regular files (or links to them) are
// added; a folder is walked once however it is reached.
void SearchFolder(SEARCH_CONTEXT& ctx, const std::string& folder);

class CSearchDirectory : public CDialog {
public:
    explicit CSearchDirectory(QWidget* parent = nullptr);
    ~CSearchDirectory() override;  // a running search is stopped and joined

    std::string m_strFolder;
    bool m_bRecursive = true;
    CFileListCtrl* m_pList = nullptr;

    bool OnInitDialog() override;
    // Escape and the close box: during a search they stop it, otherwise they close.
    void OnCancel() override;
    void OnClose() override;
    bool OnPostedMessage(const MSG& msg, LRESULT& result) override;

    void OnBrowse();
    void OnStart();
    void OnBtnCancel();

    bool IsSearching() const { return m_bSearching; }
    bool IsStopRequested() const { return m_bSearching && !m_bRunning.load(); }

private:
    void StartSearch();
    void SearchThread();  // the worker
    LRESULT OnSearchDone(WPARAM, LPARAM);
    void EndSearch();
    void EnableControls(bool enable);

    QLineEdit* m_edtFolder;
    QToolButton* m_btnBrowse;
    QComboBox* m_cbFilter;
    QCheckBox* m_chkRecursive;
    QPushButton* m_btnStart;
    QPushButton* m_btnCancel;
    QLabel* m_stcCurPath;
    QLabel* m_stcFound;
    QWidget* m_pProgress;  // the two progress lines, shown while searching
    HWND m_hWnd;
    bool m_bSearching = false;
    std::atomic<bool> m_bRunning{false};
    int m_nFilter = 0;
    CWorkerThread m_worker;
};
