#include "app/convert/ConvertDialog.h"

#include "app/convert/ConvertJob.h"
#include "app/convert/FileExistDlg.h"
#include "app/Language.h"
#include "app/framework/Framework.h"
#include "app/framework/Prompt.h"
#include "app/framework/StopSignals.h"
#include "audio/MusicFactory.h"
#include "audio/RangeEnd.h"
#include "audio/ResampleMusic.h"
#include "platform/core/Folders.h"
#include "platform/core/MessageOutput.h"
#include "platform/core/Process.h"
#include "platform/core/TextFormat.h"
#include "platform/core/Tick.h"
#include "platform/core/Trash.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 563;
constexpr int kHeight = 171;
// Where a finished run shows its log, in place of the progress area above the button.
constexpr QPoint kLogPlace(28, 5);
// A written file may differ from its source by less than this and still pass.
constexpr std::int64_t kLengthToleranceMs = 1000;
constexpr DWORD kShowIntervalMs = 100;
// What a job holds at once: its source, its output, the output again while its tag is
// rewritten or its length checked; the threads of its reader and decoder.
constexpr int kJobDescriptors = 4;
constexpr int kJobThreads = 2;
// Descriptors the run keeps for itself beside its jobs.
constexpr int kRunDescriptors = 4;

// Whether a job that could not start may have lacked a descriptor or a thread.
bool ResourcesShort()
{
    return FreeDescriptors() < 2 * kJobDescriptors || !ThreadsAvailable(kJobThreads);
}

const MESSAGE_ENTRY<CConvertDialog> kMessageMap[] = {
    {WM_CONVERT_START, &CConvertDialog::OnConvertStart},
    {WM_MUSIC_PROGRESS, &CConvertDialog::OnMusicProgress},
    {WM_MUSIC_FINISHED, &CConvertDialog::OnMusicFinished},
};

// The controls that show a job's progress; the finished run hides them for the log.
const int kProgressCtrls[] = {IDC_CVT_FROM_LABEL, IDC_CVT_TO_LABEL, IDC_CVT_FROM,      IDC_CVT_TO,
                              IDC_CVT_PROGRESS,   IDC_CVT_FILE_TIME, IDC_CVT_TOTAL_TIME, IDC_CVT_PERCENT};

std::mutex g_cdMutex;
CConvertDialog::CdWriterMaker g_cdWriterMaker;

std::string LangOr(const std::string& text, const char* english) { return text.empty() ? english : text; }

// "elapsed h:m:s, remaining h:m:s" through a language text of six numbers.
std::string TimeText(const std::string& format, std::int64_t elapsedSec, std::int64_t remainSec)
{
    return FormatText(format, elapsedSec / 3600, elapsedSec % 3600 / 60, elapsedSec % 60,
                      remainSec / 3600, remainSec % 3600 / 60, remainSec % 60);
}

// What is left of a job that has done p permille in elapsedSec, at the same pace.
std::int64_t JobRemainSec(std::int64_t elapsedSec, std::int64_t p)
{
    return p > 0 ? std::max<std::int64_t>(0, (1000 - p) * elapsedSec / p) : 0;
}

}  // namespace

// What a job's writer posts goes on to the dialog; its finished message is also noted
// at once, so a stop knows which jobs had made their whole file while their message
// still waited in the queue.
class CConvertDialog::CJobHandle : public CWndHandle {
public:
    explicit CJobHandle(CConvertDialog* dlg) : CWndHandle(nullptr, dlg) {}
    void Post(const MSG& msg) override
    {
        if (msg.message == WM_MUSIC_FINISHED) {
            std::lock_guard lock(m_mutex);
            m_finished.insert(msg.lParam);
        }
        CWndHandle::Post(msg);
    }
    bool HasFinished(LPARAM job)
    {
        std::lock_guard lock(m_mutex);
        return m_finished.count(job) > 0;
    }

private:
    std::mutex m_mutex;
    std::set<LPARAM> m_finished;
};

void CConvertDialog::SetCdWriterMaker(CdWriterMaker maker)
{
    std::lock_guard lock(g_cdMutex);
    g_cdWriterMaker = std::move(maker);
}

int RunJobLimit()
{
    // No more jobs than the descriptor limit leaves room for.
    const int room = std::max(1, (FreeDescriptors() - kRunDescriptors) / kJobDescriptors);
    long n = std::min({UsableProcessors(), 256, room});
    if (const char* v = std::getenv("TUNEMILL_JOBS")) {
        char* end = nullptr;
        const long wanted = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && wanted >= 1)
            n = std::min(n, wanted);
    }
    return static_cast<int>(n);
}

void CConvertDialog::JOB_LOG::Add(const std::string& line)
{
    std::lock_guard lock(mutex);
    lines.push_back(line);
}

CConvertDialog::RUNNING::~RUNNING()
{
    if (reader)
        reader->CancelConvert();
    delete reader;  // its thread has ended before the writer it feeds goes
    delete writer;
}

CConvertDialog::CConvertDialog(QWidget* parent)
    : CDialog(parent), m_getTick(GetTickCount), m_pJobHandle(std::make_unique<CJobHandle>(this))
{
    setWindowTitle("Converting");
    SetOpeningSize(QSize(kWidth, kHeight));
    auto addLabel = [this](int id, const char* text, QRect rect) {
        auto* label = new QLabel(text, this);
        label->setGeometry(rect);
        SetCtrlId(label, id);
        return label;
    };
    auto addEdit = [this](int id, QRect rect) {
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(true);
        edit->setGeometry(rect);
        SetCtrlId(edit, id);
        return edit;
    };
    // The progress area fills the window within the margins.
    addLabel(IDC_CVT_FROM_LABEL, "From:", QRect(11, 12, 40, 20));
    addEdit(IDC_CVT_FROM, QRect(55, 11, 497, 22));
    addLabel(IDC_CVT_TO_LABEL, "To:", QRect(11, 37, 40, 20));
    addEdit(IDC_CVT_TO, QRect(55, 36, 497, 22));
    m_progress = new QProgressBar(this);
    m_progress->setGeometry(11, 63, 468, 18);
    m_progress->setTextVisible(false);
    SetCtrlId(m_progress, IDC_CVT_PROGRESS);
    QLabel* percent = addLabel(IDC_CVT_PERCENT, "", QRect(485, 63, 67, 18));
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    addEdit(IDC_CVT_FILE_TIME, QRect(11, 86, 541, 20));
    addEdit(IDC_CVT_TOTAL_TIME, QRect(11, 109, 541, 20));
    m_btnCancel = new QPushButton("&Cancel", this);
    m_btnCancel->setGeometry(236, 135, 90, 25);
    m_btnCancel->setDefault(true);
    SetCtrlId(m_btnCancel, IDC_CVT_BUTTON);
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnCancelConvert(); });
    // Hidden until the run is over; then it shows at its place, above the button.
    m_log = new QPlainTextEdit(this);
    MakeReadOnlyText(m_log);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_log->setGeometry(QRect(kLogPlace, QSize(507, 124)));
    SetCtrlId(m_log, IDC_CVT_LOG);
}

