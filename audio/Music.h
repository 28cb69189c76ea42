// CMusic: the base of every audio format object. One object reads one source or
// writes one target; a reader pushes PCM into a writer's WriteSamples from its own
// thread and ends with the writer's CloseWriter.
#pragma once
#include "audio/MusicStruct.h"
#include "platform/core/Types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// lParam of both: the writer's m_nNotifyId.
constexpr UINT WM_MUSIC_PROGRESS = WM_USER + 2000;  // wParam: progress in permille
constexpr UINT WM_MUSIC_FINISHED = WM_USER + 2001;  // one source has been written

// "a, b or c" of numbers, for messages.
std::string OrList(const std::vector<int>& values);

class CMusic {
public:
    explicit CMusic(const char* path);
    virtual ~CMusic();
    CMusic(const CMusic&) = delete;
    CMusic& operator=(const CMusic&) = delete;

    virtual bool GetMusicInfo() = 0;
    virtual bool GetMusicTag() = 0;
    virtual bool StartConvert(CMusic* writer) = 0;
    virtual bool CancelConvert() = 0;
    virtual bool SetMusicTag() = 0;
    virtual bool InitWriter() = 0;
    virtual bool WriteSamples(const void* data, std::uint64_t bytes) = 0;
    // Ends one source: the format's CloseOutput, then the finished message. The owner may
    // delete this writer as soon as that message is out, while the closing thread (a
    // reader's, or the MP3 host's) still returns: so it is posted here, after the
    // format's close has returned, and nothing of this object is touched after it. A
    // writer in front of another ends by closing that one, whose message is then the
    // finished message of both.
    bool CloseWriter();

    // A writer starts one source: its conversion now counts as a processor in use.
    void StartProgress();
    bool UpdateProgress(std::uint64_t bytes);
    // Tags a finished output with the record's tag (not one whose write failed).
    void CompleteWriter();
    void ShowMusicError(const char* message);
    // Says text where this object's messages go: m_report when set, else ReportMessage.
    void Report(const std::string& text);
    void ShowWriteError(const char* message);  // the output could not be written or finished
    // A write failed with the system's error err: the message with its reason.
    void ShowWriteError(const char* message, int err);
    // As a reader, met damage (a decode error, a failed checksum, audio ending short of
    // what the file announces): marks this reader and keeps the first of the decoder's
    // words; says them too unless m_bHoldDamage. Safe from the reader's own thread.
    void ShowReadError(const std::string& message);
    // The words kept by ShowReadError; empty when none.
    std::string DamageText() const;
    // As a reader, could not read on though its source may hold more (a drive that lost
    // its disc): marks m_bReadCut and says why.
    void ShowReadCut(const std::string& message);
    // A file writer calls this from InitWriter: while it writes, its output is looked
    // for now and then, and a file removed under it (its folder deleted) fails the write.
    void WatchOutput() { m_bWatchOutput = true; }
    bool HasTag() const;
    // Passes a PCM block to the writer, converted to dstBits when the widths differ.
    // A sample split between two blocks is carried over to the next call.
    bool ConvertAndWrite(const void* data, int bytes, CMusic* writer, int srcBits, int dstBits);
    void BeforeWrite() {}
    // A sentence naming the target bit rates an encoder takes for the record's sample
    // rate and `channels`, each tried with `accepts` (kbit/s); or saying it takes none.
    std::string BitrateAdvice(int channels, const std::function<bool(int kbps)>& accepts) const;
    std::int64_t GetStartOffsetBytes() const;
    // a × b / d for lengths and byte counts taken from file headers: a product beyond
    // 64 bits saturates at the int64 range instead of overflowing. d must not be 0.
    static std::int64_t MulDiv64(std::int64_t a, std::int64_t b, std::int64_t d);

    std::string m_strPath;
    MUSIC_STRUCT m_music;
    DWORD m_dwStartTick = 0;
    DWORD m_dwLastTick = 0;
    HWND m_hNotifyWnd = 0;
    LPARAM m_nNotifyId = 0;  // tells the window which job's writer this is
    // Set before the object starts working, when its messages belong to one job of a run
    // that runs several at once; called from whichever thread reports.
    std::function<void(const std::string&)> m_report;
    std::int64_t m_llWritten = 0;
    std::int64_t m_llTotal = 0;
    std::int32_t m_nPermille = 0;
    std::atomic<bool> m_bFinalize{true};
    // A writer refuses data once its expected length is in. A job whose source runs to
    // its end clears this: that length may be only the header's estimate, and the
    // reader itself stops at the source's real end.
    std::atomic<bool> m_bStopAtLength{true};
    // Set when this object, as a writer, failed to write or finish its output (a full
    // disk, say): a target that falls short is then half-written, not just short.
    std::atomic<bool> m_bWriteFailed{false};
    // Set when this object, as a reader, met damage: what it delivered is all the source
    // gives, but the source must stay.
    std::atomic<bool> m_bReadFailed{false};
    // Set by ShowReadCut: what it delivered is not all its source holds, so its job fails
    // and its output goes.
    std::atomic<bool> m_bReadCut{false};
    // Set by an owner that tells of damage in a line of its own (a conversion run): the
    // reader then only keeps the decoder's words.
    bool m_bHoldDamage = false;
    // The length in ms the source's header announces, where the record holds another
    // (one measured by decoding); -1 when the record's length is the header's.
    std::atomic<std::int64_t> m_llAnnouncedMs{-1};

protected:
    enum class CloseResult {
        Done,
        Failed,
        // The finished message is not this close's to post: a thread of the writer's own
        // finishes the output and ends with PostDeferredFinish (the playback sink).
        Deferred,
    };
    // The format's end of one source: with m_bFinalize set the output is finished and
    // closed, else it stays open for the next source. Posts nothing, and closes no
    // writer behind this one: CloseWriter does that last.
    virtual CloseResult CloseOutput() = 0;
    // The writer this one hands its PCM on to, if any (not owned).
    virtual CMusic* WriterBehind() const { return nullptr; }
    // The finished message of a close that returned Deferred: that thread's last act.
    void PostDeferredFinish() { NotifyFinished(); }

private:
    void NotifyFinished();
    bool OutputGone();

    bool m_bWatchOutput = false;
    // As a writer, counts the conversion's thread among the processors in use, from its
    // start to its close (ProcessorBudget.h).
    std::atomic<bool> m_bHoldsProcessor{false};
    DWORD m_dwLastLook = 0;  // tick count when the output was last looked for
    mutable std::mutex m_damageLock;
    std::string m_strDamage;
    std::vector<unsigned char> m_carry;  // partial sample left by the last ConvertAndWrite
    std::vector<unsigned char> m_convertBuffer;
};
