// Shared by the libFuzzer harnesses: every parser here reads files, so each input is
// written to a private temporary file first. Reports go nowhere; a broken promise
// (a tag that does not read back, audio bytes that moved) aborts, which libFuzzer
// records as a finding.
#pragma once
#include "audio/Music.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace fuzz {

// A path in this process's own temporary folder, created on first use.
std::string TempPath(const std::string& name);
void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Silences ReportMessage and message boxes for the whole run.
void QuietReports();
// Silences the reports and writes the input to a private temporary file of that name.
std::string InputFile(const std::string& name, const std::uint8_t* data, std::size_t size);
// Aborts with the message when the condition does not hold.
void Require(bool condition, const char* what);

// A writer that counts what a reader delivers and refuses more than `limit` bytes, so a
// decode of a huge claimed length ends soon.
class CCountingWriter : public CMusic {
public:
    explicit CCountingWriter(std::uint64_t limit) : CMusic("count"), m_limit(limit) {}
    bool GetMusicInfo() override { return true; }
    bool GetMusicTag() override { return true; }
    bool StartConvert(CMusic*) override { return false; }
    bool CancelConvert() override { return true; }
    bool SetMusicTag() override { return true; }
    bool InitWriter() override { return true; }
    bool WriteSamples(const void* data, std::uint64_t bytes) override;
    CloseResult CloseOutput() override;
    std::uint64_t Bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    int Closes() const
    {
        std::lock_guard lock(m_mutex);
        return m_closes;
    }

private:
    std::uint64_t m_limit;
    std::uint64_t m_bytes = 0;
    int m_closes = 0;
    mutable std::mutex m_mutex;
};

// Decodes the whole file through the reader (at most `limit` bytes) and checks that the
// reader closes its writer exactly once. Returns the bytes delivered.
std::uint64_t DecodeAll(CMusic& reader, std::uint64_t limit = 8u << 20);

}  // namespace fuzz
