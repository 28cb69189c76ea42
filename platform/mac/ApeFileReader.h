// Reads an APE file through FFmpeg's demuxer and decoder, handing out whole
// interleaved blocks in the file's own sample width (8-bit unsigned, 16- or
// 24-bit signed little-endian).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace ape {

class CFileReader {
public:
    ~CFileReader();
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;

    // Null with an error code when the file cannot be read as APE.
    static std::unique_ptr<CFileReader> Open(const std::string& path, int* error);

    int SampleRate() const { return m_sampleRate; }
    int BitsPerSample() const { return m_bits; }
    int Channels() const { return m_channels; }
    int BlockAlign() const { return m_blockAlign; }
    std::int64_t TotalBlocks() const { return m_totalBlocks; }
    std::int64_t LengthMs() const;
    int AverageKbps() const;

    // Up to `blocks` whole blocks into buffer; 0 blocks at the end. Returns 0 or
    // an error code.
    int GetData(std::uint8_t* buffer, std::int64_t blocks, std::int64_t* retrieved);
    // Positions so that the next GetData starts at `block`. Returns 0 or an error code.
    int Seek(std::int64_t block);

private:
    CFileReader() = default;
    int Fill();  // decodes at least one more frame into m_pending; 0, or an error / end marker
    void Append(const AVFrame* frame);

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_stream = -1;
    int m_sampleRate = 0;
    int m_bits = 0;
    int m_channels = 0;
    int m_blockAlign = 0;
    std::int64_t m_totalBlocks = 0;
    std::int64_t m_fileBytes = 0;
    std::vector<std::uint8_t> m_pending;  // decoded bytes not yet handed out
    std::size_t m_pendingPos = 0;
    std::int64_t m_discard = 0;  // blocks still to drop after a seek
    bool m_needPosition = false;  // after a seek: the next packet tells where we are
    std::int64_t m_target = 0;
    bool m_eof = false;
    int m_error = 0;  // a decoding error, reported once the blocks before it are out
};

}  // namespace ape
