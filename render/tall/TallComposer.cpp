/*
 * Draws one tall frame in canvas points, back to front: the background, the card's shadow, the
 * lesson layers clipped to the rounded card, then the camera picture with its own shadow and
 * border. cardRect() comes first because its result sets the shadow, the clip and, in a flat split
 * layout, the place of the camera box. Swipes are handled twice, once to size the card between the
 * two pictures and once to slide them inside it. image() wraps compose() with a canvas of its own.
 */
#include "render/tall/TallComposer.h"

#include "render/scene/RenderCanvas.h"
#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {

bool isSplit(TallLayout l)
{
    return l != TallLayout::bubble;
}

// The part of the content that holds a picture: the photo, else the page, else the whole content.
// The result is relative to the content's corner, so cardRect() has to move it into canvas points.
QRectF visibleRect(const RenderLayers& layers, const QRectF& content)
{
    if (layers.layout.photoRect)
        return *layers.layout.photoRect;
    if (!layers.layout.pageRect.isEmpty())
        return layers.layout.pageRect;
    return QRectF(0, 0, content.width(), content.height());
}

QRectF lerp(const QRectF& a, const QRectF& b, double t)
{
    return QRectF(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t,
        a.width() + (b.width() - a.width()) * t, a.height() + (b.height() - a.height()) * t);
}

// The card (or camera box) over its shadow: the shape is filled with the background so its
// rounded corners never let the shadow through. Nothing at all when the shadow's alpha is 0.
void drawShadowed(QPainter& painter, const QPainterPath& path, const ShadowSettings& shadow, double scale)
{
    // Written as a negated test so that a NaN alpha returns too. The background fill is skipped
    // along with the shadow.
    if (!(TallComposer::shadowAlpha(shadow) > 0))
        return;
    TallComposer::drawShadow(painter, path, shadow, scale);
    painter.fillPath(path, TallComposer::background());
}

void drawImage(QPainter& painter, const std::optional<QImage>& image, const QRectF& frame)
{
    if (image && !image->isNull())
        painter.drawImage(frame, *image);
}

// One frame's pictures (base, note plate and ink, photo ink, magnifier) over the whole canvas.
void drawLayerSet(QPainter& painter, const RenderLayers& layers, double W, double H)
{
    // The painter already stands at the content's corner, yet the pictures are drawn at full
    // canvas size, not content size; the card clip set in compose() cuts off the rest.
    const QRectF frame(0, 0, W, H);
    if (!layers.base.isNull())
        painter.drawImage(frame, layers.base);
    drawImage(painter, layers.notesBackgroundPlate, frame);
    if (!layers.noteInk.isNull())
        painter.drawImage(frame, layers.noteInk);
    if (layers.photoInk)
        drawImage(painter, layers.photoInk(), frame);
    if (layers.loupe && !layers.loupeRect.isEmpty())
        painter.drawImage(layers.loupeRect, *layers.loupe);
}

// Expects the painter clipped to the card and moved to the content's corner. A page swipe wins
// over a photo swipe, the same order as in cardRect(), so card size and pictures stay in step.
void drawLayers(QPainter& painter, const RenderLayers& layers, double W, double H, const QRectF& content)
{
    const double cw = content.width();
    if (layers.pageSwipe) {
        const double p = layers.pageSwipe->progress;
        // The seam is where the outgoing page ends and the incoming one begins. With cw = 1000 and
        // p = 0.25 it lies at 750: the old page has moved 250 left and the new one starts at 750.
        // Below 0 it stays at the content's right edge, above 1 at the left edge, while the pages
        // themselves move on with p.
        const double seam = p < 0 ? cw : cw * (1 - std::min(p, 1.0));
        RenderLayers current = layers;
        current.pageSwipe.reset();
        painter.save();
        // Clips are set before the translate, so they stay fixed on the card while the page slides
        // beneath them.
        painter.setClipRect(QRectF(0, 0, seam, H), Qt::IntersectClip);
        painter.translate(-p * cw, 0);
        drawLayerSet(painter, layers.pageSwipe->from, W, H);
        painter.restore();
        painter.save();
        painter.setClipRect(QRectF(seam, 0, W - seam, H), Qt::IntersectClip);
        painter.translate((1 - p) * cw, 0);
        drawLayerSet(painter, current, W, H);
        painter.restore();
        return;
    }
    if (layers.swipe) {
        const double p = layers.swipe->progress;
        const QRectF pane = layers.layout.photoPane;
        const QRectF frame(0, 0, W, H);
        // Notes as without a swipe; the photo pane slides from the outgoing picture to this one.
        drawImage(painter, layers.notesBackgroundPlate, frame);
        if (!layers.noteInk.isNull())
            painter.drawImage(frame, layers.noteInk);
        painter.save();
        painter.setClipRect(pane, Qt::IntersectClip);
        painter.fillRect(pane, TallComposer::background());
        const double seam = pane.x() + pane.width() * (1 - std::min(p, 1.0));
        painter.save();
        painter.setClipRect(QRectF(pane.x(), pane.y(), seam - pane.x(), pane.height()), Qt::IntersectClip);
        painter.translate(-p * pane.width(), 0);
        if (!layers.swipe->from.isNull())
            painter.drawImage(layers.swipe->fromRect, layers.swipe->from);
        // Only the outgoing picture slides out here; its ink planes are the stage's (the tall
        // card shows the picture leaving bare, the incoming one with its ink).
        painter.restore();
        // The restore above brought back the plain pane clip. Without it this clip would be
        // intersected with the outgoing picture's, which ends at the seam, and the incoming
        // picture would vanish.
        painter.setClipRect(QRectF(seam, pane.y(), pane.right() - seam, pane.height()), Qt::IntersectClip);
        painter.translate((1 - p) * pane.width(), 0);
        if (!layers.base.isNull())
            painter.drawImage(frame, layers.base);
        if (layers.photoInk)
            drawImage(painter, layers.photoInk(), frame);
        painter.restore();
        return;
    }
    drawLayerSet(painter, layers, W, H);
}

} // namespace

