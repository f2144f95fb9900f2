#pragma once
// What the pixel kernels' sources share: the working format and rounding to a byte.

#include <QImage>

#include <algorithm>
#include <cstdint>

namespace glyphory::kernels::detail {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

inline QImage premultiplied(const QImage& image)
{
    return image.format() == kFormat ? image : image.convertToFormat(kFormat);
}

inline uint8_t toByte(float v)
{
    return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

} // namespace glyphory::kernels::detail
