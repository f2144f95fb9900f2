/*
 * Computes where the content card and the camera box go on a tall canvas. Building from a lesson's
 * settings and laying out again for another canvas both run through one function, so they share
 * the same arithmetic. Without a camera the content takes the whole area inside the margin,
 * whatever the layout.
 */
#include "render/scene/TallGeometry.h"

#include <cmath>

namespace glyphory::tall {

namespace {

double roundHalfAway(double v)
{
    return std::round(v); // std::round rounds halves away from zero
}

TallGeometry layout(
    TallLayout l, TallStyle s, double W, double H, bool camera, double sizeScale, SelfiePlacement where)
{
    const double m = s == TallStyle::flat ? flatMargin : 0;
    TallGeometry g;
    g.layout = l;
    g.style = s;
    g.corner = s == TallStyle::flat ? flatCorner : 0;
    const QRectF inner(m, m, W - 2 * m, H - 2 * m);
    g.content = inner;
    if (!camera)
        return g;
    if (l == TallLayout::bubble) {
        // The bubble lies over the content, which keeps its full area. On a 1080 × 1920 canvas
        // with factor 1 its side is 324, so x is 36 on the left or 720 on the right.
        const double d = roundHalfAway(0.3 * W * sizeScale);
        const double e = bubbleMargin;
        // Narrowing to the six known placements first lets the tests below treat "not left" as
        // right and "neither top nor bottom" as the middle.
        const SelfiePlacement p = placement(where);
        const bool left = p == SelfiePlacement::edgeTopLeft || p == SelfiePlacement::edgeBottomLeft
            || p == SelfiePlacement::midLeft;
        const double x = left ? e : W - e - d;
        double y = H / 2 - d / 2;
        if (p == SelfiePlacement::edgeTopLeft || p == SelfiePlacement::edgeTopRight)
            y = e;
        else if (p == SelfiePlacement::edgeBottomLeft || p == SelfiePlacement::edgeBottomRight)
            y = H - e - d;
        g.cam = QRectF(x, y, d, d);
        return g;
    }
    // Flat style on 1080 × 1920 leaves 1848 inside the margins: the camera gets 616 and the
    // content 1848 - 616 - 36 = 1196, the last 36 being the gap between them.
    const double h = roundHalfAway((H - 2 * m) / 3);
    if (l == TallLayout::camTop) {
        g.cam = QRectF(m, m, W - 2 * m, h);
        g.content = QRectF(m, m + h + m, W - 2 * m, (H - 2 * m) - h - m);
    } else {
        g.cam = QRectF(m, m + (H - 2 * m) - h, W - 2 * m, h);
        g.content = QRectF(m, m, W - 2 * m, (H - 2 * m) - h - m);
    }
    return g;
}

} // namespace

SelfiePlacement placement(SelfiePlacement wanted)
{
    for (const auto p : placements)
        if (p == wanted)
            return p;
    return SelfiePlacement::edgeTopRight;
}

std::optional<TallGeometry> geometry(const GeometryInputs& in)
{
    if (in.aspect != LessonAspect::tall)
        return std::nullopt;
    return layout(in.layout.value_or(TallLayout::camTop), in.style.value_or(TallStyle::flat),
        double(in.width), double(in.height), in.hasCamera, in.sizeScale, in.placement);
}

TallGeometry relaid(const TallGeometry& geometry, std::int64_t width, std::int64_t height,
    SelfiePlacement placement, double sizeScale)
{
    // A camera box is set exactly when the first layout had a camera, so its presence stands in
    // for that flag.
    return layout(geometry.layout, geometry.style, double(width), double(height), geometry.cam.has_value(),
        sizeScale, placement);
}

} // namespace glyphory::tall
