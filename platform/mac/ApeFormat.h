// Constants of the APE container and bit stream as this compressor writes them
// (file format version 3.99: descriptor, header, seek table, frames).
#pragma once
#include <cstdint>

namespace ape {

constexpr int kFileVersion = 3990;

constexpr int kLevelFast = 1000;
constexpr int kLevelNormal = 2000;
constexpr int kLevelHigh = 3000;
constexpr int kLevelExtraHigh = 4000;
constexpr int kLevelInsane = 5000;

constexpr std::uint32_t kDescriptorBytes = 52;
constexpr std::uint32_t kHeaderBytes = 24;

// Header format flags.
constexpr std::uint16_t kFlagCreateWavHeader = 32;  // the decoder builds the WAV header itself

// Frame flags, stored after the CRC word when its top bit is set.
constexpr std::uint32_t kFrameHasFlags = 0x80000000u;
constexpr std::uint32_t kFrameMonoSilence = 1;
constexpr std::uint32_t kFrameStereoSilence = 3;

// Blocks per frame: the insane level trades seek granularity for longer adaptation.
constexpr std::uint32_t kBlocksPerFrame = 73728 * 4;
constexpr std::uint32_t kBlocksPerFrameInsane = 73728 * 16;

inline bool IsValidLevel(int level)
{
    return level >= kLevelFast && level <= kLevelInsane && level % 1000 == 0;
}

inline std::uint32_t DefaultBlocksPerFrame(int level)
{
    return level == kLevelInsane ? kBlocksPerFrameInsane : kBlocksPerFrame;
}

}  // namespace ape
