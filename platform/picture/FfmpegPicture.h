// Still pictures through FFmpeg's image codecs, found from the data: decoded to 8-bit
// RGBA, and encoded as PNG. No Qt here: the engine uses it too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RGBA_PICTURE {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<std::uint8_t> pixels;  // nHeight rows of nWidth × 4 bytes, R G B A
};

enum class PictureCodecs {
    QtLacks,  // PCX, JPEG 2000 and TGA: what Qt's readers do not read
    Any,      // every still-picture format FFmpeg reads
};

// The first picture in the bytes; false when they hold none of the formats asked for.
// TGA has no signature: it is tried by its header when nothing else is found.
bool DecodePictureWithFfmpeg(const void* data, std::size_t size, PictureCodecs which, RGBA_PICTURE& out);

// The picture as the bytes of a PNG file.
bool EncodePng(const RGBA_PICTURE& picture, std::string& png);

// Picture bytes in any format FFmpeg reads, as a PNG file's bytes.
bool ConvertPictureToPng(const std::string& data, std::string& png);