CConvertDialog::~CConvertDialog()
{
    if (m_bRunStarted && !m_bOneFile) {
        m_pReader = m_pWriter = nullptr;  // a conversion run's jobs own theirs
        m_running.clear();
    }
    if (m_pReader)
        m_pReader->CancelConvert();
    DeleteReader();  // its thread has ended before the writer it feeds goes
    delete m_pWriter;
    m_pWriter = nullptr;
    if (m_bRunStarted)
        SetStopTaker(nullptr);
    if (m_hLog && GetMessageSink() == m_hLog)
        ClearMessageSink();
}

int CConvertDialog::Run(bool oneFile)
{
    m_bOneFile = oneFile;
    m_bFirstFile = true;
    // The run shows its progress in the main window's title too; it gets its own back.
    QPointer<QWidget> main = AfxGetMainWnd();
    const QString title = main ? main->windowTitle() : QString();
    int result = DoModal();
    SetStopTaker(nullptr);
    ClearMessageSink();
    if (main && main != this)
        main->setWindowTitle(title);
    return result;
}

bool CConvertDialog::OnInitDialog()
{
    PostMessage(GetSafeHwnd(), WM_CONVERT_START, 0, 0);
    setWindowTitle(QString::fromStdString(GetLangTextOr("CvtDlg", "Title", "Converting")));
    SetDlgItemText(IDC_CVT_FROM_LABEL, GetLangTextOr("CvtDlg", "From", "From:"));
    SetDlgItemText(IDC_CVT_TO_LABEL, GetLangTextOr("CvtDlg", "To", "To:"));
    SetDlgItemText(IDC_CVT_BUTTON, GetLangTextOr("Dialog", "Cancel", "&Cancel"));
    m_hLog = ::GetSafeHwnd(m_log);
    SetMessageSink(m_hLog);
    m_log->hide();
    return true;
}

bool CConvertDialog::OnPostedMessage(const MSG& msg, LRESULT& result)
{
    if (DispatchMessageTable(this, kMessageMap, msg, result))
        return true;
    return CDialog::OnPostedMessage(msg, result);
}

DWORD CConvertDialog::Now() const { return m_getTick ? m_getTick() : GetTickCount(); }

CMusic* CConvertDialog::MakeReader(const MUSIC_STRUCT& src)
{
    CMusic* reader = nullptr;
    InitSrcMusic(src, &reader);
    return reader;
}

CMusic* CConvertDialog::MakeWriter(const MUSIC_STRUCT& dst)
{
    if (dst.nType != TYPE_CDA)
        return CreateWriterMusic(dst);
    std::lock_guard lock(g_cdMutex);
    return g_cdWriterMaker ? g_cdWriterMaker(m_strDrivePath, m_nTrackSectors, m_nTrackCount)
                           : CreateCdWriterMusic(m_strDrivePath, m_nTrackSectors, m_nTrackCount);
}

CMusic* CConvertDialog::NewWriter(const MUSIC_STRUCT& dst)
{
    CMusic* writer = MakeWriter(dst);
    if (!writer)
        return nullptr;
    writer->m_music = dst;
    writer->m_hNotifyWnd = GetSafeHwnd();
    return writer;
}

void CConvertDialog::InitDstMusic(const MUSIC_STRUCT& dst)
{
    delete m_pWriter;
    m_pWriter = NewWriter(dst);
}

LRESULT CConvertDialog::OnConvertStart(WPARAM, LPARAM)
{
    m_progress->setRange(0, 100);
    m_nJobTotal = static_cast<std::int32_t>(m_jobs.size());
    m_nJobIndex = 0;
    m_bRunStarted = true;
    m_dwRunStartTick = Now();
    m_nStopSignal = StopSignal();
    SetStopTaker([this] { StopBySignal(); });
    for (const std::string& note : m_arrNotes)
        ReportMessage(note);
    StartNextJob();
    return 0;
}

void CConvertDialog::ShowTexts(bool force)
{
    // A run of short files changes these faster than anyone can read, and each change of
    // the bar repaints at once: at most every 100 ms, and what was held back shows then.
    if (m_bRunFinished)
        return;
    const DWORD now = Now();
    if (!force && m_bShown && now - m_dwShownTick < kShowIntervalMs) {
        if (!m_bShowPending) {
            m_bShowPending = true;
            QTimer::singleShot(kShowIntervalMs, this, [this] {
                if (m_bShowPending)
                    ShowTexts(true);
            });
        }
        return;
    }
    m_bShown = true;
    m_bShowPending = false;
    m_dwShownTick = now;
    m_progress->setValue(m_nBarValue);
    setWindowTitle(QString::fromStdString(m_strCaption));
    if (QWidget* main = AfxGetMainWnd(); main && main != this)
        main->setWindowTitle(QString::fromStdString(m_strCaption));
    SetDlgItemText(IDC_CVT_FROM, m_strFrom);
    SetDlgItemText(IDC_CVT_TO, m_strTo);
    SetDlgItemText(IDC_CVT_PERCENT, m_strPercent);
    SetDlgItemText(IDC_CVT_FILE_TIME, m_strFileTime);
    SetDlgItemText(IDC_CVT_TOTAL_TIME, m_strTotalTime);
}

void CConvertDialog::StartNextJob()
{
    if (m_bOneFile)
        StartNextPart();
    else
        StartJobs();
}

