#include "app/list/ReloadListDlg.h"

#include "app/framework/Prompt.h"
#include "app/CommandLine.h"
#include "app/list/FileListCtrl.h"
#include "app/list/ListHost.h"
#include "app/list/ReadAhead.h"
#include "app/Language.h"
#include "app/Resource.h"
#include "audio/MusicStruct.h"
#include "audio/cd/CDDB.h"
#include "audio/cd/CdAudioDrive.h"
#include "platform/core/MessageOutput.h"
#include "platform/core/Profile.h"
#include "platform/core/TextFormat.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace {

constexpr size_t kPathSize = 2048;
constexpr int kMaxProgress = 0xFFFF;  // the progress range is a 16-bit value
constexpr int kLogHeight = 180;
// The shortest saved entry, "FileList0=/" and its line end, takes this many bytes;
// a Count beyond what the file can hold is not believed.
constexpr long long kMinEntryBytes = 11;

std::string FileListKey(int i) { return "FileList" + std::to_string(i); }

int SavedCount(const std::string& ini)
{
    int count = GetPrivateProfileInt("FileList", "Count", -1, ini);
    struct stat st;
    long long most = stat(ini.c_str(), &st) == 0 ? st.st_size / kMinEntryBytes : 0;
    return static_cast<int>(std::clamp<long long>(count, 0, most));
}

}  // namespace

std::string AddFileFilter()
{
    std::string filter = GetLangString(25) + "|";
    for (const char* ext : MusicExtensions)
        filter += std::string("*.") + ext + ";";
    filter += "|";
    for (const char* ext : MusicExtensions)
        filter += std::string(ext) + " files|*." + ext + "|";
    filter += GetLangString(26) + "|*.*||";
    return filter;
}

CReloadListDlg::CReloadListDlg(IListHost* host)
    : CDialog(host->GetListCtrl().window()), m_pList(&host->GetListCtrl()), m_strIniPath(host->GetIniPath())
{
    setWindowTitle("Reloading ...");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_stcFile = new QLabel(this);
    m_stcFile->setMinimumWidth(380);
    m_stcFile->setTextFormat(Qt::PlainText);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_btnCancel = new QPushButton("&Cancel", this);
    m_btnCancel->setAutoDefault(false);
    m_edtLog = new QPlainTextEdit(this);
    MakeReadOnlyText(m_edtLog);
    m_edtLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_edtLog->setMinimumHeight(kLogHeight);
    SetCtrlId(m_stcFile, IDC_RELOAD_FILE);
    SetCtrlId(m_progress, IDC_RELOAD_PROGRESS);
    SetCtrlId(m_btnCancel, IDC_RELOAD_CANCEL);
    SetCtrlId(m_edtLog, IDC_RELOAD_LOG);

    layout->addWidget(m_stcFile);
    layout->addWidget(m_progress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btnCancel);
    layout->addLayout(buttons);
    layout->addWidget(m_edtLog, 1);
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnBtnCancel(); });

    m_hWnd = GetSafeHwnd();
    // Arrives once the modal loop runs.
    PostMessage(m_hWnd, WM_LIST_START, 0, 0);
}

CReloadListDlg::~CReloadListDlg()
{
    m_bCancel = true;
    m_worker.Join();
    if (GetMessageSink() == ::GetSafeHwnd(m_edtLog))
        ClearMessageSink();
}

bool CReloadListDlg::OnInitDialog()
{
    m_rcFull = sizeHint().expandedTo(QSize(420, 0));
    // The log stays outside the window until there is something in it.
    m_edtLog->hide();
    layout()->activate();
    resize(m_rcFull.width(), minimumSizeHint().height());
    m_btnCancel->setText(QString::fromStdString(GetLangText("Dialog", "CANCEL")));
    return true;
}

bool CReloadListDlg::OnPostedMessage(const MSG& msg, LRESULT& result)
{
    result = 0;
    if (msg.message == WM_LIST_START) {
        result = OnStartWork(msg.wParam, msg.lParam);
        return true;
    }
    if (msg.message == WM_CLOSE) {
        result = OnWorkDone(msg.wParam, msg.lParam);
        return true;
    }
    return CDialog::OnPostedMessage(msg, result);
}

LRESULT CReloadListDlg::OnStartWork(WPARAM, LPARAM)
{
    if (m_bRunning || IsEnded())
        return 0;
    m_bCancel = false;
    switch (m_nMode) {
    case RELOAD_SAVED: setWindowTitle(QString::fromStdString(GetLangText("ReloadDlg", "reload"))); break;
    case RELOAD_SAVE: setWindowTitle(QString::fromStdString(GetLangText("ReloadDlg", "savelist"))); break;
    default: setWindowTitle(QString::fromStdString(GetLangText("ReloadDlg", "addfile"))); break;
    }
    SetMessageSink(::GetSafeHwnd(m_edtLog));
    m_btnCancel->setEnabled(m_nMode != RELOAD_SAVE);  // a save runs to its end
    m_bRunning = true;
    if (!m_worker.Start([this] { RunMode(); }))
        RunMode();  // no thread to be had: the work is done here, the window waiting
    return 0;
}

