/*
 * Gives each fuzz harness its input as a real file and each decode a counting sink, and turns a
 * failed check into an abort. InputFile silences the message UI, then writes the bytes into a
 * temporary folder that lasts until the process exits normally. DecodeAll connects a
 * CCountingWriter to the reader, waits for the finish message and only then checks the number of
 * closes. The writer's counters sit behind a mutex, so samples may arrive on another thread than
 * the one that reads the totals.
 */
#include "tests/fuzz/FuzzSupport.h"

#include "platform/core/MessageOutput.h"
#include "platform/core/Window.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace fuzz {

namespace {

class CQuietUi : public IMessageUi {
public:
    void AppendToSink(HWND, const std::string&) override {}
    int MessageBox(HWND, const std::string&, const std::string&, UINT) override { return 1; }
    void FlashMainWindow() override {}
};

const std::string& TempFolder()
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tunemill-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        // The exit handler captures nothing, so the path needs static storage. It is constructed
        // before the handler is registered and is therefore still alive when the handler runs.
        static std::string removed;
        removed = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removed, ignored);
        });
        return pattern;
    }();
    return folder;
}

}  // namespace

std::string TempPath(const std::string& name) { return TempFolder() + "/" + name; }

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    // Truncation matters because successive inputs reuse one name: a short input must not keep the
    // tail of a longer one before it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    WriteFile(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void QuietReports()
{
    static CQuietUi ui;
    SetMessageUi(&ui);
}

std::string InputFile(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    QuietReports();
    const std::string path = TempPath(name);
    WriteFile(path, data, size);
    return path;
}

void Require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

bool CCountingWriter::WriteSamples(const void* data, std::uint64_t bytes)
{
    Require(data != nullptr || bytes == 0, "a reader delivered bytes from nowhere");
    const unsigned char* p = static_cast<const unsigned char*>(data);
    volatile unsigned char touch = bytes ? p[0] ^ p[bytes - 1] : 0;  // every byte must be readable
    (void)touch;
    std::lock_guard lock(m_mutex);
    m_bytes += bytes;
    // The block that reaches the limit is still counted, but answered with false. With a limit of
    // 262144, a total of 262143 continues and 262144 stops.
    return m_bytes < m_limit;
}

CMusic::CloseResult CCountingWriter::CloseOutput()
{
    std::lock_guard lock(m_mutex);
    ++m_closes;
    return CloseResult::Done;
}

std::uint64_t DecodeAll(CMusic& reader, std::uint64_t limit)
{
    // As in a run, the writer goes only once it has said it is finished: its last act.
    CRecordingTarget finished;
    CCountingWriter writer(limit);
    writer.m_music.format = reader.m_music.format;
    writer.m_hNotifyWnd = finished.Handle();
    // A reader that refuses to start counts as zero bytes, and its closes are not checked.
    if (!reader.StartConvert(&writer))
        return 0;
    Require(finished.WaitFor(WM_MUSIC_FINISHED).has_value(), "a decode never ended");
    reader.CancelConvert();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Require(writer.Closes() == 1, "a reader closed its writer more than once");
    return writer.Bytes();
}

}  // namespace fuzz
