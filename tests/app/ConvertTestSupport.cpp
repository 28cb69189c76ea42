/*
 * Stands in for the two ends of a conversion and steers the run dialog between them, so a test
 * decides what is read, when it stalls and how it ends. A reader's thread pushes constant PCM into
 * whichever writer it was started with, and the fake writer stores those bytes in a shared record
 * that outlives it. Both ends report to one mutex-guarded event log, from which tests check the
 * order of events across threads. Timers on the GUI thread watch the dialog and press its button
 * after the run. The remaining helpers build records and jobs, measure audio with external tools
 * and find output files that are still being written.
 */
#include "tests/app/ConvertTestSupport.h"

#include "app/Language.h"
#include "app/framework/Framework.h"
#include "platform/core/PendingFile.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sys/stat.h>

void CEventLog::Add(const std::string& event)
{
    std::lock_guard lock(m_mutex);
    m_events.push_back(event);
}

// Hands out a copy made under the lock, so a test can walk it while reader threads go on adding.
std::vector<std::string> CEventLog::Events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

int CEventLog::Count(const std::string& event) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_events.begin(), m_events.end(), event));
}

// Finds the first exact match only; comparing two positions shows which event came first, but a
// missing event gives -1 and so sorts before everything.
int CEventLog::IndexOf(const std::string& event) const
{
    std::lock_guard lock(m_mutex);
    auto it = std::find(m_events.begin(), m_events.end(), event);
    return it == m_events.end() ? -1 : static_cast<int>(it - m_events.begin());
}

// Nothing closes the gate again, so a reader that arrives after this passes straight through.
void CGate::Open()
{
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
}

void CGate::Wait(const std::function<bool()>& stop)
{
    std::unique_lock lock(m_mutex);
    m_reached = true;
    // stop() runs with the gate's mutex held, so it must not call back into the gate. The
    // predicate is checked before sleeping, which covers an Open or a cancel that came first.
    m_cv.wait(lock, [&] { return m_open || stop(); });
}

bool CGate::Reached()
{
    std::lock_guard lock(m_mutex);
    return m_reached;
}

// Taking the mutex matters although nothing is changed here: a waiter is then either before its
// check of stop(), and sees the new state, or already asleep, and gets the notification. Without
// it a cancel could slip in between the two and be lost.
void CGate::Poke()
{
    std::lock_guard lock(m_mutex);
    m_cv.notify_all();
}

CFakeReader::CFakeReader(const MUSIC_STRUCT& rec, const FAKE_SOURCE& how, std::shared_ptr<CEventLog> log)
    : CMusic(rec.strPath.c_str()), m_how(how), m_log(std::move(log))
{
    // The base constructor is given only the path; Feed needs the rest of the record for its
    // format and length.
    m_music = rec;
}

// The join comes before the log entry, so "thread end" always precedes "reader deleted". The gate
// is not owned and is poked from here, so it must outlive the reader.
CFakeReader::~CFakeReader()
{
    CancelConvert();
    if (m_thread.joinable())
        m_thread.join();
    m_log->Add("reader deleted " + m_strPath);
}

// The attempt is logged even when it is refused. The cancel flag is cleared before the thread
// exists, so the thread cannot miss a cancel that follows.
bool CFakeReader::StartConvert(CMusic* writer)
{
    m_log->Add("start " + m_strPath);
    if (m_how.failStart || !writer)
        return false;
    m_bCancel = false;
    m_thread = std::thread([this, writer] { Feed(writer); });
    return true;
}

// Sets the flag first and pokes second, because a reader waiting at the gate looks at the flag
// only when woken. It does not wait for the thread; the destructor does.
bool CFakeReader::CancelConvert()
{
    m_bCancel = true;
    if (m_how.gate)
        m_how.gate->Poke();
    return true;
}

