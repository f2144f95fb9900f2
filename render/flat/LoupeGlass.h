#pragma once
// The glass of the magnifier lens, computed on the processor: refraction with a different index
// for red, green and blue in a bevelled rim (the centre out to 80 % of the radius stays flat),
// a haze towards the edge and a rim highlight lit from the lamp's side. Every per-pixel
// geometric term of one lens size is worked out once into GlassLUT; a lens then costs one walk
// over the tables of the glass ring (three pixel gathers per refracted pixel, the lighting in
// vectorised loops) and straight row writes for the rest.
//
// Threads: any number of threads may use one LoupeGlass at once. Its lock guards only the
// tables of the last lens size and the reusable scratch buffers, held while they are taken or
// put back, never during a pass.

#include <QImage>
#include <QPointF>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace glyphory::flat {

// The tables for one square lens bitmap. Each pixel whose centre lies strictly inside the
// inscribed circle is in exactly one of three kinds of runs along a row:
//   - clear: inside 68 % of the radius the glass only makes the pixel opaque;
//   - hazed: the pixel shows itself, hazed and lit (the flat top's ring, and bevel pixels whose
//     refraction lands on themselves), changed in place;
//   - bent: the bevel refracts each channel from another pixel, gathered through srcR/G/B.
// Only glass pixels (bent, then hazed) have entries, so a lens's tables stay small.
struct GlassLUT {
    // The columns [first, end) of one row of the bitmap, rows from the top of its memory.
    struct Span {
        std::int32_t row = 0;
        std::int32_t first = 0;
        std::int32_t end = 0;
        bool operator==(const Span&) const = default;
    };
    static constexpr float weightScale = 65535; // haze and rim as stored
    static constexpr float dirScale = 16384; // dirX and dirY as stored

    int side = 0;
    int bytesPerRow = 0;
    std::vector<Span> clear;
    std::vector<Span> hazed;
    std::vector<Span> bent;
    // One entry per pixel of `bent`, in span order:
    std::vector<std::int32_t> srcR; // byte offset of the pixel whose red the pixel takes
    std::vector<std::int32_t> srcG;
    std::vector<std::int32_t> srcB;
    // One entry per glass pixel, those of `bent` first, then those of `hazed`, in span order:
    std::vector<std::uint16_t> haze; // haze weight before lighting, × weightScale
    std::vector<std::uint16_t> rim; // rim weight before lighting, × weightScale
    std::vector<std::int16_t> dirX; // unit vector from the centre to the pixel, × dirScale
    std::vector<std::int16_t> dirY;

    // None when the side is not above 0, a row is shorter than the side's pixels or not a whole
    // number of pixels, or an offset into the bitmap would not fit a signed 32-bit integer
    // (checked before anything is made).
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
    std::shared_ptr<const GlassLUT> m_lut; // guarded by m_lock
    // The bent pixels' new colours, held until every gather has read the unchanged bitmap.
    std::vector<std::uint32_t> m_scratch; // guarded by m_lock; taken out for a pass
    std::int64_t m_built = 0; // guarded by m_lock
};

} // namespace glyphory::flat