void CReloadListDlg::RunMode()
{
    // A CD track's tags come from a CDDB lookup, which Cancel ends as well.
    g_cddb.m_pCancel = &m_bCancel;
    if (m_nMode == RELOAD_SAVE) {
        SaveList();
    } else {
        int count = 0;
        if (m_nMode == RELOAD_SAVED)
            count = SavedCount(m_strIniPath);
        else if (m_nMode == RELOAD_FILE_DIALOG || m_nMode == RELOAD_DROPPED || m_nMode == RELOAD_COMMAND_LINE)
            count = static_cast<int>(m_arrFiles.size());
        else if (m_nMode == RELOAD_CD)
            count = ListCdTracks();
        SetRange(count);
        auto path = [this](int i) {
            return m_nMode == RELOAD_SAVED ? GetPrivateProfileString("FileList", FileListKey(i), "", kPathSize, m_strIniPath)
                                           : m_arrFiles[i];
        };
        // The files are read ahead on every core and added here in their order.
        CListReadAhead reads(count, path);
        int i = 0;
        for (; i < count && !m_bCancel; ++i) {
            LIST_FILE_READ read = reads.Take(i);
            ShowItem(i + 1, read.strPath, i + 1 == count);
            if (!m_pList->AddReadFile(std::move(read)))
                ++m_nNotAdded;
        }
        m_nNotAdded += count - i;  // a cancel left these out
        m_pList->FlushAddedItems();
    }
    g_cddb.m_pCancel = nullptr;
    PostMessage(m_hWnd, WM_CLOSE, 0, 0);
}

int CReloadListDlg::ListCdTracks()
{
    std::uint32_t error = 0;
    if (!ListCdTrackPaths(m_strDrive, m_arrFiles, error))
        ReportMessage(FormatText("Can't seek/read file , because %s.", CdErrorText(error)) + " - " + m_strDrive);
    return static_cast<int>(m_arrFiles.size());
}

void CReloadListDlg::SaveList()
{
    // The whole list replaces the saved one in one write, and no cancel cuts it short:
    // a list saved in part would be all the next start finds.
    const int count = m_pList->GetItemCount();
    SetRange(count);
    std::set<std::string> written;
    std::vector<std::pair<std::string, std::string>> entries{{"Count", ""}};
    for (int i = 0; i < count; ++i) {
        // The tracks of a CUE-split file share its path: it is saved once and split again on reload.
        std::string path = m_pList->GetItem(i).strPath;
        if (written.count(path))
            continue;
        if (path.find_first_of("\r\n") != std::string::npos) {
            // It would break the settings file's lines.
            ReportMessage(GetLangText("ReloadDlg", "linebreak") + std::string(" - ") + path);
            continue;
        }
        ShowItem(i + 1, path, i + 1 == count);
        entries.emplace_back(FileListKey(static_cast<int>(written.size())), path);
        written.insert(path);
    }
    entries[0].second = std::to_string(written.size());
    if (!WritePrivateProfileSection("FileList", entries, m_strIniPath))
        ReportMessage(FormatText(GetLangText("ReloadDlg", "cantwrite"), m_strIniPath));
}

void CReloadListDlg::ShowItem(int number, const std::string& path, bool last)
{
    // The name and the bar change a few times a second, not once per file.
    auto now = std::chrono::steady_clock::now();
    if (!last && now - m_lastShown < std::chrono::milliseconds(100))
        return;
    m_lastShown = now;
    PostCallToHandle(m_hWnd, [this, number, text = QString::fromStdString(path)] {
        m_stcFile->setText(text);
        m_progress->setValue(std::min(number, kMaxProgress));
    });
}

void CReloadListDlg::SetRange(int count)
{
    PostCallToHandle(m_hWnd, [this, count] { m_progress->setRange(0, std::clamp(count, 0, kMaxProgress)); });
}

LRESULT CReloadListDlg::OnWorkDone(WPARAM, LPARAM)
{
    if (!m_bRunning) {
        // A close request with the log on screen ends the dialog.
        if (m_bShowLog)
            EndDialog(0);
        return 0;
    }
    m_worker.Join();  // it posted this as its last act
    m_bRunning = false;
    ClearMessageSink();
    if (m_edtLog->toPlainText().isEmpty()) {
        EndDialog(0);
        return 0;
    }
    m_bHadMessages = true;
    if (g_nCommandVerb != VERB_NONE && !GetPrompt().CanAsk()) {
        // A script's verb run: nobody could read the log and close it.
        WriteUnseenText(m_edtLog->toPlainText().toStdString());
        EndDialog(0);
        return 0;
    }
    m_btnCancel->setText(QString::fromStdString(GetLangString(75)));
    m_btnCancel->setEnabled(true);
    m_bShowLog = true;
    m_edtLog->show();
    resize(m_rcFull);
    return 0;
}

void CReloadListDlg::OnBtnCancel()
{
    if (m_bShowLog)
        EndDialog(0);
    else
        RequestCancel();
}

void CReloadListDlg::OnCancel()
{
    // Escape during the run does nothing: only the button and the close box stop it.
    if (!m_bRunning)
        EndDialog(0);
}

void CReloadListDlg::OnClose()
{
    if (m_bRunning)
        RequestCancel();
    else
        EndDialog(0);
}

void CReloadListDlg::RequestCancel()
{
    // Adding may stop before the next file; a save always runs to its end.
    m_bCancel = m_nMode != RELOAD_SAVE;
}
