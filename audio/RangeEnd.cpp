/*
 * Turns a length in milliseconds into a budget of whole sample frames, which each block then draws
 * down until it is spent.
 */
#include "audio/RangeEnd.h"

#include <algorithm>

std::int64_t RangeLengthMs(const MUSIC_FORMAT& f)
{
    if (f.llConvertMs <= 0 || f.llStartMs + f.llConvertMs >= f.llLengthMs)
        return -1;
    return f.llConvertMs;
}

CRangeEnd::CRangeEnd(std::int64_t lengthMs, int rate)
    : m_left(lengthMs < 0 || rate <= 0 ? -1 : lengthMs * rate / 1000)
{
}

std::uint64_t CRangeEnd::Take(std::uint64_t bytes, int frameBytes)
{
    if (m_left < 0 || frameBytes <= 0)
        return bytes;
    // With 100 frames left, 4096 bytes of 4-byte frames give min(1024, 100) = 100, so 400 bytes
    // are in range.
    std::uint64_t frames = std::min<std::uint64_t>(bytes / static_cast<std::uint64_t>(frameBytes),
                                                   static_cast<std::uint64_t>(m_left));
    m_left -= static_cast<std::int64_t>(frames);
    return frames * static_cast<std::uint64_t>(frameBytes);
}
