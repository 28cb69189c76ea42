// MP4 metadata atoms: read the tag, write a new one, read it back. The media data must
// not change, and every chunk offset must still point at the same bytes.
#include "audio/Mp4Tag.h"
#include "tests/fuzz/FuzzSupport.h"

#include <vector>

namespace {

// What the write must keep: the media data and the chunk offsets measured from it.
struct Layout {
    // Once false, Walk stops at every depth, and the vectors hold only what was found up to then.
    bool valid = true;
    std::vector<std::string> mdat;         // payloads, in file order
    std::vector<std::uint64_t> mdatStart;  // their file offsets
    std::vector<std::uint64_t> offsets;    // every stco/co64 entry
};

// Reads a big-endian number. Nothing is checked here, so the caller must know that all the bytes
// lie inside the string.
std::uint64_t Be(const std::string& b, std::size_t at, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Goes through the atoms between pos and end, calling itself for containers. A size or count that
// does not fit marks the whole layout invalid.
void Walk(const std::string& b, std::size_t pos, std::size_t end, int depth, Layout& out)
{
    while (out.valid && pos + 8 <= end) {
        std::uint64_t size = Be(b, pos, 4);
        std::size_t header = 8;
        // Size 1 means that a 64-bit size follows the type; size 0 means that the atom runs to the
        // end of the enclosing range.
        if (size == 1) {
            if (pos + 16 > end)
                return void(out.valid = false);
            size = Be(b, pos + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = end - pos;
        }
        // A size below the header's would let pos stand still or land inside the header. Comparing
        // with end - pos avoids the overflow that pos + size could have.
        if (size < header || size > end - pos)
            return void(out.valid = false);
        const std::string type = b.substr(pos + 4, 4);
        const std::size_t body = pos + header, stop = pos + size;
        if (type == "mdat" && depth == 0) {
            out.mdat.push_back(b.substr(body, stop - body));
            out.mdatStart.push_back(body);
        } else if (depth > 0 && (type == "stco" || type == "co64")) {
            const int width = type == "stco" ? 4 : 8;
            if (stop - body < 8)
                return void(out.valid = false);
            const std::uint64_t count = Be(b, body + 4, 4);
            // Dividing the room avoids overflow in count * width: a 24-byte stco body has room for
            // (24 - 8) / 4 = 4 entries, so a count of 5 is refused.
            if (count > (stop - body - 8) / width)
                return void(out.valid = false);
            for (std::uint64_t i = 0; i < count; ++i)
                out.offsets.push_back(Be(b, body + 8 + i * width, width));
        } else if (depth == 0 ? type == "moov"
                              : depth < 8 && (type == "moov" || type == "trak" || type == "mdia" || type == "minf" ||
                                              type == "stbl")) {
            // The depth limit bounds the recursion on nested input; containers below it are passed
            // over without making the layout invalid.
            Walk(b, body, stop, depth + 1, out);
        }
        pos = stop;
    }
}

Layout LayoutOf(const std::string& file)
{
    Layout l;
    Walk(file, 0, file.size(), 0, l);
    return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::InputFile("in.m4a", data, size);
    const std::string original = fuzz::ReadFile(path);
    CMp4Tag tag;
    MUSIC_STRUCT rec;
    if (!tag.ProcessTag(path, rec, true))
        return 0;

    rec.tag.strTitle = "Fuzzed title";
    rec.tag.strArtist = "Artist \xC3\xA9";
    rec.tag.strTrack = "7";
    rec.tag.bHasPic = false;
    if (!tag.ProcessTag(path, rec, false)) {
        fuzz::Require(fuzz::ReadFile(path) == original, "a refused write changed the file");
        return 0;
    }
    MUSIC_STRUCT back;
    fuzz::Require(tag.ProcessTag(path, back, true), "a written tag cannot be read");
    fuzz::Require(back.tag.strTitle == rec.tag.strTitle && back.tag.strArtist == rec.tag.strArtist,
                  "the tag written does not read back");

    const Layout before = LayoutOf(original), after = LayoutOf(fuzz::ReadFile(path));
    if (!before.valid || before.mdat.size() != 1)
        return 0;  // only a plain layout is measured
    fuzz::Require(after.valid && after.mdat == before.mdat, "the media data changed");
    fuzz::Require(after.offsets.size() == before.offsets.size(), "chunk offsets were lost or added");
    const std::uint64_t start = before.mdatStart[0], length = before.mdat[0].size();
    // Offsets may move with the media data but must keep their distance from its start: if the
    // payload moves from 1000 to 1500, an offset of 1200 must become 1700. Entries pointing
    // elsewhere are not compared. Index 0 of after.mdatStart exists because the payload lists were
    // found equal above.
    for (std::size_t i = 0; i < before.offsets.size(); ++i)
        if (before.offsets[i] >= start && before.offsets[i] - start < length)  // where the media data lies
            fuzz::Require(after.offsets[i] - after.mdatStart[0] == before.offsets[i] - before.mdatStart[0],
                      "a chunk offset no longer points at its data");
    return 0;
}