QRectF TallComposer::cardRect(const RenderLayers& layers, const TallGeometry& geometry)
{
    const QRectF& c = geometry.content;
    if (geometry.style == TallStyle::bare)
        return c;
    QRectF r = visibleRect(layers, c);
    // The card changes size along with the swipe: from 600 to 800 wide, it is 700 at progress 0.5.
    // Progress is clamped so that an overshoot can't push the card past either picture's
    // rectangle.
    if (layers.pageSwipe)
        r = lerp(visibleRect(layers.pageSwipe->from, c), r, std::clamp(layers.pageSwipe->progress, 0.0, 1.0));
    else if (layers.swipe)
        r = lerp(layers.swipe->fromRect, r, std::clamp(layers.swipe->progress, 0.0, 1.0));
    return r.translated(c.topLeft()).intersected(c);
}

QRectF TallComposer::selfieCrop(QSizeF image, QSizeF box, const std::optional<SelfieCrop>& crop)
{
    // The whole picture is the answer when a size is zero, which also keeps the ratios below from
    // dividing by zero.
    QRectF fill(0, 0, 1, 1);
    if (image.width() > 0 && image.height() > 0 && box.width() > 0 && box.height() > 0) {
        const double a = image.width() / image.height();
        const double b = box.width() / box.height();
        // The longer side is cut equally at both ends. A 1600 × 900 picture in a square box has a
        // = 1.778 and b = 1, so it keeps 0.5625 of its width, starting at 0.21875.
        fill = a > b ? QRectF(0.5 * (1 - b / a), 0, b / a, 1) : QRectF(0, 0.5 * (1 - a / b), 1, a / b);
    }
    if (!crop)
        return fill;
    const SelfieCrop c = crop->clamped();
    const double w = fill.width() / c.zoom;
    const double h = fill.height() / c.zoom;
    // The centre is a fraction of the fill crop, not of the whole picture. With that 0.5625 crop,
    // zoom 2 and cx = 0, w is 0.28125 and x would be 0.078, so it is held at 0.21875. The bounds
    // are in order only for a zoom of at least 1.
    const double x = std::clamp(fill.x() + c.cx * fill.width() - w / 2, fill.x(), fill.right() - w);
    const double y = std::clamp(fill.y() + c.cy * fill.height() - h / 2, fill.y(), fill.bottom() - h);
    return QRectF(x, y, w, h);
}

double TallComposer::shadowAlpha(const ShadowSettings& shadow)
{
    return 0.45 * (shadow.opacity / 0.5);
}

void TallComposer::drawShadow(
    QPainter& painter, const QPainterPath& path, const ShadowSettings& shadow, double scale)
{
    const double alpha = shadowAlpha(shadow);
    const double offset = 10 * scale * (shadow.distance / 0.5);
    const double blur = 24 * scale * (shadow.feather / 0.5);
    // Non-finite sizes must stop here, since the margin below is converted to int.
    if (!(alpha > 0) || !std::isfinite(offset) || !std::isfinite(blur))
        return;
    // The shape in black at the shadow's alpha, blurred in device pixels (sigma = blur / 2, as
    // the stage's layer shadows) on a transparent margin wide enough to hold the whole spread.
    const double sigma = std::max(0.0, blur / 2);
    // The shape is mapped to device pixels here and the mask is drawn with the transform reset, so
    // mask pixels match the target's and the blur isn't scaled a second time.
    const QPainterPath device = painter.worldTransform().map(path);
    // At scale 1 and feather 0.5 the blur is 24, sigma 12 and the margin 38. The downward offset
    // needs no room here, as it is applied only when the finished mask is drawn.
    const int margin = int(std::ceil(3 * sigma)) + 2;
    const QRect area = device.boundingRect().toAlignedRect().adjusted(-margin, -margin, margin, margin);
    QImage mask(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (mask.isNull())
        return;
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-area.topLeft());
        QColor black(0, 0, 0);
        // shadowAlpha() has no upper limit (opacity 1 gives 0.9, opacity 1.2 gives 1.08), so it is
        // capped for QColor.
        black.setAlphaF(float(std::min(alpha, 1.0)));
        p.fillPath(device, black);
    }
    // On the calling thread: frame producers already draw in parallel.
    static RowPool pool(1);
    const QImage blurred = sigma > 0 ? kernels::gaussianBlur(mask, sigma, pool) : mask;
    painter.save();
    painter.resetTransform();
    painter.drawImage(QPointF(area.left(), area.top() + offset), blurred);
    painter.restore();
}

