#include "render/stage/rig/DisplayList.h"

#include "render/scene/ValueHash.h"
#include "render/stage/rig/ImageRecycler.h"
#include "render/stage/rig/RigLayer.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace glyphory {

namespace {

// Smallest homogeneous divisor a drawn corner may have: the stage camera never brings a plane
// this close to the eye, and nothing behind it is drawn.
constexpr double kMinW = 1e-3;

// The box the image fills in layer coordinates, by gravity.
QRectF contentBox(const RigLayer& layer, double imageW, double imageH)
{
    const QRectF b = layer.bounds;
    if (imageW <= 0 || imageH <= 0)
        return b;
    switch (layer.contentsGravity) {
    case ContentsGravity::resize:
        return b;
    case ContentsGravity::resizeAspect:
    case ContentsGravity::resizeAspectFill: {
        const double sx = b.width() / imageW, sy = b.height() / imageH;
        const double s
            = layer.contentsGravity == ContentsGravity::resizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        const double w = imageW * s, h = imageH * s;
        return { b.center().x() - w / 2, b.center().y() - h / 2, w, h };
    }
    case ContentsGravity::center:
        return { b.center().x() - imageW / 2, b.center().y() - imageH / 2, imageW, imageH };
    case ContentsGravity::top:
        return { b.center().x() - imageW / 2, b.top(), imageW, imageH };
    case ContentsGravity::bottom:
        return { b.center().x() - imageW / 2, b.bottom() - imageH, imageW, imageH };
    case ContentsGravity::left:
        return { b.left(), b.center().y() - imageH / 2, imageW, imageH };
    case ContentsGravity::right:
        return { b.right() - imageW, b.center().y() - imageH / 2, imageW, imageH };
    }
    return b;
}

struct Walker {
    DisplayList& list;

    void visit(const RigLayer& layer, const Mat4& toOutput, double opacity)
    {
        if (layer.hidden || !(layer.opacity > 0))
            return;
        const double alpha = opacity * std::min(1.0, layer.opacity);
        emit(layer, toOutput, alpha);
        // A plain layer flattens its sublayers into its plane; a transform layer passes its
        // 3-D space through.
        const Mat4 base = layer.isTransformLayer() ? toOutput : toOutput.flattened();
        std::vector<const RigLayer*> order(layer.sublayers().begin(), layer.sublayers().end());
        std::stable_sort(order.begin(), order.end(),
            [](const RigLayer* a, const RigLayer* b) { return a->zPosition < b->zPosition; });
        for (const RigLayer* child : order)
            visit(*child, child->toSuperlayer() * base, alpha);
    }

