// Test doubles for conversion runs: a reader that feeds PCM from a thread of its own,
// a writer that keeps what it is given, a run dialog whose readers and writers the test
// chooses, and a way to drive the modal run to its end.
#pragma once
#include "app/convert/ConvertDialog.h"
#include "app/framework/QtMessageUi.h"
#include "tests/app/AppTestSupport.h"

#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What happened, in order, across threads.
class CEventLog {
public:
    void Add(const std::string& event);
    std::vector<std::string> Events() const;
    int Count(const std::string& event) const;
    // Position of the first event, or -1.
    int IndexOf(const std::string& event) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A door the fake readers wait at before they deliver anything.
class CGate {
public:
    void Open();
    // Waits until the gate opens or stop() is true (checked whenever Poke is called).
    void Wait(const std::function<bool()>& stop);
    void Poke();
    // A reader has reached the gate (everything before it is delivered).
    bool Reached();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    bool m_reached = false;
};

struct FAKE_SOURCE {
    std::int64_t feedMs = -1;  // PCM it delivers; -1: its record's convert length
    bool failStart = false;    // StartConvert refuses
    CGate* gate = nullptr;     // waits here before delivering
    std::int64_t gateAtMs = 0; // ... what follows this much PCM
    unsigned char fill = 1;    // the byte every sample is made of
    bool readFails = false;    // meets a decode error after delivering its PCM
    std::string readError;     // ... and says this of it
};

// Delivers fill bytes as 16-bit PCM of its record's format, in blocks, then closes the
// writer. Its destructor cancels and joins its thread.
class CFakeReader : public CMusic {
public:
    CFakeReader(const MUSIC_STRUCT& rec, const FAKE_SOURCE& how, std::shared_ptr<CEventLog> log);
    ~CFakeReader() override;
    bool GetMusicInfo() override { return true; }
    bool GetMusicTag() override { return true; }
    bool StartConvert(CMusic* writer) override;
    bool CancelConvert() override;
    bool SetMusicTag() override { return true; }
    bool InitWriter() override { return false; }
    bool WriteSamples(const void*, std::uint64_t) override { return false; }
    CloseResult CloseOutput() override { return CloseResult::Failed; }

private:
    void Feed(CMusic* writer);
    FAKE_SOURCE m_how;
    std::shared_ptr<CEventLog> m_log;
    std::atomic<bool> m_bCancel{false};
    std::thread m_thread;
};

// What one fake writer received.
struct WRITER_RECORD {
    std::mutex mutex;
    std::string data;
    int inits = 0;
    int closes = 0;
    int finalizedCloses = 0;
    std::vector<std::int64_t> partLengths;  // the record's length at each progress start
};

class CFakeWriter : public CMusic {
public:
    CFakeWriter(const MUSIC_STRUCT& rec, std::shared_ptr<WRITER_RECORD> out, std::shared_ptr<CEventLog> log,
                bool failInit = false);
    ~CFakeWriter() override;
    bool GetMusicInfo() override { return true; }
    bool GetMusicTag() override { return true; }
    bool StartConvert(CMusic*) override { return false; }
    bool CancelConvert() override { return true; }
    bool SetMusicTag() override { return true; }
    bool InitWriter() override;
    bool WriteSamples(const void* data, std::uint64_t bytes) override;
    CloseResult CloseOutput() override;
    void NoteProgressStart();

private:
    std::shared_ptr<WRITER_RECORD> m_out;
    std::shared_ptr<CEventLog> m_log;
    bool m_bFailInit;
};

// A run dialog whose readers and writers come from the test (the real ones when unset).
// It runs one job at a time, as the tests of a job's course expect; the tests of jobs
// side by side raise m_nMaxJobs.
class CTestConvertDialog : public CConvertDialog {
public:
    CTestConvertDialog() { m_nMaxJobs = 1; }
    std::function<CMusic*(const MUSIC_STRUCT&)> makeReader;
    std::function<CMusic*(const MUSIC_STRUCT&)> makeWriter;

protected:
    CMusic* MakeReader(const MUSIC_STRUCT& src) override;
    CMusic* MakeWriter(const MUSIC_STRUCT& dst) override;
};

// Scripted prompts that also answer the save dialog.
class CConvertPrompt : public CScriptedPrompt {
public:
    std::deque<std::string> saveAnswers;  // an empty answer, or none left, cancels
    std::vector<FILE_PROMPT> saves;       // what was asked
    bool SaveFileName(QWidget* owner, const FILE_PROMPT& req, std::string& path) override;
};

// The program's message output and English texts for the length of a test.
class CConvertScope {
public:
    CConvertScope();
    ~CConvertScope();
    CConvertPrompt prompt;
    CTempDir dir;       // sources and targets
    CTempDir dataHome;  // XDG_DATA_HOME, so the trash is private
    std::string Trash() const { return dataHome.File("Trash"); }

private:
    CQtMessageUi m_ui;
    std::string m_oldDataHome;
    bool m_hadDataHome;
};

// A source record of 16-bit PCM.
MUSIC_STRUCT SourceRecord(const std::string& path, std::int64_t lengthMs, int rate = 8000, int channels = 1);
// The job the job builder makes of it: target type, path, 16 bits, the convert length.
_CONVERTSTRUCT MakeJob(const MUSIC_STRUCT& src, const std::string& target, int type = TYPE_WAV);

// Presses the run dialog's button once its run has finished; atEnd looks at it first.
void CloseRunWhenFinished(CConvertDialog& dlg, std::function<void(CConvertDialog&)> atEnd = {});

// Runs the dialog modally. `during` is called on every turn of the event loop until it
// returns true; a run that ends before then fails the test. When the run has finished,
// `atEnd` looks at the dialog, then its button closes it. Returns what Run returned.
int RunConvertDialog(CConvertDialog& dlg, bool oneFile, std::function<bool(CConvertDialog&)> during = {},
                     std::function<void(CConvertDialog&)> atEnd = {});

// The text of the dialog's log.
std::string LogText(const CConvertDialog& dlg);
// The target a pending output file of the run is written for; other paths as they are.
std::string OutputName(const std::string& path);
// The hidden output files of the run in a folder.
std::vector<std::string> HiddenOutputs(const std::string& folder);
// The files without a name in folder that the process holds open (outputs being
// written), one /proc/<pid>/fd/<n> path each.
std::vector<std::string> UnnamedOutputs(pid_t pid, const std::string& folder);

// Length in ms as ffprobe measures it; -1 when unreadable.
std::int64_t ProbeMs(const std::string& path);
// A sine WAV made by ffmpeg.
bool MakeSineWav(const std::string& path, double seconds, int rate = 44100, int channels = 2);