// Runs on the reader's thread. Cancelling, a refused write and the end of the data all lead to the
// same ending below, so the writer is closed in each case.
void CFakeReader::Feed(CMusic* writer)
{
    const MUSIC_FORMAT& f = m_music.format;
    const std::int64_t frame = static_cast<std::int64_t>(f.nChannels) * 2;
    const std::int64_t ms = m_how.feedMs >= 0 ? m_how.feedMs : f.llConvertMs;
    // Dividing before multiplying by the frame size keeps the count at whole frames. 1000 ms of
    // mono at 8000 Hz is 8000 frames of 2 bytes, 16000 bytes, sent as three blocks of 4096 and one
    // of 3712.
    std::int64_t remaining = ms * f.nSampleRate / 1000 * frame;
    std::int64_t untilGate = m_how.gate ? m_how.gateAtMs * f.nSampleRate / 1000 * frame : -1;  // bytes; -1: none
    // Rounded down to whole frames: with six channels a frame is 12 bytes and the block 4092.
    std::vector<unsigned char> block(4096 - 4096 % frame, m_how.fill);
    while (!m_bCancel && remaining > 0) {
        // Reached only while data remains, so a gate placed at or beyond the end of the feed is
        // never waited at. Going back to the loop condition afterwards lets a cancel that ended
        // the wait stop the feed before another block goes out.
        if (untilGate == 0) {
            m_how.gate->Wait([this] { return m_bCancel.load(); });
            untilGate = -1;
            continue;
        }
        std::int64_t most = static_cast<std::int64_t>(block.size());
        // Cuts the block short so that exactly the bytes before the gate are delivered. With the
        // gate at 500 ms of 8000 Hz mono, 8000 bytes go out as 4096 and 3904, and the count lands
        // on 0.
        if (untilGate > 0)
            most = std::min(most, untilGate);
        int n = static_cast<int>(std::min<std::int64_t>(remaining, most));
        remaining -= n;
        if (untilGate > 0)
            untilGate -= n;
        if (!ConvertAndWrite(block.data(), n, writer, 16, writer->m_music.format.nBitsPerSample))
            break;
    }
    // A message takes precedence over the plain failure flag. Either is set before the writer is
    // closed, so the failure is already known at that point.
    if (!m_how.readError.empty())
        ShowReadError(m_how.readError);
    else if (m_how.readFails)
        m_bReadFailed = true;
    writer->CloseWriter();
    // Whoever deletes the writer must wait for this thread, even after the writer's end.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Still reads the writer's path, so the writer has to stay alive until this thread is joined.
    // The path is turned into the target's name to keep the event predictable.
    m_log->Add("thread end " + m_strPath + " " + OutputName(writer->m_strPath));
}

CFakeWriter::CFakeWriter(const MUSIC_STRUCT& rec, std::shared_ptr<WRITER_RECORD> out, std::shared_ptr<CEventLog> log,
                         bool failInit)
    : CMusic(rec.strPath.c_str()), m_out(std::move(out)), m_log(std::move(log)), m_bFailInit(failInit)
{
    m_music = rec;
}

CFakeWriter::~CFakeWriter() { m_log->Add("writer deleted " + m_strPath); }

// A refused start reports its message and leaves the count of inits alone.
bool CFakeWriter::InitWriter()
{
    if (m_bFailInit) {
        ShowMusicError("Cannot create the file.");
        return false;
    }
    {
        std::lock_guard lock(m_out->mutex);
        ++m_out->inits;
    }
    StartProgress();
    return true;
}

// The bytes are stored before progress is updated, so they are kept even when the result tells the
// caller to stop.
bool CFakeWriter::WriteSamples(const void* data, std::uint64_t bytes)
{
    {
        std::lock_guard lock(m_out->mutex);
        m_out->data.append(static_cast<const char*>(data), bytes);
    }
    return UpdateProgress(bytes);
}

// Each close adds one entry to partLengths, taken from the record as it stands at that moment. The
// event is logged before CompleteWriter is called.
CMusic::CloseResult CFakeWriter::CloseOutput()
{
    {
        std::lock_guard lock(m_out->mutex);
        ++m_out->closes;
        m_out->partLengths.push_back(m_music.format.llLengthMs);
        if (m_bFinalize)
            ++m_out->finalizedCloses;
    }
    m_log->Add(m_bFinalize ? "finalize " + m_strPath : "close " + m_strPath);
    if (m_bFinalize)
        CompleteWriter();
    return CloseResult::Done;
}

CMusic* CTestConvertDialog::MakeReader(const MUSIC_STRUCT& src)
{
    return makeReader ? makeReader(src) : CConvertDialog::MakeReader(src);
}

CMusic* CTestConvertDialog::MakeWriter(const MUSIC_STRUCT& dst)
{
    return makeWriter ? makeWriter(dst) : CConvertDialog::MakeWriter(dst);
}

