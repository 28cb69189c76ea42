// COtherMusic: the formats read through FFmpeg (m4a, mp4, flac, wv, tta, ac3, aiff, ...),
// decoded on a thread of its own to interleaved 16-bit PCM; and the targets written with
// the muxer and default codec FFmpeg picks for the file name (MPEG layer 2 for m2a and
// mp2). Tags: MP4 atoms for m4a and mp4, ID3 for the MPEG files it writes; the other
// types' tags are read (not written) from what FFmpeg finds in the container.
#pragma once
#include "audio/ChannelFold.h"
#include "audio/Music.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;

class COtherMusic : public CMusic {
public:
    explicit COtherMusic(const char* path);
    ~COtherMusic() override;  // stops and joins a running decode

    bool GetMusicInfo() override;
    bool GetMusicTag() override;
    bool StartConvert(CMusic* writer) override;
    bool CancelConvert() override;
    bool SetMusicTag() override;
    bool InitWriter() override;
    bool WriteSamples(const void* data, std::uint64_t bytes) override;
    CloseResult CloseOutput() override;

    // Samples per channel of one encoder call for codecs that take any frame size.
    static constexpr int VARIABLE_FRAME_SAMPLES = 4096;

private:
    // Reader
    bool ReadContainerTags();
    void DecodeThread();
    void JoinDecoder();

    // Writer
    bool FailInit(const char* message);  // reports (unless null), releases, removes a file begun; false
    bool EncodeCollected(bool last);
    void ReportWriteFailed();
    bool DrainPackets();
    bool FinishStream();
    void ReleaseWriter();

    AVFormatContext* m_pInput = nullptr;
    CMusic* m_pWriter = nullptr;
    std::atomic<std::int32_t> m_nCancel{0};
    std::thread m_thread;

    AVCodecContext* m_pCodec = nullptr;
    int m_nCollected = 0;   // bytes of the partial frame collected so far
    int m_nFrameBytes = 0;  // bytes of one whole codec frame of 16-bit input
    AVStream* m_pStream = nullptr;
    AVFormatContext* m_pOutput = nullptr;
    SwrContext* m_pSwr = nullptr;  // 16-bit interleaved to the codec's sample format
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    std::vector<std::uint8_t> m_frameBuffer;
    CChannelFold m_fold;  // more channels in than the encoder holds
    std::int64_t m_llPts = 0;  // in samples
    bool m_bFileOpen = false;
};
