#pragma once
// The warp's inner loop: bilinear samples along a straight line of source positions, blended
// source-over onto a run of target pixels.
//
// Positions are fixed point with 16 fraction bits (pixel centres at whole numbers); weights
// use the top 8 fraction bits; taps outside the image count as transparent. draw() takes eight
// pixels at a time with AVX2 where the processor has it and gives exactly the bytes of
// drawScalar(), which stays the reference (and the path for positions past 32-bit range).
// Both may be called from any thread; they touch only `row`.

#include <QtGlobal>

#include <cstdint>

namespace glyphory::warpspan {

struct Source {
    const std::uint8_t* bits;
    qsizetype bytesPerLine;
    int width;
    int height;
};

// `n` pixels from `row`: pixel k samples (fu + k·du, fv + k·dv), scaled by `opacity` (0…255).
void drawScalar(std::uint32_t* row, int n, const Source& image, std::int64_t fu, std::int64_t fv,
    std::int64_t du, std::int64_t dv, std::uint32_t opacity);
void draw(std::uint32_t* row, int n, const Source& image, std::int64_t fu, std::int64_t fv, std::int64_t du,
    std::int64_t dv, std::uint32_t opacity);

// `n` pixels from `row` in steps of eight (the last may be shorter): step k starts at
// (fu[k], fv[k]) and moves by the difference to (fu[k + 1], fv[k + 1]) over its length,
// truncated to a whole increment; `fu` and `fv` hold one more position than there are steps.
// The bytes are those of draw() called for each step in turn, in one call.
void drawSteps(std::uint32_t* row, int n, const Source& image, const std::int64_t* fu, const std::int64_t* fv,
    std::uint32_t opacity);

// Whether draw() uses the vector loop on this processor.
bool vectorised();

} // namespace glyphory::warpspan
