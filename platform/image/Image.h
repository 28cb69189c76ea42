// A picture decoded from bytes held in memory, whatever its format: the format is found
// from the data. Qt's image readers come first, FFmpeg's image decoders read what they
// lack (PCX, JPEG 2000).
#pragma once
#include <QImage>

#include <cstddef>

class QPainter;
class QRect;

class CImage {
public:
    // Replaces the picture when the bytes decode; otherwise the picture stays as it was.
    bool Decode(const void* data, std::size_t size);
    bool IsValid() const { return !m_image.isNull(); }
    int GetWidth() const { return m_image.width(); }
    int GetHeight() const { return m_image.height(); }
    // The whole picture stretched into target, without smoothing.
    void Draw(QPainter& painter, const QRect& target) const;
    const QImage& Picture() const { return m_image; }

private:
    QImage m_image;
};
