// MPEG audio: the decoder host's probe of format and length, the tags, and the start of
// a decode, which must end and close its writer once.
#include "audio/Mp3Music.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::InputFile("in.mp3", data, size);
    CMp3Music probe(path.c_str());
    if (!probe.GetMusicInfo())
        return 0;
    probe.m_music.nType = 1;
    probe.GetMusicTag();
    CMp3Music reader(path.c_str());
    reader.m_music = probe.m_music;
    fuzz::DecodeAll(reader, 256u << 10);
    return 0;
}
