#pragma once
// Ink is drawn with premultiplied alpha, but ProRes 4444 stores colour and alpha apart
// (straight alpha). Encoding premultiplied pixels as they are darkens every soft edge and
// every translucent stroke when the movie is laid over something, so the writer divides the
// alpha back out before converting.

#include <cstdint>

namespace glyphory {

// In place, for BGRA rows: colour = round(colour × 255 ÷ alpha), at most 255; pixels with
// alpha 0 become transparent black, pixels with alpha 255 are unchanged. Any thread.
void unpremultiplyBgra(uint8_t* data, int width, int height, int bytesPerRow);

} // namespace glyphory
