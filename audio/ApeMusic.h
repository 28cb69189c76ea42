// CApeMusic: Monkey's Audio (APE) files. Reads the format, decodes to PCM on a
// thread of its own and compresses PCM into a new file, all through the
// compression library's C operations, loaded at run time. APE tags are neither
// read nor written.
#pragma once
#include "audio/Music.h"
#include "platform/mac/MacLib.h"

#include <atomic>
#include <cstdint>
#include <thread>

// Compression level handed to the library: 1000 "Fast" ... 5000 "Insane".
extern std::int32_t g_nApeLevel;
// Stores the default level (2000).
void SetDefaultApeEncConfig();
// A level from outside (the settings file) that is not one of the five becomes the default.
void CheckApeEncConfig(std::int32_t& level);

class CApeMusic : public CMusic {
public:
    explicit CApeMusic(const char* path);
    ~CApeMusic() override;

    bool GetMusicInfo() override;
    bool GetMusicTag() override;
    bool StartConvert(CMusic* writer) override;
    bool CancelConvert() override;
    bool SetMusicTag() override;
    bool InitWriter() override;
    bool WriteSamples(const void* data, std::uint64_t bytes) override;
    CloseResult CloseOutput() override;

private:
    struct DecompressTable {
        decltype(&c_APEDecompress_Create) Create = nullptr;
        decltype(&c_APEDecompress_Destroy) Destroy = nullptr;
        decltype(&c_APEDecompress_GetData) GetData = nullptr;
        decltype(&c_APEDecompress_Seek) Seek = nullptr;
        decltype(&c_APEDecompress_GetInfo) GetInfo = nullptr;
    };
    struct CompressTable {
        decltype(&c_APECompress_Create) Create = nullptr;
        decltype(&c_APECompress_Destroy) Destroy = nullptr;
        decltype(&c_APECompress_Start) Start = nullptr;
        decltype(&c_APECompress_AddData) AddData = nullptr;
        decltype(&c_APECompress_Finish) Finish = nullptr;
    };

    bool LoadMacLibrary();
    bool OpenDecompressor();
    bool DecodeThread();

    DecompressTable m_decompress;
    CompressTable m_compress;
    APE_DECOMPRESS_HANDLE m_hDecompress = nullptr;
    bool m_bLibraryLoaded = false;
    CMusic* m_pWriter = nullptr;
    std::atomic<std::int32_t> m_nStop{0};
    APE_COMPRESS_HANDLE m_hCompress = nullptr;
    std::thread m_thread;  // the decoding thread, joined by the destructor
};
