// Helpers shared by the tests: temporary folders, running oracle tools, a PCM-capturing writer,
// a fake user interface that keeps what reaches the user.
#pragma once
#include "audio/Music.h"
#include "platform/core/MessageOutput.h"
#include "platform/core/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// A ThreadSanitizer build (scripts/test --tsan): the few tests it cannot run skip there.
#ifdef __SANITIZE_THREAD__
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// A private temporary folder removed with its contents on destruction.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
private:
    std::string m_path;
};

// Runs a shell command; returns its exit status and fills out with its standard output.
int RunCommand(const std::string& command, std::string* out = nullptr);
// Quotes a string for the shell.
std::string ShellQuote(const std::string& s);

std::string ReadFileBytes(const std::string& path);
// An Ogg file's bytes with each page's stream serial number and checksum blanked: the
// serial is drawn at random for every file, so two encodings match only without it.
std::string WithoutOggSerials(std::string data);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Raw PCM as `ffmpeg -f s16le` decodes it (all channels, native rate).
std::string DecodeS16(const std::string& path);
// ffprobe's answer (asked with `options`) about the first audio stream, without its final line end.
std::string ProbeAudio(const std::string& path, const std::string& options);

// Signal-to-noise ratio in dB of 16-bit PCM against a reference, over the length they share.
double SnrDb(const std::string& reference, const std::string& decoded);

// Distinct bytes, so that a lost, repeated or reordered stretch shows.
std::string Noise(std::size_t bytes, unsigned seed = 7);

enum class PcmSignal { SineNoise, WhiteNoise, Square, Silence };
// Interleaved little-endian PCM of `blocks` sample frames; 8-bit samples are unsigned.
// The seed draws the noise.
std::string MakePcm(PcmSignal signal, int channels, int bits, std::size_t blocks, std::uint32_t seed = 1);

// A writer that keeps everything it is given; refuses data after `limit` bytes when set.
class CCaptureWriter : public CMusic {
public:
    CCaptureWriter() : CMusic("capture") {}
    bool GetMusicInfo() override { return true; }
    bool GetMusicTag() override { return true; }
    bool StartConvert(CMusic*) override { return false; }
    bool CancelConvert() override { return true; }
    bool SetMusicTag() override { return true; }
    bool InitWriter() override { StartProgress(); return true; }
    bool WriteSamples(const void* data, std::uint64_t bytes) override;
    CloseResult CloseOutput() override;

    std::string Data() const;
    int Closes() const;
    int Writes() const;

private:
    mutable std::mutex m_mutex;
    std::string m_data;
    int m_closes = 0;
    int m_writes = 0;
};

// Threads the process has now.
int ThreadsNow();

// A writer that notes the most threads the process had while it was written and no
// writer of its group had closed yet (a closed one frees its processor).
template <class Writer>
class CThreadCounting : public Writer {
public:
    template <class... Args>
    explicit CThreadCounting(std::atomic<bool>& anyClosed, Args&&... args)
        : Writer(std::forward<Args>(args)...), m_anyClosed(anyClosed)
    {
    }
    bool WriteSamples(const void* data, std::uint64_t bytes) override
    {
        const int now = ThreadsNow();
        if (!m_anyClosed)  // still none closed once counted
            for (int seen = m_most; now > seen && !m_most.compare_exchange_weak(seen, now);) {
            }
        return Writer::WriteSamples(data, bytes);
    }
    CMusic::CloseResult CloseOutput() override
    {
        m_anyClosed = true;
        return Writer::CloseOutput();
    }
    int Most() const { return m_most; }

private:
    std::atomic<bool>& m_anyClosed;
    std::atomic<int> m_most{0};
};

// Decodes `path` with a Reader into a writer that expects 0.5 s of 44.1 kHz 16-bit stereo
// and refuses the block that completes it: the reader stops there, at most `slack` bytes
// past 0.5 s, and closes the writer once.
template <class Reader>
void ExpectStopAtWriterRefusal(const std::string& path, std::size_t slack)
{
    CRecordingTarget target;
    CCaptureWriter w;
    w.m_music.format.nSampleRate = 44100;
    w.m_music.format.nChannels = 2;
    w.m_music.format.nBitsPerSample = 16;
    w.m_music.format.llLengthMs = 500;
    w.m_hNotifyWnd = target.Handle();
    w.InitWriter();
    Reader reader(path.c_str());
    ASSERT_TRUE(reader.StartConvert(&w));
    ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
    EXPECT_GE(w.Data().size(), 88200u);
    EXPECT_LT(w.Data().size(), 88200u + slack);
    EXPECT_EQ(w.Closes(), 1);
}