    void emit(const RigLayer& layer, const Mat4& toOutput, double alpha)
    {
        if (layer.contents.isNull() || layer.contents.width() < 1 || layer.contents.height() < 1)
            return;
        if (!toOutput.isFinite())
            return;
        const QImage& full = layer.contents;
        // The part of the image shown, in (possibly fractional) pixels of the source.
        const QRectF unit = layer.contentsRect.intersected(QRectF(0, 0, 1, 1));
        if (unit.isEmpty())
            return;
        QRectF src(unit.x() * full.width(), unit.y() * full.height(), unit.width() * full.width(),
            unit.height() * full.height());
        QRectF box = contentBox(layer, src.width(), src.height());
        if (box.width() <= 0 || box.height() <= 0)
            return;
        // Clipping to the bounds cuts the source to the part of the box inside them.
        if (layer.masksToBounds) {
            const QRectF visible = box.intersected(layer.bounds);
            if (visible.isEmpty())
                return;
            if (visible != box) {
                const double kx = src.width() / box.width(), ky = src.height() / box.height();
                // Rows run upward in layer space (the first row at the box's bottom).
                src = QRectF(src.x() + (visible.left() - box.left()) * kx,
                    src.y() + (box.bottom() - visible.bottom()) * ky, visible.width() * kx,
                    visible.height() * ky);
                box = visible;
            }
        }
        const double sx = box.width() / src.width(), sy = box.height() / src.height();
        // Whole pixels holding the source; a fractional edge shows its pixel partly.
        const QRect cut = QRect(QPoint(int(std::floor(src.left() + 1e-9)), int(std::floor(src.top() + 1e-9))),
            QPoint(int(std::ceil(src.right() - 1e-9)) - 1, int(std::ceil(src.bottom() - 1e-9)) - 1))
                              .intersected(full.rect());
        if (cut.isEmpty())
            return;
        const bool bake = layer.masksToBounds && layer.cornerRadius > 0;
        const QImage shown = full.format() == QImage::Format_ARGB32_Premultiplied
            ? full
            : full.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage image;
        if (bake) {
            const double rx = layer.cornerRadius / sx, ry = layer.cornerRadius / sy;
            RigLayer::BakedCorners& kept = layer.bakedCorners;
            if (kept.image.isNull() || kept.source != full.cacheKey() || kept.cut != cut || kept.radiusX != rx
                || kept.radiusY != ry) {
                // Kept by the layer for its next frames; a new rig (each preview load makes
                // one) takes memory the last one let go instead of faulting in fresh pages.
                image = ImageRecycler::stage().copy(shown, cut);
                bakeCornerMask(image, rx, ry);
                kept = RigLayer::BakedCorners { full.cacheKey(), cut, rx, ry, image };
            } else {
                image = kept.image;
            }
        } else if (cut == shown.rect()) {
            image = shown;
        } else {
            // A window on the layer's own pixels, no copy; the quad keeps the image alive.
            image = QImage(
                shown.constBits() + qsizetype(cut.y()) * shown.bytesPerLine() + qsizetype(cut.x()) * 4,
                cut.width(), cut.height(), shown.bytesPerLine(), QImage::Format_ARGB32_Premultiplied);
        }
        const double iw = image.width(), ih = image.height();

        // Image pixel (u, v) -> layer point, the first row at the box's bottom.
        const Mat4 place = Mat4::translation(cut.x() - src.x(), cut.y() - src.y(), 0)
            * Mat4::scale(sx, -sy, 1) * Mat4::translation(box.left(), box.bottom(), 0);
        const Mat4 h = (place * toOutput).homography();
        // Leave out planes whose corners reach behind the eye.
        for (const auto& [u, v] : { std::pair { 0.0, 0.0 }, { iw, 0.0 }, { 0.0, ih }, { iw, ih } }) {
            double x, y, w;
            h.project(u, v, x, y, w);
            if (!(w > kMinW) || !std::isfinite(x) || !std::isfinite(y))
                return;
        }
        Mat4 inverse;
        if (!h.invertHomography(inverse))
            return;

        PosedQuad quad;
        quad.name = layer.name();
        quad.image = std::move(image);
        quad.owner = shown;
        quad.sourceKey = std::int64_t(valuehash::of(full.cacheKey(), cut.x(), cut.y(), cut.width(),
            cut.height(), bake ? layer.cornerRadius / sx : 0.0, bake ? layer.cornerRadius / sy : 0.0));
        quad.nearest = layer.nearestFilter;
        quad.homography = h;
        quad.opacity = alpha;
        quad.soft = layer.soft;
        if (layer.shadow.opacity > 0) {
            QuadShadow s;
            s.colour = layer.shadow.colour;
            s.opacity = std::min(1.0, layer.shadow.opacity);
            s.dx = layer.shadow.offset.x() / sx;
            s.dy = -layer.shadow.offset.y() / sy; // rows run against layer y
            s.sigma = std::max(0.0, layer.shadow.radius / 2) * 2 / (sx + sy);
            quad.shadow = s;
        }
        list.quads.push_back(std::move(quad));
    }
};

} // namespace

DisplayList buildDisplayList(const RigLayer& root, QSize pixelSize)
{
    DisplayList list;
    list.pixelSize = pixelSize;
    if (root.backgroundColor && !root.hidden) {
        QColor c = *root.backgroundColor;
        c.setAlphaF(c.alphaF() * std::clamp(root.opacity, 0.0, 1.0));
        list.background = c;
    }
    Walker walker { list };
    walker.visit(root, root.toSuperlayer(), 1.0);
    return list;
}

void bakeCornerMask(QImage& image, double radiusX, double radiusY)
{
    const int w = image.width(), h = image.height();
    const double rx = std::min(radiusX, w / 2.0), ry = std::min(radiusY, h / 2.0);
    if (!(rx > 0) || !(ry > 0))
        return;
    const int cw = int(std::ceil(rx)), ch = int(std::ceil(ry));
    for (int y = 0; y < h; ++y) {
        if (y >= ch && y < h - ch)
            continue;
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        // Distance from the corner circle's centre, in units of the radius (ellipse).
        const double py = y + 0.5;
        const double dy = py < ry ? (ry - py) : (py > h - ry ? py - (h - ry) : 0);
        for (int x = 0; x < w; ++x) {
            if (x >= cw && x < w - cw) {
                x = w - cw - 1;
                continue;
            }
            const double px = x + 0.5;
            const double dx = px < rx ? (rx - px) : (px > w - rx ? px - (w - rx) : 0);
            if (dx <= 0 || dy <= 0)
                continue;
            const double nx = dx / rx, ny = dy / ry;
            const double d = std::sqrt(nx * nx + ny * ny);
            // Signed distance to the edge in pixels, approximated by the radius scale.
            const double edge = (1 - d) * std::min(rx, ry);
            const double cover = std::clamp(edge + 0.5, 0.0, 1.0);
            if (cover >= 1)
                continue;
            const uint32_t p = row[x];
            // Never negative, so adding a half rounds to nearest.
            // NOLINTNEXTLINE(bugprone-incorrect-roundings)
            const auto scale = [cover](uint32_t c) { return uint32_t(c * cover + 0.5); };
            row[x] = scale(p >> 24) << 24 | scale((p >> 16) & 255) << 16 | scale((p >> 8) & 255) << 8
                | scale(p & 255);
        }
    }
}

} // namespace glyphory
