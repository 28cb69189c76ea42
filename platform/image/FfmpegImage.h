// The FFmpeg side of the picture decoder: the formats Qt has no reader for.
#pragma once
#include <QImage>

#include <cstddef>

// A picture in one of FFmpeg's image formats that Qt lacks; a null image otherwise.
QImage DecodeWithFfmpeg(const void* data, std::size_t size);