void CConvertDialog::StartNextPart()
{
    // Jobs that cannot start are passed over here, in a loop rather than by recursion.
    for (;;) {
        if (m_nStopSignal) {
            m_bCancel = true;
            FinishRun(false);
            return;
        }
        if (m_jobs.empty()) {
            FinishRun(true);
            return;
        }
        const _CONVERTSTRUCT& job = m_jobs.front();
        m_strFileTime.clear();
        m_strPercent.clear();
        m_strTotalTime.clear();
        m_nBarValue = 0;
        m_strFrom = job.src.strPath;
        if (m_bFirstFile)
            m_strTo = job.dst.strPath;  // a one-writer run keeps showing its one output
        ++m_nJobIndex;
        m_strCaption = FormatText(m_bBurnMode ? GetLangString(6) : GetLangString(7), m_nJobIndex, m_nJobTotal);
        ShowTexts();

        const std::string source = job.src.strPath;
        StartResult started = BeginPart(job.src, job.dst);
        if (started == StartResult::Started)
            return;
        if (m_bBurnMode) {
            ShowMessageBox(FormatText(GetLangString(8), source), MB_OK);
            DeleteReader();
            FinishRun(false);
            return;
        }
        // Every job that did not run is reported, the last one too.
        ReportMessage(FormatText(GetLangString(9), source));
        ++m_nFailed;
        EndJob();
        if (m_bCancel || started == StartResult::NoWriter || started == StartResult::Refused) {
            // Without its one output a joined run cannot go on, nor without one of its parts.
            FinishRun(false);
            return;
        }
        PopJob();
    }
}

CConvertDialog::StartResult CConvertDialog::BeginPart(const MUSIC_STRUCT& src, const MUSIC_STRUCT& dst)
{
    m_bJobStarted = false;
    m_bReaderCancelled = false;
    // A range of no length would give a broken file (a file of unknown length is read to its end).
    if (src.format.llConvertMs <= 0 && src.format.llLengthMs > 0)
        return StartResult::Failed;
    m_pReader = MakeReader(src);
    if (!m_pReader)
        return StartResult::Failed;
    if (m_bFirstFile && !m_bBurnMode && (!MakeTargetFolder(dst.strPath) || !TargetNameFits(dst.strPath)))
        return StartResult::NoWriter;
    if (m_bFirstFile) {
        m_bFirstFile = false;
        if (m_bBurnMode) {
            InitDstMusic(dst);
            if (!m_pWriter || !m_pWriter->InitWriter())
                return StartResult::NoWriter;
        } else {
            delete m_pWriter;
            m_pWriter = OpenWriter(dst, m_jobs.front().bOverwrite, m_oneOut);
            if (!m_pWriter)
                return StartResult::NoWriter;
        }
        m_bWriterOpen = true;
        m_firstFormat = dst.format;
        m_pWriter->m_bFinalize = false;
    } else {
        if (!m_pWriter || !m_bWriterOpen)
            return StartResult::NoWriter;
        // One output has one sample rate and channel count: a part in another is
        // converted to them on its way in.
        MUSIC_FORMAT part = dst.format;
        const bool resample = !m_bBurnMode && (part.nSampleRate != m_firstFormat.nSampleRate ||
                                               part.nChannels != m_firstFormat.nChannels);
        if (resample) {
            part.nSampleRate = m_firstFormat.nSampleRate;
            part.nChannels = m_firstFormat.nChannels;
        }
        m_pWriter->m_music.format = part;
        if (resample) {
            m_pResampler = std::make_unique<CResampleMusic>(src.strPath.c_str(), m_pWriter);
            m_pResampler->m_music.format = dst.format;
            if (!m_pResampler->InitWriter())
                return StartResult::Refused;
        }
        m_pWriter->StartProgress();
    }
    // The last part closes the output; so does a part started after a stop request.
    if (m_jobs.size() == 1 || m_bCancel)
        m_pWriter->m_bFinalize = true;
    // A source that runs to its end is read to its real end, not to its header's length;
    // a burn's tracks were laid out from the listed lengths.
    m_pWriter->m_bStopAtLength = m_bBurnMode || RangeLengthMs(src.format) >= 0;
    if (!m_pReader->StartConvert(m_pResampler ? static_cast<CMusic*>(m_pResampler.get()) : m_pWriter))
        return StartResult::Failed;
    if (m_pWriter->m_bFinalize)
        m_bWriterFinalized = true;
    m_dwJobStartTick = Now();
    m_bJobStarted = true;
    return StartResult::Started;
}

LRESULT CConvertDialog::OnMusicProgress(WPARAM permille, LPARAM id)
{
    if (m_bRunFinished)
        return 0;
    const int p = static_cast<int>(std::min<WPARAM>(permille, 100000));
    if (m_bOneFile) {
        if (!m_bJobStarted || m_jobs.empty())
            return 0;
        const std::int64_t ms = m_jobs.front().src.format.llConvertMs;
        ShowProgress(m_dwJobStartTick, p, p * ms / 1000 + m_llDoneMs);
        return 0;
    }
    RUNNING* r = FindJob(id);
    if (!r || !r->started || r->finished)
        return 0;
    r->permille = p;
    ShowCurrentJob();
    return 0;
}

void CConvertDialog::ShowProgress(DWORD jobStart, int permille, std::int64_t doneMs, int runPermille,
                                  std::int64_t leastRemainSec)
{
    const std::int64_t p = permille;
    const std::int64_t shown = runPermille >= 0 ? runPermille : p;
    m_nBarValue = static_cast<int>(std::min<std::int64_t>(shown / 10, 100));
    m_strPercent = FormatText("%d.%d%%", shown / 10, shown % 10);

    const DWORD now = Now();
    const DWORD jobElapsed = now - jobStart;
    const std::int64_t totalElapsed = static_cast<DWORD>(now - m_dwRunStartTick);
    const std::int64_t jobSec = jobElapsed / 1000;
    const std::int64_t jobRemainSec = JobRemainSec(jobSec, p);
    const std::int64_t totalRemainSec = std::max(
        leastRemainSec,
        doneMs <= 0 ? 0 : std::max<std::int64_t>(0, totalElapsed * (m_llTotalMs - doneMs) / doneMs / 1000));

    if (p >= 0)
        m_strFileTime = TimeText(GetLangString(10), jobSec, jobRemainSec);
    else
        m_strFileTime.clear();  // the job has not said how far it is yet
    m_strTotalTime = TimeText(GetLangString(11), totalElapsed / 1000, totalRemainSec);
    ShowTexts();
}

CConvertDialog::RUNNING* CConvertDialog::FindJob(LPARAM id)
{
    if (id == 0)
        return m_running.empty() ? nullptr : m_running.front().get();
    for (const auto& r : m_running)
        if (r->id == id)
            return r.get();
    return nullptr;
}

