#pragma once
// Turning a wall into the properties of a posed layer, and measuring what posed layers cover on
// screen. The perspective assumed is the one the rig's containers carry: m34 = -1/1600 about
// the canvas centre. A `PosedLayer` is the plain value of the layer properties these helpers
// read and write, so the rig can copy it onto its layers. Pure functions.

#include "render/stage/Mat4.h"
#include "render/stage/geometry/StageGeometry.h"

#include <QSizeF>

#include <span>

namespace glyphory::stage {

// The geometry of one layer of the rig, as the layer tree holds it.
struct PosedLayer {
    QSizeF bounds; // the bounds' size; their origin is (0, 0)
    QPointF anchorPoint { 0.5, 0.5 }; // unit coordinates of the bounds
    QPointF position; // where the anchor sits in the parent
    double zPosition = 0;
    Mat4 transform; // about the anchor
    bool hidden = false;

    bool operator==(const PosedLayer&) const = default;
};

// The wall's rotation (a yaw wins over a pitch; degrees) lifted by z along its normal.
Mat4 wallTransform(double yawDeg, double pitchDeg, double z);

// Poses `layer` so its unturned frame is exactly `frame` and it turns about the wall's hinge
// line: sets bounds, transform (the wall's turn without its z), anchor point and position.
void placeLayer(PosedLayer& layer, const WallPlacement& wall, const QRectF& frame);

// The offset to add to a posed layer's position so that, with its wall pushed to depth z, its
// centre lands on the same screen point as at depth 0; `origin` is the perspective's centre.
QPointF depthCompensation(const PosedLayer& layer, const WallPlacement& wall, double z, QPointF origin);

// The screen box the layers that are not hidden cover on a W x H canvas; none without any.
std::optional<QRectF> visibleLayerBounds(std::span<const PosedLayer> layers, double width, double height);

// The largest whole-point rect inside r, or the smallest one around it when none fits inside; a
// rect with a non-finite coordinate comes back unchanged.
QRectF innerPixelRect(const QRectF& r);

} // namespace glyphory::stage
