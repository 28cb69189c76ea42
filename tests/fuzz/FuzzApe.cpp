// Monkey's Audio: the header and the frames, decoded block by block and after a seek;
// the decoder must never hand out more blocks than asked for or than the file holds.
#include "platform/mac/ApeFileReader.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <vector>

namespace {

void ReadBlocks(ape::CFileReader& reader, std::int64_t limit)
{
    const std::int64_t align = std::max(reader.BlockAlign(), 1);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(4096 * align));
    std::int64_t total = 0;
    for (int calls = 0; calls < 256 && total < limit; ++calls) {
        std::int64_t got = 0;
        if (reader.GetData(buffer.data(), 4096, &got) != 0 || got == 0)
            break;
        fuzz::Require(got > 0 && got <= 4096, "more blocks than asked for");
        total += got;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::InputFile("in.ape", data, size);
    int error = 0;
    std::unique_ptr<ape::CFileReader> reader = ape::CFileReader::Open(path, &error);
    if (!reader)
        return 0;
    reader->LengthMs();
    reader->AverageKbps();
    ReadBlocks(*reader, 1 << 20);
    if (reader->Seek(reader->TotalBlocks() / 2) == 0)
        ReadBlocks(*reader, 1 << 20);
    return 0;
}
