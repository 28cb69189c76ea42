// app/convert/: conversion runs: the jobs, the lanes of jobs side by side (RunLanes.h),
// this run dialog, how an output file comes into being, the target-exists question, and
// the main window's convert commands (MainFrameConvert.cpp).
//
// The modal progress dialog of a conversion run. It works through a queue of jobs: a
// reader and a writer per job, progress and times while it runs, a check of the written
// file, then the source's deletion or removal from the list as the preferences say. A
// conversion run keeps up to one job per processor under way, started in list order; a
// joined run and a burn run feed all jobs, one after another, into one writer. While the
// dialog is open its log is where reported messages go, each job's lines together and
// the jobs in list order.
#pragma once
#include "app/convert/ConvertJob.h"
#include "app/convert/RunLanes.h"
#include "app/frame/MainFrame.h"
#include "app/framework/Dialog.h"
#include "audio/Music.h"
#include "platform/core/FileRewrite.h"
#include "platform/core/PendingFile.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

class CResampleMusic;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

constexpr UINT WM_CONVERT_START = WM_USER + 100;

constexpr int IDD_CONVERT = 148;
constexpr int IDC_CVT_FROM_LABEL = 1110;
constexpr int IDC_CVT_FROM = 1013;
constexpr int IDC_CVT_TO_LABEL = 1111;
constexpr int IDC_CVT_TO = 1014;
constexpr int IDC_CVT_PROGRESS = 1015;
constexpr int IDC_CVT_PERCENT = 1019;
constexpr int IDC_CVT_FILE_TIME = 1020;
constexpr int IDC_CVT_TOTAL_TIME = 1021;
constexpr int IDC_CVT_BUTTON = 1017;
constexpr int IDC_CVT_LOG = 1139;

// How many jobs of a conversion run go at once: the processors this program may use,
// fewer when its descriptor limit leaves no room for them or the environment variable
// TUNEMILL_JOBS says so.
int RunJobLimit();

class CConvertDialog : public CDialog {
public:
    // The CD writer of a burn run: made on the drive, handed the sectors of each track.
    using CdWriterMaker = std::function<CMusic*(const std::string& drivePath, std::int32_t* trackSectors,
                                                std::int32_t trackCount)>;
    static void SetCdWriterMaker(CdWriterMaker maker);

    explicit CConvertDialog(QWidget* parent = nullptr);
    ~CConvertDialog() override;  // ends the running readers before the writers they feed go

    // Shows the dialog until the user closes it: 1 when the run completed, 0 when stopped.
    int Run(bool oneFile);
    void InitDstMusic(const MUSIC_STRUCT& dst);

    bool OnInitDialog() override;
    bool OnPostedMessage(const MSG& msg, LRESULT& result) override;
    void OnOK() override { OnCancelConvert(); }     // Enter presses the one button
    void OnCancel() override { OnCancelConvert(); } // Escape
    void OnClose() override { OnCancelConvert(); }
    void OnCancelConvert();
    // Ends the part under way as Cancel does; false when no reader was running.
    bool StopRunningPart();

    LRESULT OnConvertStart(WPARAM, LPARAM);
    // lParam: the notify id of the job's writer; 0 the current job.
    LRESULT OnMusicProgress(WPARAM permille, LPARAM job);
    LRESULT OnMusicFinished(WPARAM, LPARAM job);

    bool IsRunFinished() const { return m_state == RunState::Finishing || m_state == RunState::Finished; }
    bool IsRunCompleted() const { return m_bCompleted; }
    // Jobs that did not give their file (not started, or a wrong length), and those that did.
    int GetFailedCount() const { return m_nFailed; }
    int GetConvertedCount() const { return m_nConverted; }

    // Filled by the caller before Run; the jobs not yet started.
    std::deque<_CONVERTSTRUCT> m_jobs;
    std::int64_t m_llTotalMs = 0;
    // Burn runs.
    bool m_bBurnMode = false;
    std::string m_strDrivePath;
    std::int32_t m_nTrackCount = 0;
    std::int32_t m_nTrackSectors[100] = {};
    // What happens to a converted source (the main window's preferences).
    PREFERENCES m_pref;
    std::function<void(const MUSIC_STRUCT&)> m_onRemoveItem;
    // A command-line run: it closes by itself when nothing was reported, and its end says
    // how many jobs were skipped.
    bool m_bCloseWhenDone = false;
    // What the caller found while it made the jobs; the log begins with it.
    std::vector<std::string> m_arrNotes;
    // Jobs the user chose to leave out: those before the run (set by the caller), and
    // those whose target appeared while they ran.
    int m_nSkipped = 0;
    // The answers given while the jobs were built hold for files that appear later.
    bool m_bOverwriteAll = false;
    bool m_bSkipAll = false;
    // Asks for another name (Change Name); without it that answer skips the output.
    std::function<bool(std::string&)> m_askTargetName;
    // The clock of the time texts; tests set their own.
    std::function<DWORD()> m_getTick;
    // Jobs of a conversion run that may run at once.
    int m_nMaxJobs = RunJobLimit();