// The request is recorded even when it is then cancelled. An empty answer is used up and clears
// path; with no answers left path is untouched.
bool CConvertPrompt::SaveFileName(QWidget*, const FILE_PROMPT& req, std::string& path)
{
    saves.push_back(req);
    if (saveAnswers.empty())
        return false;
    path = saveAnswers.front();
    saveAnswers.pop_front();
    return !path.empty();
}

// Returns at once and works from the dialog's event loop. The timer is the dialog's child and goes
// with it; the clock is no QObject, so it is deleted when the timer is destroyed.
void CloseRunWhenFinished(CConvertDialog& dlg, std::function<void(CConvertDialog&)> atEnd)
{
    auto* timer = new QTimer(&dlg);
    auto* clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, [&dlg, timer, clock, atEnd] {
        if (dlg.IsRunFinished()) {
            // Stopped before atEnd, which may run an event loop of its own and would otherwise be
            // called again.
            timer->stop();
            if (atEnd)
                atEnd(dlg);
            // atEnd may already have ended the dialog; the button is pressed only if it has not.
            if (!dlg.IsEnded())
                static_cast<QPushButton*>(dlg.GetDlgItem(IDC_CVT_BUTTON))->click();
        } else if (clock->elapsed() > 60000) {
            timer->stop();
            ADD_FAILURE() << "the run did not end";
            dlg.EndDialog(-1);
        }
    });
    QObject::connect(timer, &QObject::destroyed, [clock] { delete clock; });
    timer->start();
}

CConvertScope::CConvertScope()
{
    SetLanguageFolder(SourceDir() + "/res/lan");
    LoadLanguageFiles();
    SelectLanguageById(1033);
    SetMessageUi(&m_ui);
    const char* old = std::getenv("XDG_DATA_HOME");
    m_hadDataHome = old != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned. The separate flag
    // tells an unset variable from an empty one, so the destructor can restore either.
    m_oldDataHome = old ? old : "";
    setenv("XDG_DATA_HOME", dataHome.Path().c_str(), 1);
}

CConvertScope::~CConvertScope()
{
    ClearMessageSink();
    // Detached here because m_ui is a member and is destroyed right after this body.
    SetMessageUi(nullptr);
    SetLanguageFolder("");
    LoadLanguageFiles();
    if (m_hadDataHome)
        setenv("XDG_DATA_HOME", m_oldDataHome.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

MUSIC_STRUCT SourceRecord(const std::string& path, std::int64_t lengthMs, int rate, int channels)
{
    MUSIC_STRUCT rec;
    rec.strPath = path;
    rec.nType = GetMusicType(path);
    std::string title;
    GetPathTitle(path, title);
    rec.strName = title;
    rec.format.nSampleRate = rate;
    rec.format.nChannels = channels;
    rec.format.nBitsPerSample = 16;
    // Bit rate of the raw PCM in kbit/s: 8000 Hz mono gives 128, 44100 Hz stereo 1411.
    rec.format.nBitrate = rate * channels * 16 / 1000;
    rec.format.llLengthMs = lengthMs;
    rec.format.llConvertMs = lengthMs;
    return rec;
}

_CONVERTSTRUCT MakeJob(const MUSIC_STRUCT& src, const std::string& target, int type)
{
    _CONVERTSTRUCT job;
    job.src = src;
    job.dst = src;
    job.dst.nType = type;
    job.dst.strPath = target;
    job.dst.format.nBitrate = 128;
    job.dst.format.nBitsPerSample = 16;
    // The target is as long as the part to convert, which differs from the source's length once a
    // test changes llConvertMs.
    job.dst.format.llLengthMs = src.format.llConvertMs;
    return job;
}

// Hooks the scripted prompt to learn when the dialog is shown, then polls from a timer while Run
// blocks. The lambdas hold references to locals, which is sound because Run returns before those
// go away.
int RunConvertDialog(CConvertDialog& dlg, bool oneFile, std::function<bool(CConvertDialog&)> during,
                     std::function<void(CConvertDialog&)> atEnd)
{
    auto* prompt = dynamic_cast<CScriptedPrompt*>(&GetPrompt());
    if (!prompt) {
        ADD_FAILURE() << "no scripted prompt";
        return -1;
    }
    bool duringDone = !during;
    bool ended = false;
    QElapsedTimer clock;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Keeps later ticks out once the outcome is settled, including those from an event loop
        // that atEnd starts.
        if (ended)
            return;
        if (!duringDone && !dlg.IsRunFinished())
            duringDone = during(dlg);
        // Checked after during in the same tick, so a check that itself brings the run to its end
        // still counts as done.
        if (dlg.IsRunFinished()) {
            ended = true;
            timer.stop();
            // A check that never got its turn proves nothing.
            if (!duringDone)
                ADD_FAILURE() << "the run ended before the check during the run was done";
            if (atEnd)
                atEnd(dlg);
            if (!dlg.IsEnded())
                static_cast<QPushButton*>(dlg.GetDlgItem(IDC_CVT_BUTTON))->click();
        } else if (clock.elapsed() > 60000) {
            ended = true;
            ADD_FAILURE() << "the run did not end";
            dlg.EndDialog(-1);
        }
    });
    // Dialogs the run opens itself are left to the test's own answer.
    std::function<void(CDialog&)> inner = prompt->onDialog;
    prompt->onDialog = [&](CDialog& shown) {
        if (&shown != &dlg) {
            if (inner)
                inner(shown);
            return;
        }
        clock.start();
        timer.start();
    };
    int result = dlg.Run(oneFile);
    // Puts the earlier handler back, since the one installed above refers to locals of this call.
    prompt->onDialog = inner;
    return result;
}

