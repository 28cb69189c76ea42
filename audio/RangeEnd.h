// Where a reader's range ends. A reader counts the sample frames it hands on and cuts
// the block that crosses the end, so a range stops exactly at its start plus its
// length, whatever the block sizes of its decoder. A range that runs to the end of its
// source has no end here: the reader goes on to the source's real end, which a length
// from the file's header may only estimate.
#pragma once
#include "audio/MusicStruct.h"

#include <cstdint>

// The length a reader delivers from llStartMs, or -1 when its range runs to the end.
std::int64_t RangeLengthMs(const MUSIC_FORMAT& f);

class CRangeEnd {
public:
    CRangeEnd() = default;  // no end
    // lengthMs < 0: no end; else lengthMs of frames at rate.
    CRangeEnd(std::int64_t lengthMs, int rate);

    // How much of a block of `bytes` (frames of frameBytes bytes) still lies in the range.
    std::uint64_t Take(std::uint64_t bytes, int frameBytes);
    bool Reached() const { return m_left == 0; }

private:
    std::int64_t m_left = -1;  // frames still to go; -1: no end
};