    // Run state. The current job is the oldest one running: the one From, To and the
    // file times show. Each job owns its reader, and in a conversion run its writer; a
    // one-writer run's lane owns the writer its jobs share. These two name the current
    // job's reader and writer (or the shared one) and own nothing.
    CMusic* m_pReader = nullptr;
    CMusic* m_pWriter = nullptr;
    DWORD m_dwJobStartTick = 0;
    bool m_bCancel = false;
    std::int32_t m_nJobTotal = 0;
    std::int32_t m_nJobIndex = 0;  // the caption's number: the jobs started so far
    bool m_bOneFile = false;
    bool m_bFirstFile = true;
    std::string m_strFrom, m_strTo;
    std::string m_strFileTime, m_strPercent, m_strTotalTime;
    std::string m_strCaption;
    int m_nBarValue = 0;
    std::int64_t m_llDoneMs = 0;

protected:
    // Where readers and writers come from; tests put their own doubles here.
    virtual CMusic* MakeReader(const MUSIC_STRUCT& src);
    virtual CMusic* MakeWriter(const MUSIC_STRUCT& dst);

private:
    // Where a job's output is written and where it goes when it is whole.
    struct OUTPUT {
        std::string target;  // its name as the user gave it
        std::string place;   // the file it becomes: target, or the file a link there names
        CPendingFile made;   // a new file being written
        std::unique_ptr<CFileRewrite> over;  // ... or the new content of the file the user agreed to overwrite
    };
    // The file a source path named when its job started.
    struct SOURCE_ID {
        bool known = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::int64_t mtimeSec = 0, mtimeNsec = 0;
        bool operator==(const SOURCE_ID&) const = default;
    };
    static SOURCE_ID IdentifySource(const std::string& path);
    // What the log says of one job of a conversion run, kept until the jobs before it
    // are written out; added to from the job's threads.
    struct JOB_LOG {
        std::mutex mutex;
        std::vector<std::string> lines;
        void Add(const std::string& line);
    };
    // A job of the run, from its start to its end.
    struct RUNNING : RUN_JOB {
        _CONVERTSTRUCT job;
        std::unique_ptr<CMusic> writer;  // its own; none in a one-writer run
        // Feeds the shared writer a part of another format.
        std::unique_ptr<CResampleMusic> resampler;
        std::unique_ptr<CMusic> reader;
        OUTPUT out;
        SOURCE_ID srcId;  // the source as it was at the job's start
        bool readFailed = false, writeFailed = false;
        bool readCut = false;         // the reader could not read on: the output is not whole
        std::string damage;           // the decoder's words when the source is damaged
        std::int64_t announcedMs = -1;  // the length the source's header gives, when not its record's
        // What it says while it runs, in a conversion run; a one-writer run's jobs say it
        // straight into the dialog's log.
        std::shared_ptr<JOB_LOG> log;
        ~RUNNING();
    };

    // Where the writers of a conversion run's jobs post.
    class CJobHandle;

    enum class RunState {
        Opened,     // nothing has started yet
        Running,    // jobs start, run and end
        EndingJob,  // a job's end is being worked through (it may ask about its file)
        Finishing,  // the run's end is being worked through
        Finished,   // the log shows; the button closes the dialog
    };
    enum class StartResult { Started, Failed, Refused, NoWriter };
    // The writer a joined or burn run's jobs share.
    enum class SharedWriter {
        None,       // not opened
        Open,       // takes parts
        Finalized,  // told to finish its output
    };
    // What a joined output holds besides the parts that ran to their end.
    enum class JoinedOutput {
        Parts,          // nothing else
        PartsThenCut,   // the beginning of a part a stop cut short
        Spoiled,        // its writer failed: nothing of it can be kept
    };

