/*
 * Tries Qt's readers, then FFmpeg, and replaces the held image only once a result has proved
 * usable.
 */
#include "platform/image/Image.h"

#include "platform/image/FfmpegImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>

#include <climits>

bool CImage::Decode(const void* data, std::size_t size)
{
    if (!data || size == 0 || size > static_cast<std::size_t>(INT_MAX))
        return false;
    // fromRawData wraps the caller's bytes without copying them, so they must stay valid until the
    // read is done; nothing built on them outlives this call.
    const QByteArray bytes = QByteArray::fromRawData(static_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (image.isNull())
        image = DecodeWithFfmpeg(data, size);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return false;
    m_image = image;
    return true;
}

void CImage::Draw(QPainter& painter, const QRect& target) const
{
    if (m_image.isNull() || target.isEmpty())
        return;
    // The render hint is changed only between save and restore, so the caller's own setting
    // survives.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, m_image);
    painter.restore();
}
