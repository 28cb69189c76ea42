// Encodes a 16-bit PCM WAV file to MP3 through CMp3Music, as a conversion job feeds
// its writer: mp3enc_bench IN.wav OUT.mp3 [KBPS]
#include "audio/Mp3Music.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The value is built byte by byte, so it does not depend on the byte order of the machine: 44 AC
// 00 00 gives 44100. The top byte is cast before its shift because 0x80 or more would not fit a
// signed int.
std::uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IN.wav OUT.mp3 [KBPS]\n", argv[0]);
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    unsigned char riff[12];
    if (!in || std::fread(riff, 1, 12, in) != 12 || std::memcmp(riff, "RIFF", 4) || std::memcmp(riff + 8, "WAVE", 4)) {
        std::fprintf(stderr, "not a WAVE file: %s\n", argv[1]);
        return 1;
    }
    int rate = 0, channels = 0, bits = 0;
    std::uint64_t dataBytes = 0;
    unsigned char chunk[8];
    // Walks the chunks until "data", so other chunks may stand before or after "fmt ". The break
    // leaves the file position at the first sample, where the encode loop starts reading.
    while (std::fread(chunk, 1, 8, in) == 8) {
        std::uint32_t size = Le32(chunk + 4);
        if (!std::memcmp(chunk, "fmt ", 4) && size >= 16) {
            unsigned char fmt[16];
            if (std::fread(fmt, 1, 16, in) != 16)
                break;
            channels = fmt[2] | fmt[3] << 8;
            rate = static_cast<int>(Le32(fmt + 4));
            bits = fmt[14] | fmt[15] << 8;
            // Skips what a longer format chunk adds, plus the pad byte after an odd size: a size
            // of 18 skips 2 bytes.
            std::fseek(in, static_cast<long>(size - 16 + (size & 1)), SEEK_CUR);
        } else if (!std::memcmp(chunk, "data", 4)) {
            dataBytes = size;
            break;
        } else {
            std::fseek(in, static_cast<long>(size + (size & 1)), SEEK_CUR);
        }
    }
    if (!dataBytes || bits != 16 || rate <= 0 || channels <= 0) {
        std::fprintf(stderr, "need 16-bit PCM WAVE data: %s\n", argv[1]);
        return 1;
    }

    SetDefaultMp3EncConfig();
    CMp3Music writer(argv[2]);
    writer.m_music.strPath = argv[2];
    writer.m_music.nType = 1;
    writer.m_music.format.nSampleRate = rate;
    writer.m_music.format.nChannels = channels;
    writer.m_music.format.nBitsPerSample = 16;
    writer.m_music.format.nBitrate = argc > 3 ? std::atoi(argv[3]) : 128;
    // Two bytes per sample: 176400 bytes of stereo at 44100 Hz give 176400 * 1000 / 176400 = 1000
    // ms.
    writer.m_music.format.llLengthMs = static_cast<std::int64_t>(dataBytes * 1000 / (2 * channels * rate));
    if (!writer.InitWriter())
        return 1;
    std::vector<char> block(32768);
    // The header's size bounds the reading, so chunks after the samples are not encoded; a file
    // that ends early stops at n == 0.
    for (std::uint64_t left = dataBytes; left > 0;) {
        size_t n = std::fread(block.data(), 1, static_cast<size_t>(std::min<std::uint64_t>(left, block.size())), in);
        if (n == 0)
            break;
        writer.WriteSamples(block.data(), n);
        left -= n;
    }
    std::fclose(in);
    return writer.CloseWriter() ? 0 : 1;
}
