// A writer in front of another: takes 16-bit PCM at the sample rate and channel count of
// its own record and hands it on converted (libswresample) to those of the writer behind
// it. It lets one output hold sources of different formats.
#pragma once
#include "audio/Music.h"

#include <cstdint>
#include <vector>

struct SwrContext;

class CResampleMusic : public CMusic {
public:
    // source: what the PCM comes from, named in reports; target: the writer behind (not
    // owned), whose record holds the output's format.
    CResampleMusic(const char* source, CMusic* target);
    ~CResampleMusic() override;

    // From the format in m_music to the target's; reports and returns false when the
    // two cannot be converted.
    bool InitWriter() override;
    bool WriteSamples(const void* data, std::uint64_t bytes) override;
    // Hands on what the converter still holds, leaving the target open; another format
    // may follow through InitWriter.
    bool Drain();
    // Hands on what the converter still holds; the target is closed after it.
    CloseResult CloseOutput() override;
    CMusic* WriterBehind() const override { return m_pTarget; }

    bool GetMusicInfo() override { return false; }
    bool GetMusicTag() override { return true; }
    bool StartConvert(CMusic*) override { return false; }
    bool CancelConvert() override { return true; }
    bool SetMusicTag() override { return true; }

private:
    bool Pass(const std::uint8_t* in, int frames);

    CMusic* m_pTarget;
    SwrContext* m_pSwr = nullptr;
    int m_nInFrameBytes = 0;
    int m_nOutFrameBytes = 0;
    bool m_bRefused = false;            // the target wants no more
    std::vector<std::uint8_t> m_carry;  // a sample frame split between two blocks
    std::vector<std::uint8_t> m_out;
};
