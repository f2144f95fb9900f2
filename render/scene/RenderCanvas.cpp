#include "render/scene/RenderCanvas.h"

#include <cmath>
#include <string>

namespace glyphory {

namespace {

std::int64_t evenPixels(std::int64_t points, double scale)
{
    const double half = std::round(double(points) * scale / 2); // std::round takes halves away from zero
    // NOLINTNEXTLINE(bugprone-integer-division): the largest even side's half, whole on purpose
    if (!std::isfinite(half) || half > double(RenderCanvas::maxPixelSide / 2))
        throw CanvasSizeError("The output frame of " + std::to_string(points) + " points at scale "
            + std::to_string(scale) + " is too large to render.");
    if (half < 1)
        return 2; // also keeps a huge negative side away from the integer conversion
    return 2 * static_cast<std::int64_t>(half);
}

} // namespace

std::int64_t RenderCanvas::pixelWidth() const
{
    return evenPixels(width, scale);
}
std::int64_t RenderCanvas::pixelHeight() const
{
    return evenPixels(height, scale);
}

} // namespace glyphory
