/*
 * Copies a picture decoded by FFmpeg into a QImage that owns its pixels; any failure gives a null
 * image.
 */
#include "platform/image/FfmpegImage.h"

#include "platform/picture/FfmpegPicture.h"

#include <cstring>

QImage DecodeWithFfmpeg(const void* data, std::size_t size)
{
    RGBA_PICTURE picture;
    if (!DecodePictureWithFfmpeg(data, size, PictureCodecs::QtLacks, picture))
        return QImage();
    QImage image(picture.nWidth, picture.nHeight, QImage::Format_RGBA8888);
    if (image.isNull())
        return QImage();
    const std::size_t line = static_cast<std::size_t>(picture.nWidth) * 4;
    // Source rows lie width * 4 bytes apart without padding; scanLine finds each destination row.
    for (int y = 0; y < picture.nHeight; ++y)
        std::memcpy(image.scanLine(y), picture.pixels.data() + line * static_cast<std::size_t>(y), line);
    return image;
}
