#pragma once
// The flat look's selfie bubble: the camera image in a rounded rectangle or circle with a soft
// drop shadow and a thin light rim, inset in a corner or at the middle of a side of an area,
// on a canvas-sized, otherwise transparent image. Keeps its canvas between frames; one thread
// at a time.

#include "render/scene/RenderCanvas.h"
#include "render/scene/RenderLayers.h"

#include <QImage>
#include <QRectF>

#include <optional>

namespace glyphory {

class RowPool;

class FlatSelfieBubble {
public:
    explicit FlatSelfieBubble(RowPool& pool);

    std::optional<QImage> draw(const QImage& selfie, const RenderCanvas& canvas, const RenderLayers& layers,
        const QRectF& area, double scale);

private:
    RowPool& m_pool;
    QImage m_image;
};

} // namespace glyphory
