// The modal progress dialog of a conversion run. It works through a queue of jobs one at
// a time: a reader and a writer per job, progress and times while it runs, a check of
// the written file, then the source's deletion or removal from the list as the
// preferences say. A joined run and a burn run feed all jobs into one writer. While the
// dialog is open its log is where reported messages go.
#pragma once
#include "app/ConvertJob.h"
#include "app/MainFrame.h"
#include "app/framework/Dialog.h"
#include "audio/Music.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

class CConvertDialog : public CDialog {
public:
    // The CD writer of a burn run: made on the drive, handed the sectors of each track.
    using CdWriterMaker = std::function<CMusic*(const std::string& drivePath, std::int32_t* trackSectors,
                                                std::int32_t trackCount)>;
    static void SetCdWriterMaker(CdWriterMaker maker);

    explicit CConvertDialog(QWidget* parent = nullptr);
    ~CConvertDialog() override;  // ends a running reader, then deletes reader and writer

    // Shows the dialog until the user closes it: 1 when the run completed, 0 when stopped.
    int Run(bool oneFile);
    void InitDstMusic(const MUSIC_STRUCT& dst);

    bool OnInitDialog() override;
    bool OnPostedMessage(const MSG& msg, LRESULT& result) override;
    void OnOK() override { OnCancelConvert(); }     // Enter presses the one button
    void OnCancel() override { OnCancelConvert(); } // Escape
    void OnClose() override { OnCancelConvert(); }
    void OnCancelConvert();

    LRESULT OnConvertStart(WPARAM, LPARAM);
    LRESULT OnMusicProgress(WPARAM permille, LPARAM);
    LRESULT OnMusicFinished(WPARAM, LPARAM);

    bool IsRunFinished() const { return m_bRunFinished; }
    bool IsRunCompleted() const { return m_bCompleted; }
    // Jobs that did not give their file (not started, or a wrong length), and those that did.
    int GetFailedCount() const { return m_nFailed; }
    int GetConvertedCount() const { return m_nConverted; }

    // Filled by the caller before Run.
    std::vector<_CONVERTSTRUCT> m_jobs;
    std::int64_t m_llTotalMs = 0;
    // Burn runs.
    bool m_bBurnMode = false;
    std::string m_strDrivePath;
    std::int32_t m_nTrackCount = 0;
    std::int32_t m_nTrackSectors[100] = {};
    // What happens to a converted source (the main window's preferences).
    PREFERENCES m_pref;
    std::function<void(const MUSIC_STRUCT&)> m_onRemoveItem;
    // A run started from the command line closes by itself when nothing was reported.
    bool m_bCloseWhenDone = false;
    // The clock of the time texts; tests set their own.
    std::function<DWORD()> m_getTick;

    // Run state.
    CMusic* m_pReader = nullptr;
    CMusic* m_pWriter = nullptr;
    DWORD m_dwJobStartTick = 0;
    bool m_bCancel = false;
    std::int32_t m_nJobTotal = 0;
    std::int32_t m_nJobIndex = 0;
    bool m_bOneFile = false;
    bool m_bFirstFile = true;
    std::string m_strFrom, m_strTo;
    std::string m_strFileTime, m_strPercent, m_strTotalTime;
    std::string m_strCaption;
    int m_nBarValue = 0;
    std::int64_t m_llDoneMs = 0;
    DWORD m_dwDoneElapsed = 0;

protected:
    // Where readers and writers come from; tests put their own doubles here.
    virtual CMusic* MakeReader(const MUSIC_STRUCT& src);
    virtual CMusic* MakeWriter(const MUSIC_STRUCT& dst);

private:
    enum class StartResult { Started, Failed, Refused, NoWriter };
    void StartNextJob();
    StartResult BeginJob(const MUSIC_STRUCT& src, const MUSIC_STRUCT& dst);
    void EndJob();  // check, clean-up and bookkeeping of job 0
    void PopJob();
    void CloseOneOutput();
    void CheckConvertedFile();
    // Creates a missing target folder with its parents; false, reported, when it cannot.
    bool MakeTargetFolder(const std::string& target);
    void RemovePartialTarget(const std::string& target);  // and says so in the log
    // Makes and opens the writer of dst. With mayReplace, a file that exists is written
    // beside itself and `replaced` names it; false when no writer could be opened.
    bool OpenWriter(const MUSIC_STRUCT& dst, bool mayReplace, std::string& replaced);
    // A file that exists is replaced only once its successor is whole: the writer makes
    // a hidden file beside it, renamed over it at the end. Empty when none can be made.
    static std::string MakeReplacement(const std::string& target);
    // Puts a finished replacement in its target's place; false, reported and the
    // replacement removed, when it can't.
    bool PutReplacement(const std::string& made, const std::string& target);
    void RemoveSource(const std::string& path, const std::string& written);
    void FinishRun(bool completed);
    void ShowTexts(bool force = false);
    void DeleteReader();
    DWORD Now() const;

    QPushButton* m_btnCancel;
    QProgressBar* m_progress;
    QPlainTextEdit* m_log;
    bool m_bJobStarted = false;   // the current job's reader runs into its writer
    bool m_bShown = false;        // the texts were shown once, at m_dwShownTick
    bool m_bShowPending = false;  // newer texts wait for their turn
    DWORD m_dwShownTick = 0;
    bool m_bWriterOpen = false;   // a one-writer run's writer was opened
    bool m_bWriterFinalized = false;  // ... and told to finish its output
    HWND m_hLog = 0;
    bool m_bRunFinished = false;
    bool m_bCompleted = false;
    bool m_bAsking = false;       // the stop question is open
    bool m_bBurnFailed = false;   // the CD writer could not write the disc
    MUSIC_FORMAT m_firstFormat;   // the output format of a one-writer run
    std::string m_strOneOutput;   // ... and its file
    std::string m_strReplaced;    // the existing file the current job's output replaces
    std::string m_strOneReplaced; // ... and the one a one-writer run's output replaces
    std::unique_ptr<CResampleMusic> m_pResampler;  // feeds the writer a part of another format
    int m_nFailed = 0;
    int m_nConverted = 0;
};