void CConvertDialog::ShowCurrentJob()
{
    if (m_running.empty()) {
        m_pReader = m_pWriter = nullptr;
        return;
    }
    const RUNNING& cur = *m_running.front();
    m_pReader = cur.reader;
    m_pWriter = cur.writer;
    // The caption counts the jobs started, so it only grows (a job put back for want of
    // a descriptor or thread keeps its count); From and To name one running job until it ends.
    if (m_nJobIndex < m_nStarted) {
        m_nJobIndex = m_nStarted;
        m_strCaption = FormatText(GetLangString(7), m_nJobIndex, m_nJobTotal);
    }
    if (m_nShownJob != cur.number) {
        m_nShownJob = cur.number;
        m_strFrom = cur.job.src.strPath;
        m_strTo = cur.job.dst.strPath;
    }
    // Each job weighs what it converts: a trimmed item or a CUE track only its range.
    std::int64_t done = m_llDoneMs;
    int permilleSum = 0;
    bool reported = m_nStarted > static_cast<int>(m_running.size());  // a job has ended
    for (const auto& r : m_running) {
        if (r->permille > 0) {
            done += std::min(r->permille, 1000) * r->job.src.format.llConvertMs / 1000;
            permilleSum += std::min(r->permille, 1000);
        }
        reported = reported || r->permille >= 0;
    }
    // Jobs side by side end in any order: the bar and the percent show the whole run,
    // and the run lasts at least as long as its slowest running job.
    if (m_nMaxJobs > 1 && m_nJobTotal > 1 && (reported || m_nRunPermille >= 0)) {
        const int ended = m_nStarted - static_cast<int>(m_running.size());
        const std::int64_t share = m_llTotalMs > 0 ? done * 1000 / m_llTotalMs
                                                   : (ended * 1000LL + permilleSum) / m_nJobTotal;
        m_nRunPermille = std::max(m_nRunPermille, static_cast<int>(std::min<std::int64_t>(share, 1000)));
        const DWORD now = Now();
        std::int64_t leastRemainSec = 1;  // never nothing left while a job runs
        for (const auto& r : m_running)
            leastRemainSec = std::max(leastRemainSec,
                                      JobRemainSec(static_cast<DWORD>(now - r->startTick) / 1000, r->permille));
        ShowProgress(cur.startTick, cur.permille, done, m_nRunPermille, leastRemainSec);
        return;
    }
    if (cur.permille >= 0) {
        ShowProgress(cur.startTick, cur.permille, done);
        return;
    }
    // The current job has not said how far it is yet.
    m_strFileTime.clear();
    m_strPercent.clear();
    m_strTotalTime.clear();
    m_nBarValue = 0;
    ShowTexts();
}

LRESULT CConvertDialog::OnMusicFinished(WPARAM, LPARAM id)
{
    if (m_bRunFinished)
        return 0;
    if (m_bOneFile) {
        // Only the running part's end ends a part.
        if (!m_bJobStarted)
            return 0;
        EndJob();
        if (m_bCancel) {
            FinishRun(false);
            return 0;
        }
        PopJob();
        StartNextJob();
        return 0;
    }
    RUNNING* r = FindJob(id);
    if (!r || !r->started || r->finished)
        return 0;
    r->finished = true;
    EndFinishedJobs();
    return 0;
}

bool CConvertDialog::CanStartBeside(const _CONVERTSTRUCT& job) const
{
    for (const auto& r : m_running) {
        // One drive reads one track at a time.
        if (job.src.nType == TYPE_CDA && r->job.src.nType == TYPE_CDA)
            return false;
        // A job that reads or writes what a running one writes or reads waits for it, as
        // it would have one after the other.
        if (IsSameFile(job.src.strPath, r->job.dst.strPath) || IsSameFile(job.dst.strPath, r->job.src.strPath) ||
            IsSameFile(job.dst.strPath, r->job.dst.strPath))
            return false;
    }
    return true;
}

void CConvertDialog::StartJobs()
{
    if (m_nStopSignal)
        m_bCancel = true;
    // A stop asked for before anything ran lets the first job run and ends the run with it.
    const bool stopFirst = m_bCancel && m_nStarted == 0 && !m_nStopSignal;
    while ((!m_bCancel || (stopFirst && m_nStarted == 0)) && !m_jobs.empty() &&
           static_cast<int>(m_running.size()) < std::max(1, m_nMaxJobs) && CanStartBeside(m_jobs.front())) {
        auto next = std::make_unique<RUNNING>();
        next->job = std::move(m_jobs.front());
        m_jobs.pop_front();
        next->number = ++m_nStarted;
        next->id = ++m_nAttempts;
        RUNNING& r = *next;
        m_running.push_back(std::move(next));
        if (BeginOwnJob(r))
            continue;
        std::unique_ptr<RUNNING> failed = std::move(m_running.back());
        m_running.pop_back();
        // One that found no descriptor or thread while others ran starts again, in its
        // turn, when one of them has ended; alone it fails as any job that cannot start.
        if (!m_running.empty() && ResourcesShort()) {
            PutBackJob(std::move(failed));
            break;
        }
        // Every job that did not run is reported, the last one too.
        failed->log->Add(FormatText(GetLangString(9), failed->job.src.strPath));
        ++m_nFailed;
        EndOwnOutputJob(*failed);  // a job that never ran has nothing to check
    }
    if (m_running.empty() && (m_jobs.empty() || m_bCancel)) {
        FinishRun(!m_bCancel);
        return;
    }
    ShowCurrentJob();
}

bool CConvertDialog::BeginOwnJob(RUNNING& r)
{
    auto toLog = [log = r.log](const std::string& line) { log->Add(line); };
    CReportRedirect redirect(toLog);
    const MUSIC_STRUCT& src = r.job.src;
    const MUSIC_STRUCT& dst = r.job.dst;
    // A range of no length would give a broken file (a file of unknown length is read to its end).
    if (src.format.llConvertMs <= 0 && src.format.llLengthMs > 0)
        return false;
    // The file the path names now is the one that may go when its job has succeeded.
    r.srcId = IdentifySource(src.strPath);
    r.reader = MakeReader(src);
    if (!r.reader)
        return false;
    r.reader->m_report = toLog;
    if (!MakeTargetFolder(dst.strPath) || !TargetNameFits(dst.strPath))
        return false;
    r.writer = OpenWriter(dst, r.job.bOverwrite && !IsSameFile(src.strPath, dst.strPath), r.out);
    if (!r.writer)
        return false;
    r.writer->m_report = toLog;
    r.writer->m_hNotifyWnd = m_pJobHandle->Handle();
    r.writer->m_nNotifyId = r.id;
    r.writer->m_bFinalize = true;
    // A source that runs to its end is read to its real end, not to its header's length.
    r.writer->m_bStopAtLength = RangeLengthMs(src.format) >= 0;
    if (!r.reader->StartConvert(r.writer))
        return false;
    r.startTick = Now();
    r.started = true;
    return true;
}