std::string LogText(const CConvertDialog& dlg)
{
    auto* log = static_cast<QPlainTextEdit*>(dlg.GetDlgItem(IDC_CVT_LOG));
    return log ? log->toPlainText().toStdString() : std::string();
}

std::int64_t ProbeMs(const std::string& path)
{
    std::string out;
    if (RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ShellQuote(path), &out) != 0 ||
        out.empty())
        return -1;
    // Rounded, not truncated: 1.044898 s becomes 1045 ms.
    return std::llround(std::strtod(out.c_str(), nullptr) * 1000);
}

bool MakeSineWav(const std::string& path, double seconds, int rate, int channels)
{
    return RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
                      ":duration=" + std::to_string(seconds) + " -ac " + std::to_string(channels) +
                      " -c:a pcm_s16le " + ShellQuote(path)) == 0;
}

std::string OutputName(const std::string& path)
{
    if (std::string named = PendingFileName(path); !named.empty())
        return named;
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    pid_t pid = 0;
    if (!ParseHiddenFileName(name, pid))
        return path;
    // The last mark is taken, so a title that contains the same text stays whole. For a name made
    // of ".a", the mark, "123", ".Xy12Zw" and ".mp3", the leading dot is dropped, "a" is kept, and
    // the six characters after the number's dot are skipped, which gives "a.mp3".
    const std::size_t mark = name.rfind(".tunemill-");
    const std::size_t random = name.find('.', mark + 1) + 1;
    return (p.parent_path() / (name.substr(1, mark - 1) + name.substr(random + 6))).string();
}

std::vector<std::string> UnnamedOutputs(pid_t pid, const std::string& folder)
{
    // Such a file shows in the process's descriptors as "<folder>/#<inode> (deleted)";
    // the writer may hold it open a second time.
    const std::string start = folder + "/#", end = " (deleted)";
    std::vector<std::string> paths;
    std::set<ino_t> seen;
    std::error_code ec;
    // With the error code given, a process that is gone yields an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        const std::string to = std::filesystem::read_symlink(e.path(), linkError).string();
        struct stat st {};
        // The length test comes before the suffix compare, whose start would otherwise wrap below
        // zero. A further slash means a subfolder, not this folder. stat follows the descriptor to
        // the open file, and the inode is inserted last so that only a full match claims it and a
        // second descriptor of the same file is left out.
        if (!linkError && to.rfind(start, 0) == 0 && to.size() > start.size() + end.size() &&
            to.compare(to.size() - end.size(), end.size(), end) == 0 &&
            to.find('/', start.size()) == std::string::npos && stat(e.path().c_str(), &st) == 0 &&
            seen.insert(st.st_ino).second)
            paths.push_back(e.path().string());
    }
    return paths;
}

std::vector<std::string> HiddenOutputs(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        pid_t pid = 0;
        if (ParseHiddenFileName(e.path().filename().string(), pid))
            names.push_back(e.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}
