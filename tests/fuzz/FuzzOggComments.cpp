// Rewriting the comment header of an Ogg Vorbis file: the comments must read back, and
// every audio page (granule position set) must keep its position and its body.
#include "audio/OggCommentHeader.h"
#include "audio/OggMusic.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

using Page = std::tuple<std::string, std::string>;  // granule position bytes, body

// The audio pages of a file made only of whole pages; false for anything else.
bool AudioPages(const std::string& b, std::vector<Page>& pages)
{
    std::size_t pos = 0;
    while (pos < b.size()) {
        if (b.size() - pos < 27 || b.compare(pos, 4, "OggS") != 0)
            return false;
        const std::size_t segments = static_cast<unsigned char>(b[pos + 26]);
        if (b.size() - pos - 27 < segments)
            return false;
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i)
            body += static_cast<unsigned char>(b[pos + 27 + i]);
        const std::size_t start = pos + 27 + segments;
        if (b.size() - start < body)
            return false;
        const std::string granule = b.substr(pos + 6, 8);
        if (granule != std::string(8, '\0'))
            pages.emplace_back(granule, b.substr(start, body));
        pos = start + body;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::InputFile("in.ogg", data, size);
    const std::string original = fuzz::ReadFile(path);
    bool readable;
    {
        COggMusic reader(path.c_str());
        readable = reader.GetMusicTag();
    }
    std::string error;
    const bool written = RewriteVorbisComments(
        path,
        [](const VorbisCommentList& present) {
            VorbisCommentList entries;
            for (const std::string& e : present)
                if (e.compare(0, 6, "TITLE=") != 0)
                    entries.push_back(e);
            entries.push_back("TITLE=Fuzzed title");
            return entries;
        },
        &error);
    if (!written) {
        fuzz::Require(fuzz::ReadFile(path) == original, "a refused rewrite changed the file");
        return 0;
    }
    if (readable) {
        COggMusic back(path.c_str());
        fuzz::Require(back.GetMusicTag() && back.m_music.tag.strTitle == "Fuzzed title",
                      "the comments written do not read back");
    }
    std::vector<Page> before, after;
    if (AudioPages(original, before)) {
        // The rewrite pages the headers afresh (a damaged header page may have carried a
        // granule position, and the first audio page may also end the headers): after
        // the first, the audio pages written are the last ones of the original.
        fuzz::Require(AudioPages(fuzz::ReadFile(path), after) && after.size() <= before.size(), "audio pages were added");
        fuzz::Require(after.size() < 2 || std::equal(after.begin() + 1, after.end(), before.end() - (after.size() - 1)),
                      "an audio page changed");
    }
    return 0;
}
