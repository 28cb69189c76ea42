// RIFF WAVE files: read the format, decode every byte, and decode again from a start
// position; the reader must end on its own and close its writer once.
#include "audio/WavMusic.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::InputFile("in.wav", data, size);
    CWavMusic probe(path.c_str());
    if (!probe.GetMusicInfo())
        return 0;
    const MUSIC_STRUCT rec = probe.m_music;
    for (std::int64_t startMs : {std::int64_t{0}, rec.format.llLengthMs / 2}) {
        CWavMusic reader(path.c_str());
        reader.m_music = rec;
        reader.m_music.format.llStartMs = startMs;
        reader.m_music.format.llConvertMs = rec.format.llLengthMs - startMs;
        const std::uint64_t bytes = fuzz::DecodeAll(reader);
        fuzz::Require(bytes <= 2 * size + (8u << 20), "more PCM than the file could hold");
    }
    return 0;
}