void CConvertDialog::PutBackJob(std::unique_ptr<RUNNING> r)
{
    {
        // What the attempt said is dropped with it.
        CReportRedirect quiet([](const std::string&) {});
        delete r->reader;  // never started
        r->reader = nullptr;
        delete r->writer;
        r->writer = nullptr;
    }
    r->out.made.Discard();
    m_jobs.push_front(std::move(r->job));
    --m_nStarted;
}

void CConvertDialog::EndFinishedJobs()
{
    if (m_bBusy)
        return;  // the end being worked through comes back for the others
    m_bBusy = true;
    for (;;) {
        auto it = std::find_if(m_running.begin(), m_running.end(), [](const auto& r) { return r->finished; });
        if (it == m_running.end())
            break;
        std::unique_ptr<RUNNING> r = std::move(*it);
        m_running.erase(it);
        if (m_pReader == r->reader || m_pWriter == r->writer)
            m_pReader = m_pWriter = nullptr;
        // May ask about a file that took its name, while others go on.
        if (!EndOwnOutputJob(*r))
            m_checkLater.push_back(std::move(r));
        if (m_bCancel || m_nStopSignal)
            StopAllJobs();
    }
    // A job has ended: the checks that waited for that go again (for good when none runs).
    for (std::size_t i = 0; i < m_checkLater.size();) {
        if (EndOwnOutputJob(*m_checkLater[i]))
            m_checkLater.erase(m_checkLater.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    m_bBusy = false;
    StartJobs();
}

void CConvertDialog::StopAllJobs()
{
    // Each output is closed properly and then removed as unfinished.
    m_bCancel = true;
    for (const auto& r : m_running) {
        if (!r->started || r->finished || r->stopped)
            continue;
        // A writer that had finished before the stop made a whole file: its job ends as
        // it would have when its message comes.
        if (m_pJobHandle->HasFinished(r->id))
            continue;
        r->stopped = true;
        r->writer->m_bFinalize = true;
        r->reader->CancelConvert();
    }
}

void CConvertDialog::WriteJobLog(int number, std::vector<std::string> lines)
{
    m_doneLogs[number] = std::move(lines);
    for (auto it = m_doneLogs.find(m_nNextLog); it != m_doneLogs.end(); it = m_doneLogs.find(m_nNextLog)) {
        for (const std::string& line : it->second)
            ReportMessage(line);
        m_doneLogs.erase(it);
        ++m_nNextLog;
    }
}

void CConvertDialog::DeleteReader()
{
    delete m_pReader;  // joins the reader's thread
    m_pReader = nullptr;
}

void CConvertDialog::EndJob()
{
    const bool started = m_bJobStarted;
    m_bJobStarted = false;
    m_llDoneMs += m_jobs.front().src.format.llConvertMs;
    // What it delivered may be short or damaged when the reader met a decode error (a
    // reader marks that before it closes the writer, so it is known by now).
    const bool readFailed = started && m_pReader && m_pReader->m_bReadFailed;
    // The reader's thread ends inside the writer's CloseWriter: it must be gone before
    // the writer is finished or deleted.
    DeleteReader();
    m_pResampler.reset();
    const bool writeFailed = m_pWriter && m_pWriter->m_bWriteFailed;
    const bool busy = m_bBusy;
    m_bBusy = true;
    EndPart(started, readFailed, writeFailed);
    m_bBusy = busy;
}

bool CConvertDialog::EndOwnOutputJob(RUNNING& r)
{
    {
        CReportRedirect redirect([log = r.log](const std::string& line) { log->Add(line); });
        const bool started = r.started;
        if (!r.ending) {
            r.ending = true;
            m_llDoneMs += r.job.src.format.llConvertMs;
            // What it delivered may be short or damaged when the reader met a decode error
            // (a reader marks that before it closes the writer, so it is known by now).
            r.readFailed = started && r.reader && r.reader->m_bReadFailed;
            // The reader's thread ends inside the writer's CloseWriter: it must be gone
            // before the written file is checked or the writer deleted.
            delete r.reader;
            r.reader = nullptr;
            r.writeFailed = r.writer && r.writer->m_bWriteFailed;
        }
        const bool readFailed = r.readFailed, writeFailed = r.writeFailed;
        // An output is put under its name only when its job succeeded: written whole (no
        // failed write), read without a decode error, and of the source's length.
        bool ok = started && !r.stopped;
        if (ok && (writeFailed || readFailed)) {
            ok = false;
            ++m_nFailed;
        }
        const MUSIC_STRUCT& src = r.job.src;
        bool later = false;
        if (ok && !CheckLength(src, r.writer, m_running.empty() ? nullptr : &later)) {
            if (later)
                return false;  // the file could not be read while others ran
            ok = false;
            ++m_nFailed;
        }
        delete r.writer;  // its file is complete and closed
        r.writer = nullptr;
        OUTPUT& out = r.out;
        if (!ok) {
            if (!started) {
                out.made.Discard();  // a writer opened for a job that never ran
            } else if (r.stopped || writeFailed) {
                DropOutput(out, "removed", "The unfinished file %s was removed.");
            } else {
                DropOutput(out, "failedremoved", "The output %s of a job that failed was removed.");
            }
        } else if (!PlaceOutput(out, src)) {
            if (!m_bCancel)
                ++(m_bOutputSkipped ? m_nSkipped : m_nFailed);  // left out: a file took its name
        } else {
            const MUSIC_FORMAT& f = src.format;
            const bool whole = f.llStartMs == 0 && f.llConvertMs == f.llLengthMs && src.nType != TYPE_CDA &&
                               src.nType != TYPE_WMV && src.nType != TYPE_ASF;
            if (whole && m_pref.DeleteSourceFile && !RemoveSource(src.strPath, out.place, r.srcId)) {
                ++m_nFailed;
            } else {
                if ((m_pref.DeleteSourceFile || m_pref.RemoveFromList) && m_onRemoveItem)
                    m_onRemoveItem(src);
                ++m_nConverted;
            }
        }
    }
    std::vector<std::string> lines;
    {
        std::lock_guard lock(r.log->mutex);
        lines.swap(r.log->lines);
    }
    WriteJobLog(r.number, std::move(lines));
    return true;
}

void CConvertDialog::EndPart(bool started, bool readFailed, bool writeFailed)
{
    if (started && !m_bBurnMode) {
        if (writeFailed && !m_bCancel) {
            // A joined output whose writer failed (a full disk, say) cannot be finished:
            // the run stops, and FinishRun removes what was written.
            m_bCancel = true;
            m_bOneSpoiled = true;
            ++m_nFailed;
        } else if (m_bCancel && m_bReaderCancelled) {
            m_bCutPartWritten = m_pWriter && m_pWriter->m_llWritten > 0;
        } else {
            ++m_nPartsDone;
            if (readFailed)
                ++m_nFailed;  // its part of the output may be short or damaged
            else
                ++m_nConverted;
        }
    } else if (started && !m_bCancel) {
        ++m_nConverted;
    }
    // A disc that a failed write spoiled is not a completed burn.
    if (m_bBurnMode && HasCdWriterFailed(m_pWriter))
        m_bBurnFailed = true;
    if (m_jobs.size() <= 1 && m_pWriter) {
        CloseOneOutput();
        delete m_pWriter;
        m_pWriter = nullptr;
        m_bWriterOpen = false;
    }
}

bool CConvertDialog::MakeTargetFolder(const std::string& target)
{
    const std::string folder = std::filesystem::path(target).parent_path().string();
    errno = 0;
    if (folder.empty() || MakeFolders(folder, 0777))
        return true;
    // A file where the folder should be leaves mkdir's "exists": it is no folder.
    const std::string reason = std::strerror(errno == 0 || errno == EEXIST ? ENOTDIR : errno);
    ReportMessage(FormatText(GetLangTextOr("CvtResult", "nofolder", "Cannot create the target folder %s (%s)."),
                             folder, reason));
    return false;
}

bool CConvertDialog::TargetNameFits(const std::string& target)
{
    const std::filesystem::path path(target);
    const std::string folder = path.parent_path().string();
    long most = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (most <= 0)
        most = NAME_MAX;
    if (target.size() < PATH_MAX && path.filename().string().size() <= static_cast<std::size_t>(most))
        return true;
    ReportMessage(FormatText(GetLangTextOr("CvtResult", "nowrite", "Cannot write %s (%s)."), target,
                             std::strerror(ENAMETOOLONG)));
    return false;
}

bool CConvertDialog::IsRunSource(const std::string& path) const
{
    for (const _CONVERTSTRUCT& job : m_jobs)
        if (IsSameFile(path, job.src.strPath))
            return true;
    for (const auto& r : m_running)
        if (IsSameFile(path, r->job.src.strPath))
            return true;
    return false;
}

void CConvertDialog::DropOutput(OUTPUT& out, const char* key, const char* text)
{
    // Only new content goes: nothing was written under a real name.
    const bool dropped = out.over ? out.over->Fd() >= 0 : out.made.Discard();
    out.over.reset();
    if (dropped && key)
        ReportMessage(FormatText(GetLangTextOr("CvtResult", key, text), out.target));
}

CMusic* CConvertDialog::OpenWriter(const MUSIC_STRUCT& dst, bool overwrite, OUTPUT& out)
{
    out = OUTPUT();
    out.target = out.place = dst.strPath;
    MUSIC_STRUCT rec = dst;
    struct stat old {};
    bool opened = false;
    if (overwrite && lstat(dst.strPath.c_str(), &old) == 0) {
        // A file that exists is replaced as every rewrite replaces one, once the output is
        // whole; one its owner made read-only stays protected.
        out.over = std::make_unique<CFileRewrite>();
        opened = out.over->Begin(dst.strPath, &m_leftovers);
        out.place = out.over->Target();
        rec.strPath = out.over->Path();
    } else {
        // What a killed run left in this folder goes before this run adds its own.
        m_leftovers.Clean(std::filesystem::path(out.place).parent_path().string());
        opened = out.made.Create(out.place, 0666);
        rec.strPath = out.made.Path();
    }
    if (!opened) {
        const std::string reason = out.over ? out.over->Reason() : std::strerror(errno);
        ReportMessage(FormatText(GetLangTextOr("CvtResult", "nowrite", "Cannot write %s (%s)."), dst.strPath, reason));
        out = OUTPUT();
        return nullptr;
    }
    CMusic* writer = NewWriter(rec);
    if (writer && writer->InitWriter())
        return writer;
    delete writer;
    out = OUTPUT();  // the file made for it goes too
    return nullptr;
}

int CConvertDialog::AskTargetExists(const MUSIC_STRUCT& src, const std::string& target)
{
    if (m_bOverwriteAll)
        return CFileExistDlg::CHOICE_OVERWRITE;
    // A run being stopped by a signal asks nobody.
    if (m_bSkipAll || m_nStopSignal)
        return CFileExistDlg::CHOICE_SKIP;
    CFileExistDlg ask(this);
    ask.m_strText = FormatText("Song Name: %s\r\nSource Path: %s\r\nDestination Path: %s", src.strName, src.strPath,
                               target);
    ask.m_bSkipByDefault = true;  // Enter must not replace a file nobody has seen
    ask.DoModal();
    return m_nStopSignal ? CFileExistDlg::CHOICE_CANCEL : ask.m_nChoice;
}

bool CConvertDialog::PlaceOutput(OUTPUT& out, const MUSIC_STRUCT& src)
{
    m_bOutputSkipped = false;
    for (;;) {
        if (out.over) {
            if (out.over->Commit())
                return true;
            ReportMessage(FormatText(
                GetLangTextOr("CvtResult", "replace", "%s could not be replaced (%s); it stays as it was."),
                out.target, out.over->Reason()));
            out.over.reset();
            return false;
        }
        const PLACE_RESULT placed = out.made.Place(out.place);
        if (placed == PLACE_RESULT::PLACED)
            return true;
        if (placed == PLACE_RESULT::FAILED && errno == EXDEV && MoveOutputAcross(out))
            continue;
        if (placed == PLACE_RESULT::FAILED) {
            ReportMessage(FormatText(GetLangTextOr("CvtResult", "noplace", "%s could not be made (%s)."), out.target,
                                     std::strerror(errno)));
            out.made.Discard();
            return false;
        }
        // A file took the name while this one was written: asked about as at the start.
        switch (AskTargetExists(src, out.target)) {
        case CFileExistDlg::CHOICE_OVERWRITE_ALL:
            m_bOverwriteAll = true;
            [[fallthrough]];
        case CFileExistDlg::CHOICE_OVERWRITE:
            out.over = std::make_unique<CFileRewrite>();
            if (out.over->Begin(out.place, std::move(out.made)))
                out.place = out.over->Target();
            continue;
        case CFileExistDlg::CHOICE_CHANGE_NAME: {
            std::string name = out.target;
            if (m_askTargetName && m_askTargetName(name)) {
                out.target = out.place = name;
                continue;
            }
            m_bOutputSkipped = true;
            break;  // no name chosen: the output is left out
        }
        case CFileExistDlg::CHOICE_SKIP_ALL:
            m_bSkipAll = true;
            m_bOutputSkipped = true;
            break;
        case CFileExistDlg::CHOICE_SKIP:
            m_bOutputSkipped = true;
            break;
        default:
            m_bCancel = true;  // Cancel stops the run, as it does before the run
            break;
        }
        out.made.Discard();
        ReportMessage(FormatText(GetLangTextOr("CvtResult", "exists", "%s exists; the new file was not kept."),
                                 out.target));
        return false;
    }
}

bool CConvertDialog::MoveOutputAcross(OUTPUT& out)
{
    return out.made.Move(out.place);
}

void CConvertDialog::PopJob()
{
    if (m_jobs.empty())
        return;
    // A joined run whose first part could not start writes its output under the
    // name chosen for it, which only the first job carries.
    if (m_bOneFile && m_bFirstFile && m_jobs.size() > 1) {
        m_jobs[1].dst.strPath = m_jobs[0].dst.strPath;
        m_jobs[1].bOverwrite = m_jobs[0].bOverwrite;
    }
    m_jobs.erase(m_jobs.begin());
}

void CConvertDialog::CloseOneOutput()
{
    // A one-writer output whose last part never ran, or whose run was stopped, is
    // finished here, exactly once; a burn that failed is left as it is.
    if (!m_bOneFile || !m_pWriter || !m_bWriterOpen || m_bWriterFinalized || (m_bBurnMode && !m_bCancel))
        return;
    m_bWriterFinalized = true;
    m_pWriter->m_hNotifyWnd = 0;  // no job is waiting for this end
    if (m_bBurnMode) {
        // The stop came as a track ended: the disc ends with it, the next is not begun.
        FinishCdWriterEarly(m_pWriter);
        return;
    }
    m_pWriter->m_bFinalize = true;
    m_pWriter->CloseWriter();
}

void CConvertDialog::FinishJoinedOutput()
{
    OUTPUT out = std::move(m_oneOut);
    m_oneOut = OUTPUT();
    if (out.target.empty())
        return;  // none was opened
    // A stop keeps the parts that ran to their end; a writer that failed spoils them all.
    if (m_bOneSpoiled || (m_bCancel && m_nPartsDone == 0)) {
        DropOutput(out, "removed", "The unfinished file %s was removed.");
        return;
    }
    MUSIC_STRUCT src;
    src.strPath = m_strFrom;
    if (!PlaceOutput(out, src)) {
        ++(m_bOutputSkipped ? m_nSkipped : m_nFailed);
        return;
    }
    // A stopped part cannot be taken out of an encoded stream again: what it wrote stays
    // at the end, and the log says so.
    if (m_bCancel && m_bCutPartWritten)
        ReportMessage(FormatText(GetLangTextOr("CvtResult", "keptcut",
                                               "The joined file %s was kept with the %d of %d parts finished "
                                               "before the stop, then the beginning of the part that was stopped."),
                                 out.target, m_nPartsDone, m_nJobTotal));
    else if (m_bCancel)
        ReportMessage(FormatText(GetLangTextOr("CvtResult", "kept",
                                               "The joined file %s was kept with the %d of %d parts finished "
                                               "before the stop."),
                                 out.target, m_nPartsDone, m_nJobTotal));
}

bool CConvertDialog::CheckLength(const MUSIC_STRUCT& src, CMusic* writer, bool* later)
{
    if (!writer)
        return false;
    MUSIC_STRUCT written;
    written.strPath = writer->m_strPath;
    written.nType = writer->m_music.nType;
    std::vector<std::string> said;
    bool readable = false;
    {
        CReportRedirect keep([&said](const std::string& text) { said.push_back(text); });
        readable = CMusicFactory().GetMusicInfo(written);
    }
    // Reading it may take a descriptor or a thread that running jobs hold.
    if (!readable && later && ResourcesShort()) {
        *later = true;
        return false;
    }
    for (const std::string& text : said)
        ReportMessage(text);

    const MUSIC_FORMAT& f = src.format;
    const bool whole = f.llStartMs == 0 && f.llConvertMs == f.llLengthMs && src.nType != TYPE_CDA &&
                       src.nType != TYPE_WMV && src.nType != TYPE_ASF;
    std::int64_t expected = whole ? f.llLengthMs : f.llConvertMs;
    // A source read to its end may hold more than its header said: the output must hold
    // all that it delivered, or the source stays.
    const MUSIC_FORMAT& w = writer->m_music.format;
    const std::int64_t bytesPerSecond = static_cast<std::int64_t>(w.nSampleRate) * w.nChannels * (w.nBitsPerSample / 8);
    if (RangeLengthMs(f) < 0 && bytesPerSecond > 0)
        expected = std::max(expected, writer->m_llWritten * 1000 / bytesPerSecond);
    // An output that cannot be read back has no length to trust.
    if (!readable || std::llabs(written.format.llLengthMs - expected) >= kLengthToleranceMs) {
        ReportMessage(FormatText(GetLangString(89), src.strName));
        return false;
    }
    return true;
}

CConvertDialog::SOURCE_ID CConvertDialog::IdentifySource(const std::string& path)
{
    SOURCE_ID id;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return id;
    id.known = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeSec = st.st_mtim.tv_sec;
    id.mtimeNsec = st.st_mtim.tv_nsec;
    return id;
}

bool CConvertDialog::RemoveSource(const std::string& path, const std::string& written, const SOURCE_ID& was)
{
    if (IsSameFile(path, written))
        return true;  // the output took the source's place
    // A file saved over the source while it was read (as tag editors save) is not what
    // was converted.
    const SOURCE_ID now = IdentifySource(path);
    if (!now.known && was.known) {
        // Deleted meanwhile, perhaps by an earlier job through another name of it.
        ReportMessage(FormatText(GetLangTextOr("CvtResult", "gone", "The source %s is gone; nothing was deleted."),
                                 path));
        return false;
    }
    if (!(now == was)) {
        ReportMessage(FormatText(
            GetLangTextOr("CvtResult", "changed", "%s changed while it was converted; it was kept."), path));
        return false;
    }
    bool removed = m_pref.DelToRecyclebin ? MoveToTrash(path) : unlink(path.c_str()) == 0;
    if (!removed)
        ReportMessage(FormatText(GetLangString(86), path));
    return true;
}

void CConvertDialog::FinishRun(bool completed)
{
    // What ended jobs said, in list order, also past jobs a stop left out.
    for (auto& [number, lines] : m_doneLogs)
        for (const std::string& line : lines)
            ReportMessage(line);
    m_doneLogs.clear();
    m_bRunFinished = true;
    const bool busy = m_bBusy;
    m_bBusy = true;
    CloseOneOutput();
    if (m_bBurnMode && HasCdWriterFailed(m_pWriter))
        m_bBurnFailed = true;
    if (m_bOneFile && !m_bBurnMode) {
        delete m_pWriter;  // closed above: its file is complete
        m_pWriter = nullptr;
        m_bWriterOpen = false;
        FinishJoinedOutput();
    }
    m_bBusy = busy;
    completed = completed && !m_bBurnFailed && !m_bCancel;
    m_bCompleted = completed;

    for (int id : kProgressCtrls)
        if (QWidget* w = GetDlgItem(id))
            w->hide();
    // The window keeps its size, the log its own; a window widened for longer texts
    // widens the log by as much, so its margins stay.
    m_log->setGeometry(QRect(kLogPlace, QSize(m_log->width() + std::max(0, width() - kWidth), m_log->height())));
    m_log->show();
    SetDlgItemText(IDC_CVT_BUTTON, GetLangTextOr("Dialog", "OK", "OK"));

    // "Completed" unless a job failed to give its file. In a window the jobs the user chose
    // to skip do not count against it; a command-line run's end says how many it skipped.
    std::string caption = completed ? LangOr(GetLangString(5), "Completed") : LangOr(GetLangString(13), "Stopped");
    if (completed && m_nSkipped == 0 && m_nFailed > 0)
        caption = FormatText(GetLangTextOr("CvtResult", "finished", "Finished: %d converted, %d failed"), m_nConverted,
                             m_nFailed);
    else if (completed && m_nSkipped > 0 && m_nFailed > 0)
        caption = FormatText(GetLangTextOr("CvtResult", "finishedfailedskipped",
                                           "Finished: %d converted, %d failed, %d skipped"),
                             m_nConverted, m_nFailed, m_nSkipped);
    else if (completed && m_nSkipped > 0 && m_bCloseWhenDone)
        caption = FormatText(GetLangTextOr("CvtResult", "finishedskipped", "Finished: %d converted, %d skipped"),
                             m_nConverted, m_nSkipped);
    setWindowTitle(QString::fromStdString(caption));
    const bool quiet = m_log->toPlainText().isEmpty();
    if (quiet)
        m_log->setPlainText(QString::fromStdString(caption));
    if (m_nStopSignal) {
        // Stopped from outside: nobody waits at this dialog, the program ends.
        WriteUnseenText(quiet ? caption : m_log->toPlainText().toStdString() + "\n" + caption);
        EndDialog(0);
        PostQuitMessage(StopExitCode());
        return;
    }
    if (m_bCloseWhenDone && !quiet && !GetPrompt().CanAsk())
        WriteUnseenText(m_log->toPlainText().toStdString() + "\n" + caption);
    // A verb run without a person to press OK ends here; its exit code tells the rest.
    if (m_bCloseWhenDone && (quiet || !GetPrompt().CanAsk()))
        EndDialog(completed ? 1 : 0);
}

void CConvertDialog::StopBySignal()
{
    m_nStopSignal = StopSignal();
    // Questions of this run are closed as if cancelled.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && w->isModal())
            w->close();
    if (m_bBusy) {
        m_bCancel = m_bCancel || !m_bRunFinished;  // the part being worked through ends the run
        if (!m_bRunFinished && !m_bOneFile)
            StopAllJobs();
        return;
    }
    if (m_bRunFinished) {
        EndDialog(m_bCompleted ? 1 : 0);
        PostQuitMessage(StopExitCode());
        return;
    }
    // As the Cancel button does, without its question.
    if (!StopRunningPart() && m_bRunStarted)
        FinishRun(false);
}

void CConvertDialog::OnCancelConvert()
{
    if (m_bRunFinished) {
        EndDialog(m_bCompleted ? 1 : 0);
        return;
    }
    if (m_bAsking)
        return;
    m_bAsking = true;
    int answer = ShowMessageBox(m_bBurnMode ? GetLangString(14) : GetLangString(15), MB_YESNO | MB_ICONQUESTION);
    m_bAsking = false;
    // The run may have ended while the question was open.
    if (answer != IDYES || m_bRunFinished)
        return;
    if (!StopRunningPart() && !m_bOneFile && !m_bBusy && m_bRunStarted)
        FinishRun(false);
}

bool CConvertDialog::StopRunningPart()
{
    if (!m_bOneFile) {
        // Every running job stops; the run ends when the last of them has.
        StopAllJobs();
        return !m_running.empty();
    }
    // The output is closed properly: a writer of its own finishes as it always does, and
    // so does a burn's, before its reader stops, so the track being written is completed
    // and the disc finished without the later tracks. A joined run's one writer is
    // finished by FinishRun once the part has ended, since the part's thread may already
    // be past the point where it looks (a burn's writer that was past it is finished
    // there too).
    if (m_pWriter && (!m_bOneFile || m_bBurnMode))
        m_pWriter->m_bFinalize = true;
    m_bCancel = true;
    if (!m_pReader)
        return false;
    m_pReader->CancelConvert();
    m_bReaderCancelled = true;
    return true;
}
