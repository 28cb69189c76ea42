// One address on an audio CD in minutes, seconds and frames (75 frames a second),
// absolute: the first track of an ordinary disc starts at 0:02:00.
#pragma once
#include <cstdint>
#include <vector>

constexpr int kFramesPerSecond = 75;

struct CCDDBTrackPosition {
    std::int32_t m_nMinute = 0;
    std::int32_t m_nSecond = 0;
    std::int32_t m_nFrame = 0;

    std::int32_t FrameAddress() const { return (m_nMinute * 60 + m_nSecond) * kFramesPerSecond + m_nFrame; }
    std::int32_t WholeSeconds() const { return m_nMinute * 60 + m_nSecond; }
    static CCDDBTrackPosition FromFrames(std::int32_t frames)
    {
        return {frames / (60 * kFramesPerSecond), frames / kFramesPerSecond % 60, frames % kFramesPerSecond};
    }
};

// For n tracks: n + 1 entries, the track starts and then the lead-out; empty when no
// table was read.
using CCDDBTrackPositions = std::vector<CCDDBTrackPosition>;
