// COggMusic: Ogg Vorbis files. Reads format, length and comments through libvorbisfile
// and decodes on a thread of its own; writes 16-bit mono or stereo PCM with libvorbisenc
// in managed bit-rate mode, the tag going in as comments when the file is started.
#pragma once
#include "audio/ChannelFold.h"
#include "audio/Music.h"
#include "audio/RangeEnd.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

class CResampleMusic;

// The encoder's bit-rate limits in kbit/s; -1 (or anything not above 0) = not set.
struct OGGENC_STRUCT {
    std::int32_t nMaxBitrate;
    std::int32_t nMinBitrate;
};

// Zeros until SetDefaultOggEncConfig runs; read by every writer when it starts.
extern OGGENC_STRUCT g_oggEncConfig;
void SetDefaultOggEncConfig();

// The highest limit taken, in kbit/s: a minimum far above the stream's bit rate makes
// libvorbisenc pad every packet up to it.
inline constexpr std::int32_t OGG_MAX_LIMIT_KBPS = 1000;
// Limits come from outside (the settings file, a dialog): one not above 0 becomes -1
// (not set), a higher one is clamped to OGG_MAX_LIMIT_KBPS.
void CheckOggEncConfig(OGGENC_STRUCT& config);

class COggMusic : public CMusic {
public:
    explicit COggMusic(const char* path);
    ~COggMusic() override;  // stops and joins a running decode

    bool GetMusicInfo() override;
    bool GetMusicTag() override;
    bool StartConvert(CMusic* writer) override;
    bool CancelConvert() override;
    bool SetMusicTag() override;
    bool InitWriter() override;
    bool WriteSamples(const void* data, std::uint64_t bytes) override;
    CloseResult CloseOutput() override;

private:
    bool OpenDecoder(OggVorbis_File& vf);
    void DecodeThread();
    bool Deliver(const char* data, std::size_t bytes, CRangeEnd& end, int frameBytes);
    // Decoded PCM of link `section`, in the first link's format, through `deliver`.
    bool DeliverLink(const char* data, std::size_t bytes, int section, const vorbis_info& first,
                     const std::function<bool(const char*, std::size_t)>& deliver);
    // Hands on what the conversion of a link still holds; false when the writer refused it.
    bool EndLinkConversion();
    void JoinDecoder();

    bool EncodeFrames(const unsigned char* data, std::uint64_t frames);
    bool DrainEncoder();
    bool WritePage(const ogg_page& page);
    bool FinishStream();
    void ReleaseEncoder();
    void FailInit(const char* message);

    // Reader
    OggVorbis_File m_vf{};
    CMusic* m_pWriter = nullptr;
    std::atomic<std::int32_t> m_nCancel{0};
    std::array<char, 32768> m_buffer{};
    std::thread m_thread;
    // A link of another channel count or rate than the first is folded and converted to
    // the first's format, which the output has.
    std::unique_ptr<CMusic> m_linkSink;            // takes the converted PCM on to `deliver`
    std::unique_ptr<CResampleMusic> m_linkConvert;
    int m_nConvertLink = -1;                       // the link m_linkConvert is set up for
    CChannelFold m_linkFold;

    // Writer
    ogg_stream_state m_os{};
    ogg_page m_og{};
    ogg_packet m_op{};
    vorbis_info m_vi{};
    vorbis_comment m_vc{};
    vorbis_dsp_state m_vd{};
    vorbis_block m_vb{};
    int m_nChannels = 0;  // of the encoded stream
    CChannelFold m_fold;  // more channels in than the stream holds
    FILE* m_pFile = nullptr;

    // Which encoder parts are live, so that every path releases exactly what it made.
    bool m_bInfo = false, m_bComment = false, m_bDsp = false, m_bBlock = false, m_bStream = false;
    bool m_bEnded = false;           // the end-of-stream page has been written
    int m_nWriteErrno = 0;           // the system's error of the first failed write; 0: none
    std::array<unsigned char, 4> m_carry{};  // a partial frame left by the last chunk
    size_t m_nCarry = 0;
};
