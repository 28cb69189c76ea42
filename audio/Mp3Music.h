// CMp3Music: MPEG audio. Reads format and length and decodes through the decoder
// host (Mp3Engine), reads and writes ID3 tags, and writes MP3 files through LAME.
#pragma once
#include "audio/ChannelFold.h"
#include "audio/Music.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// The MP3 encoder settings, kept in the encoder settings file in this order.
struct MP3ENC_STRUCT {
    std::int32_t nResample;        // output rate in Hz; -1 the input rate, 0 the encoder decides
    std::int32_t nStereoMode;      // 0 stereo, 1 joint stereo, 2 dual channel (mono input: always mono)
    std::int32_t nPreset;          // 0 normal, 1 low, 2 high, 3 voice, 4 r3mix, 5 very high
    std::int32_t bCopyright;
    std::int32_t bCRC;
    std::int32_t bOriginal;
    std::int32_t bPrivate;
    std::int32_t nMethod;          // 0 constant, 1 variable, 2 average bit rate
    std::int32_t nMaxBitrate;      // kbit/s, variable bit rate
    std::int32_t nVbrMethod;       // 0 default, 1 reliable (old), 2 faster (new)
    std::int32_t bWriteVbrHeader;
    std::int32_t nVbrQuality;      // 0 highest .. 9 lowest
};

// Zeros until SetDefaultMp3EncConfig; read by every InitWriter.
extern MP3ENC_STRUCT g_mp3EncConfig;
void SetDefaultMp3EncConfig();

// Output rates the encoder offers besides -1 (the input rate) and 0 (its own choice).
inline constexpr int MP3_RESAMPLE_RATES[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
// The bit rates LAME knows, in kbit/s.
inline constexpr int MP3_MIN_BITRATE = 8;
inline constexpr int MP3_MAX_BITRATE = 320;
// Settings come from outside (the settings file, a dialog): a choice outside its list
// falls back to its default, a flag becomes 0 or 1, numbers are clamped to the encoder's range.
void CheckMp3EncConfig(MP3ENC_STRUCT& config);

// Picture MIME types and file extensions.
class CImageMimeType {
public:
    // "image/jpeg" gives "jpg"; a text without "image/" gives "".
    std::string GetExtension(const std::string& mimeType) const;
    // "cover.PNG" gives "image/png"; a name without extension gives "image/".
    std::string GetMimeType(const std::string& fileName) const;
};

struct lame_global_struct;

class CMp3Music : public CMusic {
public:
    explicit CMp3Music(const char* path);
    ~CMp3Music() override;

    bool GetMusicInfo() override;
    bool GetMusicTag() override;
    bool StartConvert(CMusic* writer) override;
    bool CancelConvert() override;
    bool SetMusicTag() override;
    bool InitWriter() override;
    bool WriteSamples(const void* data, std::uint64_t bytes) override;
    CloseResult CloseOutput() override;

    static constexpr int OUTPUT_BUFFER_BYTES = 65536;

private:
    bool Encode(const short* pcm, int frames);
    bool Append(int bytes, const char* failureFormat);
    void CloseStream();

    FILE* m_file = nullptr;
    std::unique_ptr<unsigned char[]> m_outBuffer;
    lame_global_struct* m_lame = nullptr;
    int m_channels = 0;              // of the encoded stream
    CChannelFold m_fold;             // more channels in than the stream holds
    int m_framesPerEncode = 0;      // input frames per encoder call that always fit the output buffer
    unsigned char m_carry[4] = {};  // a sample frame split between two blocks
    int m_carryBytes = 0;
};
