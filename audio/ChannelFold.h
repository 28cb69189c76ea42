// CChannelFold: mixes PCM of more than two channels down to stereo for outputs that hold
// at most two (the sound device, and encoders of mono or stereo formats). Each side keeps
// its own front channel and takes half of every further one; the sum is scaled so that
// it cannot clip.
#pragma once
#include <cstddef>
#include <vector>

// Whole frames of a block that may begin with the rest of a frame left by the block
// before: `partial` holds that rest and, afterwards, the new rest; `joined` is storage
// for the join. Returns the frames' start and sets `frames`.
const unsigned char* JoinFrames(std::vector<unsigned char>& partial, std::vector<unsigned char>& joined,
                                const void* data, std::size_t bytes, std::size_t frameBytes, std::size_t& frames);

class CChannelFold {
public:
    // The channels an output of at most two channels is given for an input of `channels`.
    static int OutputChannels(int channels) { return channels > 2 ? 2 : channels; }
    // Folds `frames` whole frames of `width`-byte samples (8-bit unsigned, wider signed
    // little-endian) into stereo at `out`, which holds frames × 2 × width bytes.
    static void FoldToStereo(const unsigned char* in, std::size_t frames, int channels, int width, unsigned char* out);

    // Starts a stream of 16-bit frames of `channels`; Fold is needed when it is above two.
    void Start(int channels);
    bool Active() const { return m_channels > 2; }
    // The stereo frames of a block; a frame split between blocks is joined with the next.
    const std::vector<unsigned char>& Fold(const void* data, std::size_t bytes);

private:
    int m_channels = 0;
    std::vector<unsigned char> m_partial;
    std::vector<unsigned char> m_out;
};
