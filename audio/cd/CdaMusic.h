// CCdaMusic: reads one track of an audio CD, named "<device>/TrackNN.cda". Its format is
// fixed CD audio; its tags come from a CDDB server, looked up once per disc; as a
// source it reads the track's raw sectors on a thread of its own. Never a target.
#pragma once
#include "audio/Music.h"
#include "audio/cd/CdAudioDrive.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class CCdaMusic : public CMusic {
public:
    explicit CCdaMusic(const char* path);
    ~CCdaMusic() override;  // stops and joins the read thread

    bool GetMusicInfo() override;
    bool GetMusicTag() override;
    bool StartConvert(CMusic* writer) override;
    bool CancelConvert() override;
    bool SetMusicTag() override { return true; }
    bool InitWriter() override { return true; }
    bool WriteSamples(const void*, std::uint64_t) override { return true; }
    CloseResult CloseOutput() override { return CloseResult::Done; }

    // The track's first sector and sector count, from the disc's table of contents.
    bool ReadCdaFile(std::uint32_t& firstSector, std::uint32_t& sectors);

    static constexpr int kSectorsPerRead = 16;

    std::uint32_t m_nStartSector = 0;  // next sector to read
    std::uint32_t m_nSectorsLeft = 0;
    CMusic* m_pTargetMusic = nullptr;  // not owned
    std::atomic<bool> m_bStop{false};

private:
    bool OpenCdDevice();
    void RipThread();

    CCdAudioDrive m_drive;
    std::thread m_thread;
};

// The lookup state shared by every track reader of the process.
extern std::uint32_t g_dwLastDiscId;  // the disc last looked up
extern bool g_bDiscInfoValid;         // its lookup succeeded; g_cddbDiscRecord holds it
// The CDDB server that lookups ask (its port and path go into g_cddbSite by the caller).
extern std::string g_strCddbHost;
constexpr const char* kDefaultCddbHost = "gnudb.gnudb.org";
