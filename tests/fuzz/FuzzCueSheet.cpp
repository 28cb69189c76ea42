// CUE sheets beside a ten-minute file: every track made must lie within the file, in
// order; a sheet that does not fit adds the file whole.
#include "app/list/CueSheet.h"
#include "tests/fuzz/FuzzSupport.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string sheet = fuzz::InputFile("disc.cue", data, size);
    MUSIC_STRUCT rec;
    rec.strPath = fuzz::TempPath("disc.wav");
    rec.nType = 0;
    rec.format = {44100, 2, 1411, 16, 0, 600000, 600000};
    const MUSIC_STRUCT whole = rec;
    std::vector<MUSIC_STRUCT> items;
    ParseCueSheet(sheet, rec, [&](const MUSIC_STRUCT& item) { items.push_back(item); });
    fuzz::Require(!items.empty(), "a sheet added nothing");
    std::int64_t next = 0;
    for (const MUSIC_STRUCT& item : items) {
        const MUSIC_FORMAT& f = item.format;
        fuzz::Require(item.strPath == whole.strPath && f.llLengthMs == whole.format.llLengthMs, "a track lost its file");
        fuzz::Require(f.llStartMs >= next && f.llConvertMs > 0 && f.llStartMs < f.llLengthMs &&
                          f.llConvertMs <= f.llLengthMs - f.llStartMs,
                      "a track lies outside its file or overlaps the one before");
        next = f.llStartMs + f.llConvertMs;
    }
    return 0;
}
