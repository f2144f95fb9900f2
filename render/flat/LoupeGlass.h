#pragma once
// The glass of the magnifier lens, computed on the processor: refraction with a different index
// for red, green and blue in a bevelled rim (the centre out to 80 % of the radius stays flat),
// a haze towards the edge and a rim highlight lit from the lamp's side. Every per-pixel
// geometric term of one lens size is worked out once into GlassLUT; a lens then costs one walk
// over the tables with three byte gathers per pixel.
//
// Threads: any number of threads may use one LoupeGlass at once. Its lock guards only the
// tables of the last lens size and the reusable snapshot buffer, held while one is taken or
// put back, never during a pass.

#include <QImage>
#include <QPointF>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace glyphory::flat {

// The tables for one square lens bitmap: one entry per pixel whose centre lies strictly inside
// the inscribed circle, rows from the top of the bitmap's memory, columns left to right.
struct GlassLUT {
    int side = 0;
    int bytesPerRow = 0;
    std::vector<std::int32_t> dst;   // byte offset of the pixel itself
    std::vector<std::int32_t> srcR;  // byte offset of the pixel whose red the pixel takes
    std::vector<std::int32_t> srcG;
    std::vector<std::int32_t> srcB;
    std::vector<float> haze;  // haze weight before lighting
    std::vector<float> rim;   // rim weight before lighting
    std::vector<float> dirX;  // unit vector from the centre to the pixel (0 at the centre)
    std::vector<float> dirY;
    // The entries whose colour the glass changes (hazed, lit or displaced); inside 68 % of the
    // radius a pixel keeps its colour and only becomes opaque.
    std::vector<std::int32_t> active;

    // None when the side is not above 0, a row is shorter than the side's pixels, or an offset
    // into the bitmap would not fit a signed 32-bit integer (checked before anything is made).
    static std::optional<GlassLUT> make(int side, int bytesPerRow);

    // The offset of the pixel holding the point (x, y): both floored and kept inside the bitmap.
    static std::int64_t byteOffset(int side, int bytesPerRow, float x, float y);
};

class LoupeGlass final {
public:
    static constexpr float flatTop = 0.8f;
    static constexpr float iorRed = 1.40f, iorGreen = 1.50f, iorBlue = 1.62f;
    static constexpr float hazeBase = 0.12f, hazeLit = 0.10f;
    static constexpr float rimBase = 0.08f, rimLit = 0.14f;

    LoupeGlass() = default;
    LoupeGlass(const LoupeGlass&) = delete;
    LoupeGlass& operator=(const LoupeGlass&) = delete;

    // Lays the glass over a square premultiplied ARGB32 lens bitmap in place, lit from `lamp`
    // (a vector in the bitmap's orientation, y downward). Pixels outside the inscribed circle
    // keep their values. False, leaving the bitmap as it was, for any other bitmap or when the
    // tables cannot be made for it.
    bool apply(QImage& lens, QPointF lamp);

    // How many times tables were built (a lens of a new size or row length builds them).
    std::int64_t tablesBuilt() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<const GlassLUT> m_lut;  // guarded by m_lock
    std::vector<std::uint8_t> m_scratch;    // guarded by m_lock; taken out for a pass
    std::int64_t m_built = 0;               // guarded by m_lock
};

}  // namespace glyphory::flat
