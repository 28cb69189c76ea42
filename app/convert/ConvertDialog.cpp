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
#include <optional>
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
// Address space a job may map: its thread's stack (8 MB) and the malloc arena a new
// thread gets (64 MB); WAV, MP3 and Ogg Vorbis runs grew by 60 to 70 MB a job. The
// Vorbis encoder does not check its allocations, so a job must not start without it.
constexpr std::int64_t kJobAddressSpace = std::int64_t{80} << 20;
// Kept for the libraries a run may still open (FFmpeg with its own maps 190 MB).
constexpr std::int64_t kRunAddressSpace = std::int64_t{200} << 20;

// Milliseconds of audio a writer has been given since its part began.
std::int64_t WrittenMs(const CMusic* writer)
{
    if (!writer)
        return 0;
    const MUSIC_FORMAT& w = writer->m_music.format;
    const std::int64_t bytesPerSecond = static_cast<std::int64_t>(w.nSampleRate) * w.nChannels * (w.nBitsPerSample / 8);
    return bytesPerSecond > 0 ? CMusic::MulDiv64(writer->m_llWritten, 1000, bytesPerSecond) : 0;
}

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

// "elapsed h:m:s, remaining h:m:s" through a language text of six numbers.
std::string TimeText(const std::string& format, std::int64_t elapsedSec, std::int64_t remainSec)
{
    return FormatText(format, elapsedSec / 3600, elapsedSec % 3600 / 60, elapsedSec % 60,
                      remainSec / 3600, remainSec % 3600 / 60, remainSec % 60);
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
    // No more jobs than the descriptor and address-space limits leave room for.
    const int room = std::max(1, (FreeDescriptors() - kRunDescriptors) / kJobDescriptors);
    const std::int64_t space = std::clamp<std::int64_t>((FreeAddressSpace() - kRunAddressSpace) / kJobAddressSpace, 1, 256);
    long n = std::min({UsableProcessors(), 256, room, static_cast<int>(space)});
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
    reader.reset();  // its thread has ended before what it feeds goes
    resampler.reset();
    writer.reset();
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
    m_pReader = m_pWriter = nullptr;
    // Each job ends its reader before its writers go; the shared writer goes last.
    m_lanes.Clear();
    m_checkLater.clear();
    m_sharedWriter.reset();
    if (m_state != RunState::Opened)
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
    setWindowTitle(QString::fromStdString(GetLangText("CvtDlg", "Title")));
    SetDlgItemText(IDC_CVT_FROM_LABEL, GetLangText("CvtDlg", "From"));
    SetDlgItemText(IDC_CVT_TO_LABEL, GetLangText("CvtDlg", "To"));
    SetDlgItemText(IDC_CVT_BUTTON, GetLangText("Dialog", "Cancel"));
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
    m_sharedWriter.reset(NewWriter(dst));
    PointAtCurrentJob();
}

LRESULT CConvertDialog::OnConvertStart(WPARAM, LPARAM)
{
    m_progress->setRange(0, 100);
    m_nJobTotal = static_cast<std::int32_t>(m_jobs.size());
    m_nJobIndex = 0;
    m_state = RunState::Running;
    m_lanes.SetLanes(m_bOneFile ? 1 : m_nMaxJobs);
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
    if (IsRunFinished())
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
    if (m_nStopSignal)
        m_bCancel = true;
    // A stop asked for before anything ran lets the first job run and ends the run with it.
    const bool stopFirst = m_bCancel && m_lanes.Started() == 0 && !m_nStopSignal;
    while ((!m_bCancel || (stopFirst && m_lanes.Started() == 0)) && !m_jobs.empty() && m_lanes.HasRoom() &&
           CanStartBeside(m_jobs.front())) {
        auto next = std::make_unique<RUNNING>();
        next->job = std::move(m_jobs.front());
        m_jobs.pop_front();
        next->weightMs = next->job.src.format.llConvertMs;
        if (!m_bOneFile)
            next->log = std::make_shared<JOB_LOG>();
        RUNNING& r = m_lanes.Add(std::move(next));
        if (m_bOneFile)
            ShowNextPart(r);
        const unsigned long refused = ThreadsRefused();
        const StartResult result = BeginJob(r);
        if (result == StartResult::Started)
            continue;
        // One that found no descriptor or thread while others ran starts again, in its
        // turn, when one of them has ended; alone it fails as any job that cannot start.
        // A thread refused during the start is known; one free again by now is no sign.
        if (m_lanes.Jobs().size() > 1 && (ThreadsRefused() != refused || ResourcesShort())) {
            PutBackJob(r);
            break;
        }
        if (!JobNotStarted(m_lanes.Remove(r), result))
            return;
    }
    if (m_lanes.Empty() && (m_jobs.empty() || m_bCancel)) {
        FinishRun(!m_bCancel);
        return;
    }
    ShowCurrentJob();
}

