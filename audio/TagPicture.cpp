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

// The MIME type of picture bytes by their signature; empty when none is known.
std::string SniffImageMime(const std::string& data)
{
    static const struct {
        const char* magic;
        size_t size;
        const char* mime;
    } kSignatures[] = {
        {"\xFF\xD8\xFF", 3, "image/jpeg"},
        {"\x89PNG\r\n\x1A\n", 8, "image/png"},
        {"GIF8", 4, "image/gif"},
        {"BM", 2, "image/bmp"},
        {"II*\0", 4, "image/tiff"},
        {"MM\0*", 4, "image/tiff"},
        {"\0\0\0\x0CjP  \r\n\x87\n", 12, "image/jp2"},
        {"\xFF\x4F\xFF\x51", 4, "image/jp2"},  // a bare JPEG 2000 code stream
        {"\0\0\1\0", 4, "image/x-icon"},
    };
    for (const auto& s : kSignatures)
        if (data.size() >= s.size && data.compare(0, s.size, s.magic, s.size) == 0)
            return s.mime;
    if (data.size() >= 12 && data.compare(0, 4, "RIFF") == 0 && data.compare(8, 4, "WEBP") == 0)
        return "image/webp";
    // PCX: maker byte 10, a known version, run-length or plain, 1 to 8 bits per plane.
    if (data.size() >= 128 && data[0] == '\x0A' && std::string("\0\2\3\4\5", 5).find(data[1]) != std::string::npos &&
        (data[2] == 0 || data[2] == 1) && std::string("\1\2\4\x08", 4).find(data[3]) != std::string::npos)
        return "image/x-pcx";
    return {};
}

// The MIME type a picture file's name gives, for bytes without a signature (TGA).
std::string MimeByName(const std::string& path)
{
    std::string mime = CImageMimeType().GetMimeType(path);
    // The formats without a registered type go by the names players know them by.
    static const std::pair<const char*, const char*> kUnregistered[] = {
        {"image/tga", "image/x-tga"}, {"image/pcx", "image/x-pcx"}, {"image/j2k", "image/jp2"}};
    for (const auto& [by, as] : kUnregistered)
        if (mime == by)
            return as;
    return mime;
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
    // The bytes say what they are; the name only when they do not.
    mime = SniffImageMime(data);
    if (mime.empty())
        mime = MimeByName(tag.strPicFile);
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
