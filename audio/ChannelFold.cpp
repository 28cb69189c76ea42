/*
 * Mixes frames of more than two channels down to stereo, block by block. After Start, Fold has
 * JoinFrames put the rest of the last block before the new bytes, and FoldToStereo mixes the whole
 * frames. m_partial carries the unfinished frame to the next call.
 */
#include "audio/ChannelFold.h"

#include <cstdint>

namespace {

std::int32_t ReadSample(const unsigned char* p, int width)
{
    switch (width) {
    case 1: return static_cast<std::int32_t>(p[0]) - 128;
    case 2: return static_cast<std::int16_t>(p[0] | p[1] << 8);
    case 3: {
        const std::int32_t v = p[0] | p[1] << 8 | p[2] << 16;
        // Extends the sign of 24 bits: FFFFFF becomes 7FFFFF, and minus 800000 that is -1.
        return (v ^ 0x800000) - 0x800000;
    }
    default:
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    }
}

void WriteSample(unsigned char* p, int width, std::int32_t v)
{
    if (width == 1) {
        p[0] = static_cast<unsigned char>(v + 128);
        return;
    }
    for (int b = 0; b < width; ++b)
        p[b] = static_cast<unsigned char>(static_cast<std::uint32_t>(v) >> (8 * b));
}

constexpr int kWidth = 2;  // encoders are fed 16-bit samples

}  // namespace

void CChannelFold::FoldToStereo(const unsigned char* in, std::size_t frames, int channels, int width, unsigned char* out)
{
    for (std::size_t i = 0; i < frames; ++i, in += channels * width, out += 2 * width) {
        std::int64_t others = 0;
        for (int c = 2; c < channels; ++c)
            others += ReadSample(in + c * width, width);
        for (int side = 0; side < 2; ++side) {
            // The weights add up to the channel count: with six channels at 32767, (2 + 4) * 32767
            // / 6 is 32767 again.
            const std::int64_t mixed = (2 * static_cast<std::int64_t>(ReadSample(in + side * width, width)) + others) / channels;
            WriteSample(out + side * width, width, static_cast<std::int32_t>(mixed));
        }
    }
}

void CChannelFold::Start(int channels)
{
    m_channels = channels;
    m_partial.clear();
    m_out.clear();
}

const unsigned char* JoinFrames(std::vector<unsigned char>& partial, std::vector<unsigned char>& joined,
                                const void* data, std::size_t bytes, std::size_t frameBytes, std::size_t& frames)
{
    const auto* in = static_cast<const unsigned char*>(data);
    if (!data)
        bytes = 0;
    joined.clear();
    if (!partial.empty()) {
        // The swap empties partial and puts its bytes first. With 12-byte frames, 5 bytes kept and
        // 31 new ones make three frames and no rest.
        joined.swap(partial);
        joined.insert(joined.end(), in, in + bytes);
        in = joined.data();
        bytes = joined.size();
    }
    frames = frameBytes ? bytes / frameBytes : 0;
    partial.assign(in + frames * frameBytes, in + bytes);
    // Points into joined or into data, so it is valid only while that storage is unchanged.
    return in;
}

// The result is a member that the next call overwrites.
const std::vector<unsigned char>& CChannelFold::Fold(const void* data, std::size_t bytes)
{
    std::vector<unsigned char> joined;
    std::size_t frames = 0;
    const unsigned char* in = JoinFrames(m_partial, joined, data, bytes, static_cast<std::size_t>(m_channels) * kWidth, frames);
    m_out.resize(frames * 2 * kWidth);
    FoldToStereo(in, frames, m_channels, kWidth, m_out.data());
    return m_out;
}
