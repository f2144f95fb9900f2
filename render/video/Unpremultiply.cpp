/*
 * Turns premultiplied BGRA pixels into straight alpha in place, looking colour bytes up in a table
 * built on first use, so that no pixel needs a division.
 */
#include "render/video/Unpremultiply.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace glyphory {

namespace {

// table[a][c] for a in 1…254; rows 0 and 255 are handled without it.
struct UnpremultiplyTable {
    std::array<std::array<uint8_t, 256>, 256> values {};
    UnpremultiplyTable()
    {
        for (int a = 1; a < 256; ++a)
            for (int c = 0; c < 256; ++c) {
                // Adding a / 2 rounds to nearest: a 128, c 64 gives 16384 / 128 = 128. A colour
                // above its alpha can pass 255 and is capped: a 128, c 200 gives 398, stored as
                // 255.
                const int v = (c * 255 + a / 2) / a;
                values[size_t(a)][size_t(c)] = uint8_t(v > 255 ? 255 : v);
            }
    }
};

const UnpremultiplyTable& table()
{
    static const UnpremultiplyTable t;
    return t;
}

} // namespace

void unpremultiplyBgra(uint8_t* data, int width, int height, int bytesPerRow)
{
    const auto& values = table().values;
    for (int y = 0; y < height; ++y) {
        // Widened before multiplying, so the offset of a late row does not overflow int.
        uint8_t* p = data + ptrdiff_t(y) * bytesPerRow;
        for (int x = 0; x < width; ++x, p += 4) {
            const uint8_t a = p[3];
            if (a == 255)
                continue;
            if (a == 0) {
                std::memset(p, 0, 3);
                continue;
            }
            const auto& row = values[a];
            p[0] = row[p[0]];
            p[1] = row[p[1]];
            p[2] = row[p[2]];
        }
    }
}

} // namespace glyphory
