// ID3 tags: read whatever the file holds, then write a title and read it back. The
// audio between the tags must come through every write unchanged.
#include "audio/Id3Tag.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The bytes between a well-formed version 2 tag at the start and a version 1 tag at
// the end; only asked of files this class wrote itself.
std::string AudioOf(const std::string& file)
{
    std::size_t start = 0;
    if (file.size() >= 10 && file.compare(0, 3, "ID3") == 0) {
        const auto b = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(file[i])); };
        start = 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9));
    }
    std::size_t end = file.size();
    if (end >= start + 128 && file.compare(end - 128, 3, "TAG") == 0)
        end -= 128;
    fuzz::Require(start <= end, "a tag we wrote is longer than the file");
    return file.substr(start, end - start);
}

std::string WriteTitle(const std::string& path, const std::string& title)
{
    CId3Tag tag;
    if (!tag.Link(path))
        return {};
    tag.SetText(Id3Field::Title, title);
    if (!tag.Update())
        return {};
    CId3Tag back;
    fuzz::Require(back.Link(path), "a written tag cannot be read");
    fuzz::Require(back.GetText(Id3Field::Title) == title, "the title written does not read back");
    return fuzz::ReadFile(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::InputFile("in.mp3", data, size);
    CId3Tag tag;
    if (!tag.Link(path))
        return 0;
    for (Id3Field f : {Id3Field::Title, Id3Field::Artist, Id3Field::Album, Id3Field::Track, Id3Field::Year, Id3Field::Genre})
        tag.GetText(f);
    tag.GetGenreNum();
    tag.GetPictureData();
    tag.GetPictureMimeType();

    const std::string original(reinterpret_cast<const char*>(data), size);
    const std::string first = WriteTitle(path, "Fuzzed title");
    if (first.empty())
        return 0;
    // Without a version 2 tag before, everything but a version 1 tag is audio.
    if (original.compare(0, 3, "ID3") != 0)
        fuzz::Require(AudioOf(original) == AudioOf(first), "a tag write changed the audio");
    // A second write over our own tag must keep exactly the audio the first one kept.
    const std::string second = WriteTitle(path, "Another, longer title \xC3\xA9");
    fuzz::Require(!second.empty(), "rewriting our own tag failed");
    fuzz::Require(AudioOf(first) == AudioOf(second), "the audio changed between two tag writes");
    return 0;
}
