// CWavMusic: reads and writes RIFF WAVE files of PCM (plain or in the extensible record). As a writer it can stay
// open across several sources so that they are joined into one data chunk.
#pragma once
#include "audio/Music.h"
#include "platform/riff/RiffFile.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class CWavMusic : public CMusic {
public:
    explicit CWavMusic(const char* path);
    ~CWavMusic() override;  // stops and joins the read thread

    bool GetMusicInfo() override;
    bool GetMusicTag() override { return true; }  // WAVE files carry no tag here
    bool StartConvert(CMusic* writer) override;
    bool CancelConvert() override;
    bool SetMusicTag() override { return true; }
    bool InitWriter() override;
    bool WriteSamples(const void* data, std::uint64_t bytes) override;
    CloseResult CloseOutput() override;

    // Most PCM bytes one file can hold: the RIFF size (header, data and a pad byte)
    // must fit in 32 bits.
    static constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 4 - (8 + 18) - 8 - 1;
    static constexpr std::size_t kBlockBytes = 32768;
    // Samples are collected up to this size and written in one go; a larger block is
    // written as it comes.
    static constexpr std::size_t kFlushBytes = 1 << 20;

    CRiffFile m_hmmio;
    RIFF_CHUNK m_ckRiff;
    RIFF_CHUNK m_ckData;             // "fmt " while the header is handled, then "data"
    CMusic* m_pTarget = nullptr;     // fed by the read thread; not owned
    std::vector<unsigned char> m_buffer;
    std::atomic<int> m_bCancel{0};

private:
    bool OpenForReading();
    // Finds the data chunk and measures it into m_llDataBytes and m_llDataHeld.
    bool FindData();
    bool FindChunk(RIFF_CHUNK& ck, const RIFF_CHUNK* parent, RiffFind find, const char* id);
    bool Fail(const char* message);  // reports, closes the file, returns false
    void FailWriter();               // closes and removes a half-made output
    void ReportOpenError(RiffError e, bool creating);
    void ReportCreateError(RiffError e, const char* chunk);
    void ReadThread();
    void JoinReadThread();
    bool Flush();  // writes what was collected; reports a failure

    std::thread m_thread;
    // Bytes of audio the data chunk announces (up to the end of the file when its size is
    // the unknown-length mark), and bytes of it the file holds.
    std::int64_t m_llDataBytes = 0;
    std::int64_t m_llDataHeld = 0;
    bool m_bFull = false;  // the 4 GB limit has been reported
    std::vector<unsigned char> m_out;  // taken samples not yet in the file
    std::int64_t m_llEnd = -1;         // file position after the taken samples; -1: not known yet
};
