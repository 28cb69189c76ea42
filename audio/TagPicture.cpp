#include "audio/TagPicture.h"

#include "audio/Mp3Music.h"
#include "audio/TempFiles.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace {

// An extension fit for a file name: 1 to 5 letters or digits.
bool SafeExtension(const std::string& ext)
{
    return !ext.empty() && ext.size() <= 5 &&
           std::all_of(ext.begin(), ext.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// The MIME type of picture bytes taken out of a larger file, by their signature.
std::string SniffImageMime(const std::string& data)
{
    static const struct {
        const char* magic;
        size_t size;
        const char* mime;
    } kSignatures[] = {
        {"\xFF\xD8\xFF", 3, "image/jpeg"}, {"\x89PNG\r\n\x1A\n", 8, "image/png"},
        {"GIF8", 4, "image/gif"},          {"BM", 2, "image/bmp"},
    };
    for (const auto& s : kSignatures)
        if (data.size() >= s.size && data.compare(0, s.size, s.magic, s.size) == 0)
            return s.mime;
    return {};
}

}  // namespace

bool LoadTagPicture(const MUSIC_TAG& tag, std::string& data, std::string& mime)
{
    std::ifstream f(tag.strPicFile, std::ios::binary);
    if (!f)
        return false;
    f.seekg(0, std::ios::end);
    std::int64_t size = f.tellg();
    std::int64_t from = 0, count = size;
    if (tag.nPicOffset > 0) {
        from = tag.nPicOffset;
        count = tag.nPicSize;
        if (count <= 0 || from + count > size)
            return false;
    }
    if (count <= 0 || static_cast<std::uint64_t>(count) > MAX_TAG_PICTURE_BYTES)
        return false;
    data.assign(static_cast<size_t>(count), '\0');
    f.seekg(from);
    if (!f.read(data.data(), count))
        return false;
    mime = CImageMimeType().GetMimeType(tag.strPicFile);
    if (tag.nPicOffset > 0) {
        std::string sniffed = SniffImageMime(data);
        if (!sniffed.empty())
            mime = sniffed;
    }
    return true;
}

bool StoreTagPicture(const std::string& data, const std::string& mime, MUSIC_TAG& tag)
{
    tag.bHasPic = false;
    std::string ext = CImageMimeType().GetExtension(mime);
    if (!SafeExtension(ext))
        ext.clear();  // never let tag text shape the file name
    std::string path;
    if (mime.empty() || data.empty() || data.size() > MAX_READ_PICTURE_BYTES || !MakeEngineTempFile(ext, path))
        return false;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f.write(data.data(), static_cast<std::streamsize>(data.size())) || !f.flush())
        return false;
    tag.strPicFile = path;
    tag.nPicOffset = 0;
    tag.nPicSize = static_cast<std::int32_t>(data.size());
    tag.bHasPic = true;
    return true;
}
