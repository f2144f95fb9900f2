#pragma once
// One node of the stage's layer tree: the geometry, contents and look of a plane, in the
// conventions the stage pose is written in.
//
// Coordinates are canvas points with y growing downward. A layer maps its local point p to
// its superlayer as (p - anchor) × transform + (position, zPosition), where anchor is the
// bounds origin plus anchorPoint × bounds size; the superlayer's sublayerTransform applies
// about its own anchor. A layer that is not a transform layer draws its sublayers into its
// own plane (their depth is dropped); a transform layer has no plane of its own, so its
// sublayers stay in the 3-D space of its superlayer.
//
// Content orientation: an image is laid into its box bottom row first, as a bitmap context
// with y up would draw it, so its first row lands at the box's bottom. A layer that should
// show its image upright therefore carries the vertical flip (`flipY()`); one without it
// (a floor reflection) shows the image mirrored. The shadow offset is in the layer's own
// coordinates, so under the flip a negative y offset falls downward in the picture.
//
// Layers are owned by a LayerArena; the tree holds plain pointers into it. Not thread-safe:
// a tree is touched by the one thread that renders with it.

#include "render/stage/Mat4.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

// Where the image lies in the layer's bounds. "top" is the bounds' smaller y.
enum class ContentsGravity { resize, resizeAspect, resizeAspectFill, center, top, bottom, left, right };

struct LayerShadow {
    QColor colour = QColor(0, 0, 0);
    double opacity = 0; // 0 draws no shadow
    double radius = 3; // blur radius in layer points (Gaussian sigma = radius / 2)
    QPointF offset { 0, -3 }; // layer points, in the layer's own coordinates
    bool operator==(const LayerShadow&) const = default;
};

// The vertical flip that turns an image layer upright (scale (1, -1, 1)).
inline Mat4 flipY()
{
    return Mat4::scale(1, -1, 1);
}

class RigLayer {
public:
    explicit RigLayer(std::string name, bool transformLayer = false)
        : m_name(std::move(name))
        , m_transformLayer(transformLayer)
    { }
    RigLayer(const RigLayer&) = delete;
    RigLayer& operator=(const RigLayer&) = delete;

    QRectF bounds;
    QPointF position;
    QPointF anchorPoint { 0.5, 0.5 };
    double zPosition = 0;
    Mat4 transform;
    Mat4 sublayerTransform;

    QImage contents; // premultiplied ARGB32 is drawn as is; other formats are converted
    QRectF contentsRect { 0, 0, 1, 1 }; // unit rectangle of the image shown, origin at its first row
    ContentsGravity contentsGravity = ContentsGravity::resize;

    double opacity = 1;
    bool hidden = false;
    bool masksToBounds = false; // clips the contents to the bounds, with cornerRadius
    double cornerRadius = 0; // points; shapes the contents only when masksToBounds is set
    LayerShadow shadow;
    std::optional<QColor> backgroundColor; // drawn only for the tree's root (the stage colour)
    // Unscaled contents at a fractional offset snap to whole pixels instead of being resampled
    // (film grain, whose texture has no interpolation).
    bool nearestFilter = false;
    // Soft layers (glows, reflections) are smooth enough to be drawn at reduced resolution.
    bool soft = false;

    // The contents as last cut and shaped by the corner mask for the display list, kept while
    // the contents, the cut and the radii stay (a card standing still costs no copy a frame).
    struct BakedCorners {
        qint64 source = 0; // the contents' cacheKey
        QRect cut;
        double radiusX = 0;
        double radiusY = 0;
        QImage image;
    };
    mutable BakedCorners bakedCorners;

    const std::string& name() const { return m_name; }
    bool isTransformLayer() const { return m_transformLayer; }
    RigLayer* superlayer() const { return m_superlayer; }
    const std::vector<RigLayer*>& sublayers() const { return m_sublayers; }

    // Appends `layer` last (drawn above its siblings), moving it from any former superlayer.
    void addSublayer(RigLayer* layer);
    // Inserts `layer` directly below `sibling`; appends when `sibling` is not a sublayer.
    void insertSublayer(RigLayer* layer, RigLayer* sibling);
    void removeFromSuperlayer();

    // Sets bounds (0, 0, size) and the position that puts the frame at `frame`.
    void setFrame(const QRectF& frame);

    // This layer's local coordinates into its superlayer's (with the superlayer's
    // sublayerTransform); the identity for a layer without superlayer.
    Mat4 toSuperlayer() const;

private:
    std::string m_name;
    bool m_transformLayer;
    RigLayer* m_superlayer = nullptr;
    std::vector<RigLayer*> m_sublayers;
};

// Owns the layers of one tree; pointers stay valid while the arena lives.
class LayerArena {
public:
    RigLayer* make(std::string name, bool transformLayer = false)
    {
        m_layers.push_back(std::make_unique<RigLayer>(std::move(name), transformLayer));
        return m_layers.back().get();
    }
    std::size_t size() const { return m_layers.size(); }

private:
    std::vector<std::unique_ptr<RigLayer>> m_layers;
};

} // namespace glyphory
