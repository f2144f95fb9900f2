#pragma once
// The tall 9:16 frame: a content card holding the flat lesson picture and, when the lesson has
// a camera video, a camera box above or below it or a round camera bubble over it. The scene
// asks for the geometry once; each frame, still and thumbnail of a tall lesson is composed here
// from the frame's RenderLayers with QPainter. Wide frames never come here.
//
// All lengths are points of the output canvas; the painter given to compose() already maps
// points to pixels (y down). Any thread; no state.

#include "core/lesson/LookSettings.h"
#include "render/scene/RenderLayers.h"
#include "render/scene/TallGeometry.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <optional>

namespace glyphory {

struct TallComposer {
    // The geometry itself is the scene's (TallGeometry.h); these name it for the composer.
    static constexpr double flatMargin = tall::flatMargin;
    static constexpr double flatCorner = tall::flatCorner;
    static constexpr double bubbleMargin = tall::bubbleMargin;
    static constexpr std::array<SelfiePlacement, 6> tallPlacements = tall::placements;
    static QColor background() { return QColor(11, 11, 14); }

    // The card and camera shadow: black at shadowAlpha() (0.45 at the standard settings), moved
    // 10 × scale × (distance / 0.5) device pixels down and blurred by 24 × scale × (feather / 0.5)
    // device pixels; drawn under `path` (in the painter's current space). Nothing when the
    // alpha is not above 0.
    static double shadowAlpha(const ShadowSettings& shadow);
    static void drawShadow(
        QPainter& painter, const QPainterPath& path, const ShadowSettings& shadow, double scale);

    static SelfiePlacement tallPlacement(SelfiePlacement placement) { return tall::placement(placement); }

    using GeometryInputs = tall::GeometryInputs;
    static std::optional<TallGeometry> geometry(const GeometryInputs& in) { return tall::geometry(in); }
    static TallGeometry relaid(const TallGeometry& geometry, std::int64_t width, std::int64_t height,
        SelfiePlacement placement, double sizeScale)
    {
        return tall::relaid(geometry, width, height, placement, sizeScale);
    }

    // The card the layers show: the visible picture inside the content rectangle (flat style),
    // or the content rectangle itself (bare).
    static QRectF cardRect(const RenderLayers& layers, const TallGeometry& geometry);

    // Draws the whole frame. `painter` maps canvas points to pixels; `scale` is pixels per point
    // (for shadow sizes).
    static void compose(const RenderLayers& layers, const TallGeometry& geometry, std::int64_t width,
        std::int64_t height, QPainter& painter, double scale);

    // The frame as a premultiplied ARGB32 image of the canvas's even pixel size; none when the
    // size is out of range or memory runs out.
    static std::optional<QImage> image(const RenderLayers& layers, const TallGeometry& geometry,
        std::int64_t width, std::int64_t height, double scale);

    // The unit crop of a selfie image drawn into a box: the centred fill crop, narrowed by the
    // selfie crop's zoom around its centre (kept inside the picture).
    static QRectF selfieCrop(QSizeF image, QSizeF box, const std::optional<SelfieCrop>& crop);
};

} // namespace glyphory
