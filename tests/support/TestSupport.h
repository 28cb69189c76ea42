// Helpers shared by the tests: temporary folders, running oracle tools, a PCM-capturing writer.
#pragma once
#include "audio/Music.h"

#include <mutex>
#include <string>
#include <vector>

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
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Raw PCM as `ffmpeg -f s16le` decodes it (all channels, native rate).
std::string DecodeS16(const std::string& path);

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
    bool CloseWriter() override;

    std::string Data() const;
    int Closes() const;
    int Writes() const;

private:
    mutable std::mutex m_mutex;
    std::string m_data;
    int m_closes = 0;
    int m_writes = 0;
};

// Reads a file's record through the factory (type from its extension); false if unreadable.
bool ReadRecord(const std::string& path, MUSIC_STRUCT& rec);
// Converts src into a new file at dstPath of dstType through the factory's reader and
// writer, as a conversion job does (16-bit target, the source's convert length), and
// waits for the writer's end. False when a step fails or the end never comes.
bool ConvertThroughFactory(const MUSIC_STRUCT& src, const std::string& dstPath, int dstType, int bitrate = 128);