// Reads a file's record through the factory (type from its extension); false if unreadable.
bool ReadRecord(const std::string& path, MUSIC_STRUCT& rec);
// Converts src into a new file at dstPath of dstType through the factory's reader and
// writer, as a conversion job does (16-bit target, the source's convert length), and
// waits for the writer's end. False when a step fails or the end never comes.
bool ConvertThroughFactory(const MUSIC_STRUCT& src, const std::string& dstPath, int dstType, int bitrate = 128);

// Stands in for the user interface while it lives (installed on construction, the
// default restored on destruction). Keeps every message-box text and sink line in the
// order they came, from any thread; counts flashes; answers boxes with a set answer.
class CReportCatcher : public IMessageUi {
public:
    CReportCatcher();
    ~CReportCatcher() override;
    CReportCatcher(const CReportCatcher&) = delete;
    CReportCatcher& operator=(const CReportCatcher&) = delete;

    void AppendToSink(HWND sink, const std::string& line) override;
    int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
    void FlashMainWindow() override;

    // Box texts and sink lines (with their "\n") together.
    std::vector<std::string> Texts() const;
    // Box texts alone.
    std::vector<std::string> Boxes() const;
    int Flashes() const;
    void SetAnswer(int answer);
    void Clear();

private:
    struct Report {
        bool box;
        std::string text;
    };
    mutable std::mutex m_mutex;
    std::vector<Report> m_reports;
    int m_flashes = 0;
    int m_answer = IDOK;
};

// Runs a Python 3 script (from a private temporary file) with the given shell-quoted
// arguments; returns its standard output and error. A failing script fails the test.
std::string RunPythonScript(const std::string& script, const std::string& args);
// The lines of a text, without their line ends.
std::vector<std::string> TextLines(const std::string& text);
bool HasLine(const std::vector<std::string>& lines, const std::string& line);
bool HasLineStarting(const std::vector<std::string>& lines, const std::string& prefix);

// Lower-case hex digits of bytes, as Python's bytes.hex() prints them.
std::string Hex(const std::string& bytes);

// The user nobody, whom tests running as root become where root's rights would hide a case.
constexpr uid_t kNobody = 65534;
// Runs op as nobody (with a data folder of its own) in a child process when this is root,
// else here: what op returned, or "" when the user could not be changed.
std::string AsNobody(const std::function<std::string()>& op);
// The id of a process that has ended.
pid_t EndedPid();

// Gives a file an ACL that keeps nobody out and lets the group nogroup write, and the
// attribute user.x = "kept"; false where the file system keeps neither.
bool GiveAclAndAttribute(const std::string& path);
// What getfacl and getfattr say of a file's ACL and extended attributes.
std::string AccessOf(const std::string& path);

// A tmpfs of `bytes` mounted in a fresh temporary folder while it lives: writes past its
// size fail with "no space", as on a full disk. Mounting takes root; Mounted() says
// whether it worked (a test skips without it).
class CSmallDisk {
public:
    explicit CSmallDisk(std::size_t bytes);
    ~CSmallDisk();
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;
    bool Mounted() const { return m_mounted; }
    const std::string& Path() const { return m_path; }
private:
    CTempDir m_dir;
    std::string m_path;
    bool m_mounted = false;
};

// A FAT image (mkfs.vfat) mounted through FUSE (fusefat) in a fresh temporary folder while
// it lives: a file system without unnamed files, owners or modes, whose inode numbers are
// made up anew whenever a file is looked up again after a remount. Mounted() says whether
// it worked (a test skips without it).
class CFatDisk {
public:
    CFatDisk();
    ~CFatDisk();
    CFatDisk(const CFatDisk&) = delete;
    CFatDisk& operator=(const CFatDisk&) = delete;
    bool Mounted() const { return m_mounted; }
    const std::string& Path() const { return m_path; }
    // Mounts it again, as after the kernel forgot its files.
    bool Remount();

private:
    bool Mount();
    CTempDir m_dir;
    std::string m_path;
    bool m_mounted = false;
};
