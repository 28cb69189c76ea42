/*
 * Fetches the installer and its signature on a worker thread while the dialog stays usable.
 * OnUpdateNow starts the thread, which reports by posted messages, so the widgets are changed only
 * on the dialog's own thread. In the other direction, m_bAbort asks the transfer to stop at its
 * next progress report. Once a download has begun, OnDownloadDone ends the dialog, and the
 * signature is fetched here but not checked.
 */
#include "app/update/UpdateDlg.h"

#include "platform/core/Folders.h"
#include "platform/core/TextFormat.h"
#include "platform/net/Download.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

const MESSAGE_ENTRY<CUpdateDlg> kMessageMap[] = {
    {WM_DOWNLOAD_PROGRESS, &CUpdateDlg::OnDownloadProgress},
    {WM_DOWNLOAD_DONE, &CUpdateDlg::OnDownloadDone},
};

}  // namespace

bool CDownloadCallback::OnProgress(std::uint64_t now, std::uint64_t total)
{
    // The transfer reports many times a second; the dialog hears each new state once.
    if (now != m_lastNow || total != m_lastTotal) {
        m_lastNow = now;
        m_lastTotal = total;
        PostMessage(m_pDlg->GetSafeHwnd(), WM_DOWNLOAD_PROGRESS, static_cast<WPARAM>(now),
                    static_cast<LPARAM>(total));
    }
    // False tells the transfer to stop.
    return !m_bAbort.load();
}

CUpdateDlg::CUpdateDlg(QWidget* parent, const UPDATE_SETTINGS& settings)
    : CDialog(parent), m_pCallback(std::make_unique<CDownloadCallback>(this)), m_settings(settings)
{
    setWindowTitle("Auto Update");
    // These flags give a title bar without a close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    auto* info = new QLabel(this);
    info->setWordWrap(true);
    info->setMinimumWidth(340);
    SetCtrlId(info, IDC_UPDATE_INFO);
    layout->addWidget(info);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    SetCtrlId(m_progress, IDC_UPDATE_PROGRESS);
    layout->addWidget(m_progress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_btnUpdate = new QPushButton("Update Now", this);
    SetCtrlId(m_btnUpdate, IDC_UPDATE_NOW);
    m_btnLater = new QPushButton("Later", this);
    SetCtrlId(m_btnLater, IDC_UPDATE_LATER);
    for (QPushButton* b : {m_btnUpdate, m_btnLater}) {
        // Keeps Enter from starting a download or dismissing the offer through an auto-default
        // button.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(m_btnUpdate, &QPushButton::clicked, this, [this] { OnUpdateNow(); });
    connect(m_btnLater, &QPushButton::clicked, this, [this] { OnLater(); });
}

CUpdateDlg::~CUpdateDlg()
{
    // The flag comes before the join, which would otherwise wait for the whole download. The
    // thread uses m_pCallback and m_settings, so it must have ended before the members are
    // destroyed.
    m_pCallback->m_bAbort = true;
    m_thread.Join();
}

bool CUpdateDlg::OnPostedMessage(const MSG& msg, LRESULT& result)
{
    if (DispatchMessageTable(this, kMessageMap, msg, result))
        return true;
    return CDialog::OnPostedMessage(msg, result);
}

bool CUpdateDlg::OnInitDialog()
{
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_strInfo = FormatText("Find a new version available(ver %s), download and update now ?", m_strNewVersion.c_str());
    UpdateData();
    return true;
}

void CUpdateDlg::UpdateData() { SetDlgItemText(IDC_UPDATE_INFO, m_strInfo); }

std::string CUpdateDlg::PartPath() const
{
    std::string folder;
    GetDataFolder(folder);
    return folder + kInstallerName + ".part";
}

void CUpdateDlg::OnUpdateNow()
{
    // Prevents a second click from starting another thread on the same part file.
    m_btnUpdate->setEnabled(false);
    // The label doubles as the dialog's state: OnLater closes the dialog itself only while it
    // still reads "Later", so changing that text means changing the test there.
    m_btnLater->setText("Cancel");
    // OnLater now leaves closing to the final message, so one must arrive even without a thread.
    // Its 0 takes the ordinary failure path.
    if (!m_thread.Start([this] { DownloadThread(); }))
        PostMessage(GetSafeHwnd(), WM_DOWNLOAD_DONE, 0, 0);  // no thread to download on
}

void CUpdateDlg::OnLater()
{
    m_bCancelled = true;
    m_pCallback->m_bAbort = true;
    // While a download runs, its thread's report ends the dialog.
    if (m_btnLater->text() == "Later")
        EndDialog(IDCANCEL);
}

void CUpdateDlg::DownloadThread()
{
    std::string part = PartPath();
    auto progress = [this](std::uint64_t now, std::uint64_t total) { return m_pCallback->OnProgress(now, total); };
    bool ok = DownloadToFile(InstallerUrl(m_settings), part, progress) == DownloadResult::Ok;
    if (ok) {
        DOWNLOAD_LIMITS limits;
        limits.nMaxBytes = kMaxSignatureBytes;
        // Does not go through OnProgress, so the bar and the byte counts do not start again for
        // the small signature file.
        auto keepGoing = [this](std::uint64_t, std::uint64_t) { return !m_pCallback->m_bAbort.load(); };
        ok = DownloadToFile(InstallerUrl(m_settings) + ".sig", part + ".sig", keepGoing, limits) == DownloadResult::Ok;
        // Without its signature the installer cannot be accepted, so it is not kept.
        if (!ok)
            std::remove(part.c_str());
    }
    // Posted last and on success and failure alike, since the dialog waits for it to close.
    PostMessage(GetSafeHwnd(), WM_DOWNLOAD_DONE, ok ? 1 : 0, 0);
}

LRESULT CUpdateDlg::OnDownloadProgress(WPARAM now, LPARAM total)
{
    auto t = static_cast<std::uint64_t>(total);
    // A total of 0 gives no percentage, so the bar stays put while the text still counts. 50 of
    // 200 bytes shows 25, and more bytes than announced stop at 100.
    if (t > 0)
        m_progress->setValue(static_cast<int>(std::min<std::uint64_t>(now * 100 / t, 100)));
    m_strInfo = FormatText("downloading ... %u/%u", static_cast<std::uint64_t>(now), t);
    UpdateData();
    return 0;
}

LRESULT CUpdateDlg::OnDownloadDone(WPARAM ok, LPARAM)
{
    // The message was the thread's last act, so this wait is short; afterwards nothing is still
    // writing to the part file removed below.
    m_thread.Join();
    // A cancel wins even over a download that finished meanwhile: ok may be 1 here and the file is
    // still removed.
    if (m_pCallback->m_bAbort) {
        m_bCancelled = true;
        std::remove(PartPath().c_str());
        EndDialog(IDCANCEL);
        return 0;
    }
    m_strInfo = ok ? "Download completed." : "Download failed.";
    UpdateData();
    m_bDownloaded = ok != 0;
    // A failed download also ends with IDOK; m_bDownloaded tells the two apart.
    EndDialog(IDOK);
    return 0;
}
