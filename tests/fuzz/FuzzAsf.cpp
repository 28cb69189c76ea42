// The ASF header editor: list every attribute, write the tag through the format class,
// read it back. Everything after the header object (the media data) must stay as it was.
#include "audio/WmaMusic.h"
#include "platform/wmf/WmfRuntime.h"
#include "tests/fuzz/FuzzSupport.h"

#include <memory>
#include <vector>

namespace {

// The bytes after the header object, whose size is its 64-bit field at offset 16.
bool AfterHeader(const std::string& file, std::string& rest)
{
    // The size field ends at byte 24, so a shorter file has no complete one to read.
    if (file.size() < 24)
        return false;
    std::uint64_t size = 0;
    // The field is little-endian, so the loop starts at its top byte, 23, and works down to 16:
    // bytes 1E 00 00 and so on give 30.
    for (int i = 7; i >= 0; --i)
        size = size << 8 | static_cast<unsigned char>(file[16 + i]);
    // This also keeps substr from throwing. A size equal to the file's leaves an empty rest, which
    // still counts as found.
    if (size > file.size())
        return false;
    rest = file.substr(size);
    return true;
}

void ListAttributes(const std::string& path)
{
    std::unique_ptr<IWMMetadataEditor> editor;
    if (WMCreateEditor(&editor) != S_OK || editor->Open(path) != S_OK)
        return;
    if (IWMHeaderInfo* info = editor->QueryHeaderInfo()) {
        WORD count = 0;
        info->GetAttributeCount(0, &count);
        for (WORD i = 0; i < count; ++i) {
            WORD stream = 0;
            DWORD length = 0;
            std::string name;
            WMT_ATTR_DATATYPE type;
            // With no buffer the call only asks for the length; an attribute that refuses is
            // skipped and the listing goes on.
            if (info->GetAttributeByIndex(i, &stream, &name, &type, nullptr, &length) != S_OK)
                continue;
            // The extra byte keeps the buffer from being empty for a zero-length value, since
            // data() could then be null and the second call would again pass no buffer.
            std::vector<BYTE> value(length + 1u);
            info->GetAttributeByIndex(i, &stream, &name, &type, value.data(), &length);
        }
    }
    editor->Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::InputFile("in.wma", data, size);
    const std::string original = fuzz::ReadFile(path);
    ListAttributes(path);
    {
        // The block ends the reader's life before the writer takes up the same path.
        CWmaMusic reader(path.c_str());
        if (!reader.GetMusicTag())
            return 0;
    }
    CWmaMusic writer(path.c_str());
    writer.m_music.tag.strTitle = "Fuzzed title";
    writer.m_music.tag.strAlbum = "Album \xC3\xA9";
    writer.m_music.tag.strGenre = "Rock";
    if (!writer.SetMusicTag())
        return 0;
    CWmaMusic back(path.c_str());
    fuzz::Require(back.GetMusicTag(), "a written tag cannot be read");
    fuzz::Require(back.m_music.tag.strTitle == "Fuzzed title" && back.m_music.tag.strAlbum == "Album \xC3\xA9",
                  "the tag written does not read back");
    std::string before, after;
    if (AfterHeader(original, before))
        fuzz::Require(AfterHeader(fuzz::ReadFile(path), after) && after == before, "the media data changed");
    return 0;
}