void CConvertDialog::ShowNextPart(const RUNNING& r)
{
    m_strFileTime.clear();
    m_strPercent.clear();
    m_strTotalTime.clear();
    m_nBarValue = 0;
    m_strFrom = r.job.src.strPath;
    if (m_bFirstFile)
        m_strTo = r.job.dst.strPath;  // a one-writer run keeps showing its one output
    ++m_nJobIndex;
    m_strCaption = FormatText(m_bBurnMode ? GetLangString(6) : GetLangString(7), m_nJobIndex, m_nJobTotal);
    ShowTexts();
}

bool CConvertDialog::CanStartBeside(const _CONVERTSTRUCT& job) const
{
    for (const auto& r : m_lanes.Jobs()) {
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

CConvertDialog::StartResult CConvertDialog::BeginJob(RUNNING& r)
{
    // A conversion run's jobs run side by side: what each says goes into its own log.
    std::function<void(const std::string&)> toLog;
    if (r.log)
        toLog = [log = r.log](const std::string& line) { log->Add(line); };
    std::optional<CReportRedirect> redirect;
    if (toLog)
        redirect.emplace(toLog);
    const MUSIC_STRUCT& src = r.job.src;
    const MUSIC_STRUCT& dst = r.job.dst;
    // A range of no length would give a broken file (a file of unknown length is read to its end).
    if (src.format.llConvertMs <= 0 && src.format.llLengthMs > 0)
        return StartResult::Failed;
    // The file the path names now is the one that may go when its job has succeeded.
    r.srcId = IdentifySource(src.strPath);
    r.reader.reset(MakeReader(src));
    PointAtCurrentJob();
    if (!r.reader)
        return StartResult::Failed;
    r.reader->m_report = toLog;
    r.reader->m_bHoldDamage = true;  // told in the job's one damage line
    // A one-writer run's output is made by its first part.
    if ((!m_bOneFile || (m_bFirstFile && !m_bBurnMode)) && (!MakeTargetFolder(dst.strPath) || !TargetNameFits(dst.strPath)))
        return StartResult::NoWriter;
    CMusic* writer = nullptr;
    CMusic* feed = nullptr;  // what the reader writes into
    if (!m_bOneFile) {
        r.writer.reset(OpenWriter(dst, r.job.bOverwrite && !IsSameFile(src.strPath, dst.strPath), r.out));
        if (!r.writer)
            return StartResult::NoWriter;
        writer = feed = r.writer.get();
        writer->m_report = toLog;
        writer->m_hNotifyWnd = m_pJobHandle->Handle();
        writer->m_nNotifyId = r.id;
        writer->m_bFinalize = true;
    } else if (m_bFirstFile) {
        m_bFirstFile = false;
        if (m_bBurnMode) {
            InitDstMusic(dst);
            if (!m_sharedWriter || !m_sharedWriter->InitWriter())
                return StartResult::NoWriter;
        } else {
            m_sharedWriter.reset(OpenWriter(dst, r.job.bOverwrite, m_oneOut));
            PointAtCurrentJob();
            if (!m_sharedWriter)
                return StartResult::NoWriter;
        }
        m_sharedState = SharedWriter::Open;
        m_firstFormat = dst.format;
        writer = feed = m_sharedWriter.get();
        writer->m_bFinalize = false;
    } else {
        if (!m_sharedWriter || m_sharedState == SharedWriter::None)
            return StartResult::NoWriter;
        writer = feed = m_sharedWriter.get();
        // One output has one sample rate and channel count: a part in another is
        // converted to them on its way in.
        MUSIC_FORMAT part = dst.format;
        const bool resample = !m_bBurnMode && (part.nSampleRate != m_firstFormat.nSampleRate ||
                                               part.nChannels != m_firstFormat.nChannels);
        if (resample) {
            part.nSampleRate = m_firstFormat.nSampleRate;
            part.nChannels = m_firstFormat.nChannels;
        }
        writer->m_music.format = part;
        if (resample) {
            r.resampler = std::make_unique<CResampleMusic>(src.strPath.c_str(), writer);
            r.resampler->m_music.format = dst.format;
            if (!r.resampler->InitWriter())
                return StartResult::Refused;
            feed = r.resampler.get();
        }
        writer->StartProgress();
    }
    // The last part closes the output; so does a part started after a stop request.
    if (m_bOneFile && (m_jobs.empty() || m_bCancel))
        writer->m_bFinalize = true;
    // A source that runs to its end is read to its real end, not to its header's length;
    // a burn's tracks were laid out from the listed lengths.
    writer->m_bStopAtLength = m_bBurnMode || RangeLengthMs(src.format) >= 0;
    if (!r.reader->StartConvert(feed))
        return StartResult::Failed;
    if (m_bOneFile && writer->m_bFinalize)
        m_sharedState = SharedWriter::Finalized;
    m_dwJobStartTick = r.startTick = Now();
    r.state = JobState::Running;
    return StartResult::Started;
}

bool CConvertDialog::JobNotStarted(std::unique_ptr<RUNNING> r, StartResult result)
{
    const std::string source = r->job.src.strPath;
    if (m_bBurnMode) {
        // A disc cannot leave out a track: the burn stops.
        ShowMessageBox(FormatText(GetLangString(8), source), MB_OK);
        r->reader.reset();
        PointAtCurrentJob();
        m_jobs.push_front(std::move(r->job));
        FinishRun(false);
        return false;
    }
    // Every job that did not run is reported, the last one too, with the descriptors it
    // lacked: what failed for want of one said only that it failed.
    auto say = [&r](const std::string& line) { r->log ? r->log->Add(line) : ReportMessage(line); };
    int refusal = DescriptorRefusal();
    if (!refusal && FreeDescriptors() < kJobDescriptors)
        refusal = EMFILE;
    if (refusal)
        say(FormatText(GetLangText("CvtResult", "nodescriptor"), source, std::strerror(refusal)));
    say(FormatText(GetLangString(9), source));
    ++m_nFailed;
    ReleaseReader(*r);
    EndJob(*r);  // a job that never ran has nothing to check
    if (!m_bOneFile)
        return true;
    if (m_bCancel || result == StartResult::NoWriter || result == StartResult::Refused) {
        // Without its one output a joined run cannot go on, nor without one of its parts.
        m_jobs.push_front(std::move(r->job));
        FinishRun(false);
        return false;
    }
    // A joined run whose first part could not start writes its output under the name
    // chosen for it, which only the first job carries.
    if (m_bFirstFile && !m_jobs.empty()) {
        m_jobs.front().dst.strPath = r->job.dst.strPath;
        m_jobs.front().bOverwrite = r->job.bOverwrite;
    }
    return true;
}

void CConvertDialog::PutBackJob(RUNNING& job)
{
    std::unique_ptr<RUNNING> r = m_lanes.PutBack(job);
    {
        // What the attempt said is dropped with it.
        CReportRedirect quiet([](const std::string&) {});
        r->reader.reset();  // never started
        r->writer.reset();
    }
    DropOutput(r->out, nullptr);
    m_jobs.push_front(std::move(r->job));
    PointAtCurrentJob();
}

LRESULT CConvertDialog::OnMusicProgress(WPARAM permille, LPARAM id)
{
    if (IsRunFinished())
        return 0;
    const int p = static_cast<int>(std::min<WPARAM>(permille, 100000));
    RUNNING* r = m_lanes.Find(id);
    if (!r || !r->IsRunning())
        return 0;
    if (m_bOneFile) {
        ShowProgress(m_dwJobStartTick, p, p * r->weightMs / 1000 + m_llDoneMs);
        return 0;
    }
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

void CConvertDialog::PointAtCurrentJob()
{
    const RUNNING* cur = m_lanes.Oldest();
    m_pReader = cur ? cur->reader.get() : nullptr;
    m_pWriter = m_bOneFile ? m_sharedWriter.get() : cur ? cur->writer.get() : nullptr;
}

void CConvertDialog::ShowCurrentJob()
{
    PointAtCurrentJob();
    // A one-writer run's texts were shown as its part began.
    if (m_bOneFile || m_lanes.Empty())
        return;
    const RUNNING& cur = *m_lanes.Oldest();
    // The caption counts the jobs started, so it only grows (a job put back for want of
    // a descriptor or thread keeps its count); From and To name one running job until it ends.
    if (m_nJobIndex < m_lanes.Started()) {
        m_nJobIndex = m_lanes.Started();
        m_strCaption = FormatText(GetLangString(7), m_nJobIndex, m_nJobTotal);
    }
    if (m_lanes.ShownChanged()) {
        m_strFrom = cur.job.src.strPath;
        m_strTo = cur.job.dst.strPath;
    }
    const RUN_SHARE share = m_lanes.Share(m_llDoneMs, m_llTotalMs, m_nJobTotal);
    if (share.runPermille >= 0) {
        ShowProgress(cur.startTick, cur.permille, share.doneMs, share.runPermille, share.leastRemainSec);
        return;
    }
    if (cur.permille >= 0) {
        ShowProgress(cur.startTick, cur.permille, share.doneMs);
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
    if (IsRunFinished())
        return 0;
    // Only a running job's end ends it.
    RUNNING* r = m_lanes.Find(id);
    if (!r || !r->IsRunning())
        return 0;
    r->Finish();
    EndFinishedJobs();
    return 0;
}

void CConvertDialog::EndFinishedJobs()
{
    if (m_state != RunState::Running)
        return;  // the end being worked through comes back for the others
    m_state = RunState::EndingJob;
    while (RUNNING* ended = m_lanes.FirstEnded()) {
        std::unique_ptr<RUNNING> r = m_lanes.Remove(*ended);
        ReleaseReader(*r);
        // May ask about a file that took its name, while others go on.
        if (!EndJob(*r))
            m_checkLater.push_back(std::move(r));
        if (!m_bOneFile && (m_bCancel || m_nStopSignal))
            StopAllJobs();
    }
    // A job has ended: the checks that waited for that go again (for good when none runs).
    for (std::size_t i = 0; i < m_checkLater.size();) {
        if (CheckConvertedFile(*m_checkLater[i]))
            m_checkLater.erase(m_checkLater.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    m_state = RunState::Running;
    StartNextJob();
}

void CConvertDialog::StopAllJobs()
{
    // Each output is closed properly and then removed as unfinished.
    m_bCancel = true;
    for (const auto& r : m_lanes.Jobs()) {
        if (r->state != JobState::Running)
            continue;
        // A writer that had finished before the stop made a whole file: its job ends as
        // it would have when its message comes.
        if (m_pJobHandle->HasFinished(r->id))
            continue;
        r->state = JobState::Stopping;
        r->writer->m_bFinalize = true;
        r->reader->CancelConvert();
    }
}

void CConvertDialog::WriteJobLog(RUNNING& r)
{
    std::vector<std::string> lines;
    {
        std::lock_guard lock(r.log->mutex);
        lines.swap(r.log->lines);
    }
    for (const std::string& line : m_lanes.logs.Ended(r.number, std::move(lines)))
        ReportMessage(line);
}

void CConvertDialog::ReleaseReader(RUNNING& r)
{
    std::optional<CReportRedirect> redirect;
    if (r.log)
        redirect.emplace([log = r.log](const std::string& line) { log->Add(line); });
    m_llDoneMs += r.weightMs;
    // What it delivered may be short or damaged when the reader met a decode error (a
    // reader marks that before it closes the writer, so it is known by now).
    r.readFailed = r.state != JobState::Starting && r.reader && r.reader->m_bReadFailed;
    r.readCut = r.state != JobState::Starting && r.reader && r.reader->m_bReadCut;
    if (r.readFailed) {
        r.damage = r.reader->DamageText();
        r.announcedMs = r.reader->m_llAnnouncedMs;
    }
    // The reader's thread ends inside the writer's CloseWriter: it must be gone before
    // the written file is checked or the writer finished or deleted. The resampler may
    // go whichever thread closed it (the MP3 host's, say): nothing of it is touched once
    // the writer behind it has said it is finished.
    r.reader.reset();
    r.resampler.reset();
    PointAtCurrentJob();
    const CMusic* writer = m_bOneFile ? m_sharedWriter.get() : r.writer.get();
    r.writeFailed = writer && writer->m_bWriteFailed;
}

bool CConvertDialog::EndJob(RUNNING& r)
{
    if (!m_bOneFile)
        return CheckConvertedFile(r);
    EndPart(r);
    return true;
}

bool CConvertDialog::CheckConvertedFile(RUNNING& r)
{
    {
        CReportRedirect redirect([log = r.log](const std::string& line) { log->Add(line); });
        const bool started = r.state != JobState::Starting;
        const bool damaged = r.readFailed, writeFailed = r.writeFailed;
        // An output is put under its name when it holds all its source gives: written whole
        // (no failed write, not stopped) and of the source's length; or, from a damaged
        // source, whatever its length, since nothing more can be read from that source.
        bool ok = r.state == JobState::Finished;
        if (ok && (writeFailed || r.readCut)) {
            ok = false;
            ++m_nFailed;
        }
        const MUSIC_STRUCT& src = r.job.src;
        // A damaged source is held to the length its header announces, where its record
        // has only the length that could be decoded.
        MUSIC_STRUCT judged = src;
        if (damaged && IsWholeConversion(src) && AnnouncedMs(r) > src.format.llLengthMs)
            judged.format.llLengthMs = judged.format.llConvertMs = AnnouncedMs(r);
        bool later = false;
        bool lengthHolds = ok;
        if (ok && !CheckLength(judged, r.writer.get(), m_lanes.Empty() ? nullptr : &later)) {
            if (later)
                return false;  // the file could not be read while others ran
            lengthHolds = false;
            ok = damaged;
            ++m_nFailed;
        }
        if (damaged && started && !writeFailed && !r.readCut && r.state == JobState::Finished)
            ReportDamage(r, r.writer.get());
        r.writer.reset();  // its file is complete and closed
        OUTPUT& out = r.out;
        if (!ok) {
            if (!started) {
                DropOutput(out, nullptr);  // a writer opened for a job that never ran
            } else if (r.state == JobState::Stopped || writeFailed) {
                DropOutput(out, "removed");
            } else {
                DropOutput(out, "failedremoved");
            }
        } else if (!PlaceOutput(out, src)) {
            if (!m_bCancel && lengthHolds)
                ++(m_bOutputSkipped ? m_nSkipped : m_nFailed);  // left out: a file took its name
        } else if (lengthHolds) {
            // Nothing happens to a damaged source, nor to any once the run is stopped.
            const bool touchSource = !damaged && !m_bCancel;
            if (touchSource && IsWholeConversion(src) && m_pref.DeleteSourceFile &&
                !RemoveSource(src.strPath, out.place, r.srcId)) {
                ++m_nFailed;
            } else {
                if (touchSource && (m_pref.DeleteSourceFile || m_pref.RemoveFromList) && m_onRemoveItem)
                    m_onRemoveItem(src);
                ++m_nConverted;
            }
        }
    }
    WriteJobLog(r);
    return true;
}

std::int64_t CConvertDialog::AnnouncedMs(const RUNNING& r)
{
    const MUSIC_FORMAT& f = r.job.src.format;
    return IsWholeConversion(r.job.src) ? std::max(f.llLengthMs, r.announcedMs) : f.llConvertMs;
}

void CConvertDialog::ReportDamage(const RUNNING& r, const CMusic* writer)
{
    ReportMessage(FormatText(GetLangText("CvtResult", "damaged"), r.job.src.strPath, r.damage,
                             static_cast<double>(WrittenMs(writer)) / 1000.0,
                             static_cast<double>(AnnouncedMs(r)) / 1000.0));
}

bool CConvertDialog::PartLengthHolds(const RUNNING& r, const CMusic* writer)
{
    if (std::llabs(WrittenMs(writer) - AnnouncedMs(r)) < kLengthToleranceMs)
        return true;
    ReportMessage(FormatText(GetLangString(89), r.job.src.strName));
    return false;
}

void CConvertDialog::EndPart(RUNNING& r)
{
    const bool started = r.state != JobState::Starting;
    if (started && !m_bBurnMode) {
        if (r.writeFailed && !m_bCancel) {
            // A joined output whose writer failed (a full disk, say) cannot be finished:
            // the run stops, and FinishRun removes what was written.
            m_bCancel = true;
            m_joined = JoinedOutput::Spoiled;
            ++m_nFailed;
        } else if (m_bCancel && r.state == JobState::Stopped) {
            m_joined = m_sharedWriter && m_sharedWriter->m_llWritten > 0 ? JoinedOutput::PartsThenCut
                                                                         : JoinedOutput::Parts;
        } else {
            ++m_nPartsDone;
            // A damaged part stays in the output with all it gave; it is judged by its length.
            bool holds = !r.readCut;
            if (r.readFailed) {
                holds = PartLengthHolds(r, m_sharedWriter.get()) && holds;
                ReportDamage(r, m_sharedWriter.get());
            }
            ++(holds ? m_nConverted : m_nFailed);
        }
    } else if (started && !m_bCancel) {
        ++m_nConverted;
    }
    // A disc that a failed write spoiled is not a completed burn.
    if (m_bBurnMode && HasCdWriterFailed(m_sharedWriter.get()))
        m_bBurnFailed = true;
    if (m_jobs.empty() && m_sharedWriter) {
        CloseOneOutput();
        DeleteSharedWriter();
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
    ReportMessage(FormatText(GetLangText("CvtResult", "nofolder"), folder, reason));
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
    ReportMessage(FormatText(GetLangText("CvtResult", "nowrite"), target,
                             std::strerror(ENAMETOOLONG)));
    return false;
}

bool CConvertDialog::IsRunSource(const std::string& path) const
{
    for (const _CONVERTSTRUCT& job : m_jobs)
        if (IsSameFile(path, job.src.strPath))
            return true;
    for (const auto& r : m_lanes.Jobs())
        if (IsSameFile(path, r->job.src.strPath))
            return true;
    return false;
}

void CConvertDialog::DropOutput(OUTPUT& out, const char* key)
{
    // Only new content goes: nothing was written under a real name, and a file it was to
    // replace stays as it was.
    const bool dropped = out.over ? out.over->Fd() >= 0 : out.made.Discard();
    if (dropped && key && out.over && std::strcmp(key, "removed") == 0)
        key = "unreplaced";
    out.over.reset();
    if (dropped && key)
        ReportMessage(FormatText(GetLangText("CvtResult", key), out.target));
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
        ReportMessage(FormatText(GetLangText("CvtResult", "nowrite"), dst.strPath, reason));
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
            ReportMessage(FormatText(GetLangText("CvtResult", "replace"), out.target, out.over->Reason()));
            out.over.reset();
            return false;
        }
        const PLACE_RESULT placed = out.made.Place(out.place);
        if (placed == PLACE_RESULT::PLACED)
            return true;
        if (placed == PLACE_RESULT::FAILED && errno == EXDEV && MoveOutputAcross(out))
            continue;
        if (placed == PLACE_RESULT::FAILED) {
            ReportMessage(FormatText(GetLangText("CvtResult", "noplace"), out.target,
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
        ReportMessage(FormatText(GetLangText("CvtResult", "exists"), out.target));
        return false;
    }
}

bool CConvertDialog::MoveOutputAcross(OUTPUT& out)
{
    return out.made.Move(out.place);
}

void CConvertDialog::CloseOneOutput()
{
    // A one-writer output whose last part never ran, or whose run was stopped, is
    // finished here, exactly once; a burn that failed is left as it is.
    if (!m_bOneFile || !m_sharedWriter || m_sharedState != SharedWriter::Open || (m_bBurnMode && !m_bCancel))
        return;
    m_sharedState = SharedWriter::Finalized;
    m_sharedWriter->m_hNotifyWnd = 0;  // no job is waiting for this end
    if (m_bBurnMode) {
        // The stop came as a track ended: the disc ends with it, the next is not begun.
        FinishCdWriterEarly(m_sharedWriter.get());
        return;
    }
    m_sharedWriter->m_bFinalize = true;
    m_sharedWriter->CloseWriter();
}

void CConvertDialog::DeleteSharedWriter()
{
    m_sharedWriter.reset();
    m_sharedState = SharedWriter::None;
    PointAtCurrentJob();
}

void CConvertDialog::FinishJoinedOutput()
{
    OUTPUT out = std::move(m_oneOut);
    m_oneOut = OUTPUT();
    if (out.target.empty())
        return;  // none was opened
    // A stop keeps the parts that ran to their end; a writer that failed spoils them all.
    if (m_joined == JoinedOutput::Spoiled || (m_bCancel && m_nPartsDone == 0)) {
        DropOutput(out, "removed");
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
    if (m_bCancel && m_joined == JoinedOutput::PartsThenCut)
        ReportMessage(FormatText(GetLangText("CvtResult", "keptcut"), out.target, m_nPartsDone, m_nJobTotal));
    else if (m_bCancel)
        ReportMessage(FormatText(GetLangText("CvtResult", "kept"), out.target, m_nPartsDone, m_nJobTotal));
}

bool CConvertDialog::IsWholeConversion(const MUSIC_STRUCT& src)
{
    const MUSIC_FORMAT& f = src.format;
    return f.llStartMs == 0 && f.llConvertMs == f.llLengthMs && src.nType != TYPE_CDA && src.nType != TYPE_WMV &&
           src.nType != TYPE_ASF;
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
    const bool whole = IsWholeConversion(src);
    std::int64_t expected = whole ? f.llLengthMs : f.llConvertMs;
    // A source read to its end may hold more than its header said: the output must hold
    // all that it delivered, or the source stays.
    if (RangeLengthMs(f) < 0)
        expected = std::max(expected, WrittenMs(writer));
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
        ReportMessage(FormatText(GetLangText("CvtResult", "gone"), path));
        return false;
    }
    if (!(now == was)) {
        ReportMessage(FormatText(GetLangText("CvtResult", "changed"), path));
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
    for (const std::string& line : m_lanes.logs.TakeRest())
        ReportMessage(line);
    m_state = RunState::Finishing;
    CloseOneOutput();
    if (m_bBurnMode && HasCdWriterFailed(m_sharedWriter.get()))
        m_bBurnFailed = true;
    if (m_bOneFile && !m_bBurnMode) {
        DeleteSharedWriter();  // closed above: its file is complete
        FinishJoinedOutput();
    }
    m_state = RunState::Finished;
    completed = completed && !m_bBurnFailed && !m_bCancel;
    m_bCompleted = completed;

    for (int id : kProgressCtrls)
        if (QWidget* w = GetDlgItem(id))
            w->hide();
    // The window keeps its size, the log its own; a window widened for longer texts
    // widens the log by as much, so its margins stay.
    m_log->setGeometry(QRect(kLogPlace, QSize(m_log->width() + std::max(0, width() - kWidth), m_log->height())));
    m_log->show();
    SetDlgItemText(IDC_CVT_BUTTON, GetLangText("Dialog", "OK"));

    // "Completed" unless a job failed to give its file. In a window the jobs the user chose
    // to skip do not count against it; a command-line run's end says how many it skipped.
    std::string caption = GetLangString(completed ? 5 : 13);
    if (completed && m_nSkipped == 0 && m_nFailed > 0)
        caption = FormatText(GetLangText("CvtResult", "finished"), m_nConverted, m_nFailed);
    else if (completed && m_nSkipped > 0 && m_nFailed > 0)
        caption = FormatText(GetLangText("CvtResult", "finishedfailedskipped"), m_nConverted, m_nFailed, m_nSkipped);
    else if (completed && m_nSkipped > 0 && m_bCloseWhenDone)
        caption = FormatText(GetLangText("CvtResult", "finishedskipped"), m_nConverted, m_nSkipped);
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
    if (IsBusy()) {
        m_bCancel = m_bCancel || !IsRunFinished();  // the part being worked through ends the run
        if (!IsRunFinished() && !m_bOneFile)
            StopAllJobs();
        return;
    }
    if (IsRunFinished()) {
        EndDialog(m_bCompleted ? 1 : 0);
        PostQuitMessage(StopExitCode());
        return;
    }
    // As the Cancel button does, without its question.
    if (!StopRunningPart() && m_state != RunState::Opened)
        FinishRun(false);
}

void CConvertDialog::OnCancelConvert()
{
    if (IsRunFinished()) {
        EndDialog(m_bCompleted ? 1 : 0);
        return;
    }
    if (m_bAsking)
        return;
    m_bAsking = true;
    int answer = ShowMessageBox(m_bBurnMode ? GetLangString(14) : GetLangString(15), MB_YESNO | MB_ICONQUESTION);
    m_bAsking = false;
    // The run may have ended while the question was open.
    if (answer != IDYES || IsRunFinished())
        return;
    if (!StopRunningPart() && !m_bOneFile && !IsBusy() && m_state != RunState::Opened)
        FinishRun(false);
}

bool CConvertDialog::StopRunningPart()
{
    if (!m_bOneFile) {
        // Every running job stops; the run ends when the last of them has.
        StopAllJobs();
        return !m_lanes.Empty();
    }
    // The output is closed properly: a burn's writer finishes before its reader stops, so
    // the track being written is completed and the disc finished without the later
    // tracks. A joined run's one writer is finished by FinishRun once the part has
    // ended, since the part's thread may already be past the point where it looks (a
    // burn's writer that was past it is finished there too).
    if (m_pWriter && m_bBurnMode)
        m_pWriter->m_bFinalize = true;
    m_bCancel = true;
    if (!m_pReader)
        return false;
    m_pReader->CancelConvert();
    if (RUNNING* r = m_lanes.Oldest(); r && r->state == JobState::Running)
        r->state = JobState::Stopping;
    return true;
}