    // Starts jobs in list order while there is room beside those running (a one-writer
    // run has room for one); ends the run when nothing is left to run.
    void StartNextJob();
    bool CanStartBeside(const _CONVERTSTRUCT& job) const;
    // Makes and starts the reader and writer of a job of either kind of run.
    StartResult BeginJob(RUNNING& r);
    // A job that did not start: false when the run ends with it.
    bool JobNotStarted(std::unique_ptr<RUNNING> r, StartResult result);
    // A job that could not start goes back to the head of the queue, as it was.
    void PutBackJob(RUNNING& r);
    // Works through the jobs whose writers have finished, in list order, then goes on.
    void EndFinishedJobs();
    // The reader of an ending job goes, and what went wrong in its job is known.
    void ReleaseReader(RUNNING& r);
    // Ends a job whose reader has gone: checks its file, or adds its part to the shared
    // output. False when the check waits for a running job to end first, for want of a
    // descriptor or a thread to read the file with.
    bool EndJob(RUNNING& r);
    // A conversion job's end: its file checked, then named, its source deleted or its
    // item removed as the preferences say, or the file removed.
    bool CheckConvertedFile(RUNNING& r);
    void EndPart(RUNNING& r);  // one part of a one-writer run
    void StopAllJobs();
    void WriteJobLog(RUNNING& r);
    // Points m_pReader and m_pWriter at the current job's.
    void PointAtCurrentJob();
    void ShowCurrentJob();
    // The texts of a one-writer run's part as it begins.
    void ShowNextPart(const RUNNING& r);
    // The bar, percent and time texts from the current job's progress; runPermille, when
    // not -1, is what the bar and percent show instead, and the run's remaining time is
    // at least leastRemainSec.
    void ShowProgress(DWORD jobStart, int permille, std::int64_t doneMs, int runPermille = -1,
                      std::int64_t leastRemainSec = 0);
    void CloseOneOutput();
    void DeleteSharedWriter();  // once its output is closed
    // Places or removes a joined output once its writer is closed.
    void FinishJoinedOutput();
    // A conversion of a whole file, as opposed to a range, a CD track or a video's sound.
    static bool IsWholeConversion(const MUSIC_STRUCT& src);
    // Whether the written file holds what the source gave; reported when not. With
    // `later`, a file that cannot be read while resources are short sets it instead.
    bool CheckLength(const MUSIC_STRUCT& src, CMusic* writer, bool* later = nullptr);
    // The length a damaged source's job is held to: a whole file's announced length where
    // its header says more than could be decoded, else the range's.
    static std::int64_t AnnouncedMs(const RUNNING& r);
    // The one line that tells of a damaged source: what its decoder said, how much of
    // its length was read, and that it stays.
    void ReportDamage(const RUNNING& r, const CMusic* writer);
    // Whether a damaged part of a one-writer run gave its length, within the tolerance
    // of the length check.
    bool PartLengthHolds(const RUNNING& r, const CMusic* writer);
    // Creates a missing target folder with its parents; false, reported, when it cannot.
    bool MakeTargetFolder(const std::string& target);
    // Whether the target's name fits its file system, known before anything is
    // converted; false, reported, when it does not.
    bool TargetNameFits(const std::string& target);
    // Removes an output that did not become a file of its own, saying so in the log
    // with [CvtResult] key's text (it names the target) unless key is null.
    void DropOutput(OUTPUT& out, const char* key);
    // Whether path is the source of a job of this run that has not ended.
    bool IsRunSource(const std::string& path) const;
    // A writer for dst that tells this dialog how it goes, or nullptr.
    CMusic* NewWriter(const MUSIC_STRUCT& dst);
    // Makes and opens the writer of dst, writing a pending file of ours beside its
    // target. With overwrite, a file that exists there may be replaced when the output
    // is whole. Null when no writer could be opened.
    CMusic* OpenWriter(const MUSIC_STRUCT& dst, bool overwrite, OUTPUT& out);
    // Gives a whole output its name; a file that appeared there meanwhile is asked
    // about. False, the output removed, when it did not get there.
    bool PlaceOutput(OUTPUT& out, const MUSIC_STRUCT& src);
    // A name chosen on another file system than the written file: the file is copied
    // into a new pending file there first, which then takes the name in one step.
    // False, errno set and the copy gone, when it could not be made.
    bool MoveOutputAcross(OUTPUT& out);
    int AskTargetExists(const MUSIC_STRUCT& src, const std::string& target);
    // Deletes or recycles the source as the preferences say; false when it changed
    // while it was converted and was kept, or was gone.
    bool RemoveSource(const std::string& path, const std::string& written, const SOURCE_ID& was);
    void FinishRun(bool completed);
    void StopBySignal();
    void ShowTexts(bool force = false);
    DWORD Now() const;
    bool IsBusy() const { return m_state == RunState::EndingJob || m_state == RunState::Finishing; }

    QPushButton* m_btnCancel;
    QProgressBar* m_progress;
    QPlainTextEdit* m_log;
    RunState m_state = RunState::Opened;
    bool m_bShown = false;        // the texts were shown once, at m_dwShownTick
    bool m_bShowPending = false;  // newer texts wait for their turn
    DWORD m_dwShownTick = 0;
    HWND m_hLog = 0;
    bool m_bCompleted = false;
    bool m_bAsking = false;       // the stop question is open
    bool m_bOutputSkipped = false; // PlaceOutput left the output out as the user chose
    int m_nStopSignal = 0;        // the signal that stopped the run
    bool m_bBurnFailed = false;   // the CD writer could not write the disc
    CLeftoverSweep m_leftovers{[this](const std::string& path) { return IsRunSource(path); }};
    int m_nFailed = 0;
    int m_nConverted = 0;
    DWORD m_dwRunStartTick = 0;
    // The jobs under way, in list order.
    CRunLanes<RUNNING> m_lanes;
    std::deque<std::unique_ptr<RUNNING>> m_checkLater;  // ended, their file to be checked
    std::unique_ptr<CJobHandle> m_pJobHandle;
    // The one lane of a joined or burn run: the writer its jobs share, and its output.
    std::unique_ptr<CMusic> m_sharedWriter;
    SharedWriter m_sharedState = SharedWriter::None;
    MUSIC_FORMAT m_firstFormat;   // the output format of a one-writer run
    OUTPUT m_oneOut;              // ... and a joined run's one output
    int m_nPartsDone = 0;         // parts that ran to their end into the joined output
    JoinedOutput m_joined = JoinedOutput::Parts;
};