void TallComposer::compose(const RenderLayers& layers, const TallGeometry& g, std::int64_t width,
    std::int64_t height, QPainter& painter, double scale)
{
    const double W = double(width);
    const double H = double(height);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(QRectF(0, 0, W, H), background());

    const QRectF card = cardRect(layers, g);
    QPainterPath cardPath;
    cardPath.addRoundedRect(card, g.corner, g.corner);
    if (g.style == TallStyle::flat)
        drawShadowed(painter, cardPath, layers.cardShadow, scale);

    painter.save();
    // The card path is in canvas points, so the clip must be set before the painter moves to the
    // content's corner.
    painter.setClipPath(cardPath);
    painter.translate(g.content.topLeft());
    drawLayers(painter, layers, W, H, g.content);
    painter.restore();

    if (g.cam && layers.selfie && !layers.selfie->isNull()) {
        const QImage& selfie = *layers.selfie;
        QRectF box = *g.cam;
        QPainterPath shape;
        if (g.layout == TallLayout::bubble) {
            shape.addEllipse(box);
        } else {
            // The box keeps its width, height and x from the geometry, but its top follows the
            // card drawn in this frame, so the gap stays flatMargin while a swipe changes the
            // card's height.
            if (g.style == TallStyle::flat)
                box.moveTop(g.layout == TallLayout::camBottom ? card.bottom() + flatMargin
                                                              : card.top() - flatMargin - box.height());
            shape.addRoundedRect(box, g.corner, g.corner);
        }
        if (g.style == TallStyle::flat)
            drawShadowed(painter, shape, layers.cardShadow, scale);
        painter.save();
        painter.setClipPath(shape);
        const QPointF mid = box.center();
        // Flipping about the box's centre keeps the picture in place: with the centre at 200, a
        // point at 150 lands at 250. Both flips together make a half turn.
        if (layers.selfieMirrored) {
            painter.translate(mid.x(), 0);
            painter.scale(-1, 1);
            painter.translate(-mid.x(), 0);
        }
        if (layers.selfieUpsideDown) {
            painter.translate(0, mid.y());
            painter.scale(1, -1);
            painter.translate(0, -mid.y());
        }
        const QRectF crop = selfieCrop(selfie.size(), box.size(), layers.selfieCrop);
        // The whole picture is placed so that the crop exactly covers the box, and the clip hides
        // the rest. For a box 100 wide and a crop from 0.25 of width 0.5, the picture is drawn 200
        // wide, starting 50 left of the box.
        const QRectF target(box.x() - crop.x() * box.width() / crop.width(),
            box.y() - crop.y() * box.height() / crop.height(), box.width() / crop.width(),
            box.height() / crop.height());
        painter.drawImage(target, selfie);
        painter.restore();

        // A bare split layout gets a 2-point line centred on the content edge facing the camera;
        // the others get an outline. The shape's clip is already gone, so the outer half of the
        // outline shows too.
        const bool bareSplit = g.style == TallStyle::bare && isSplit(g.layout);
        if (!bareSplit) {
            const bool bareBubble = g.style == TallStyle::bare;
            QColor white(255, 255, 255);
            white.setAlphaF(bareBubble ? 1.0 : 0.25);
            painter.setPen(QPen(white, bareBubble ? 3 : 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(shape);
        } else {
            const double y = g.layout == TallLayout::camTop ? g.content.top() : g.content.bottom();
            painter.fillRect(QRectF(0, y - 1, W, 2), Qt::white);
        }
    }
    painter.restore();
}

std::optional<QImage> TallComposer::image(const RenderLayers& layers, const TallGeometry& geometry,
    std::int64_t width, std::int64_t height, double scale)
{
    RenderCanvas canvas { width, height, 30, scale };
    std::int64_t pw = 0, ph = 0;
    // Working out the pixel size can throw for a canvas out of range; callers get an empty result
    // instead.
    try {
        pw = canvas.pixelWidth();
        ph = canvas.pixelHeight();
    } catch (const CanvasSizeError&) {
        return std::nullopt;
    }
    QImage image(int(pw), int(ph), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    QPainter painter(&image);
    painter.scale(scale, scale);
    compose(layers, geometry, width, height, painter, scale);
    painter.end();
    return image;
}

} // namespace glyphory
