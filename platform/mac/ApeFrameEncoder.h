// Compresses one APE frame: channel decorrelation, the adaptive predictor, the
// cascade of sign-LMS filters of the level, and the adaptive range coder. Every
// stage is the exact inverse of what a 3.99 decoder does, so the decoded PCM is
// bit-identical to the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ape {

class CFrameEncoder {
public:
    // channels 1 or 2; bitsPerSample 8 (unsigned) or 16 (signed little-endian).
    CFrameEncoder(int level, int channels, int bitsPerSample);
    ~CFrameEncoder();
    CFrameEncoder(const CFrameEncoder&) = delete;
    CFrameEncoder& operator=(const CFrameEncoder&) = delete;

    // Appends the stored bytes of one frame holding `blocks` interleaved sample
    // frames of `pcm` to `out`, padded to whole 32-bit words.
    void Encode(const std::uint8_t* pcm, std::uint32_t blocks, std::vector<std::uint8_t>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ape
