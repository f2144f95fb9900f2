/*
 * Draws the magnifier over a frame: a soft shadow, a black disc, the enlarged photo and ink behind
 * glass, and a thin rim. A still lens is drawn straight onto the caller's painter. A moving one is
 * drawn once per motion sample into a scratch raster, and the samples are averaged before they
 * reach the painter. Lens placement is checked first, and the bitmap step relies on that check for
 * its photo rectangle and finite radius.
 */
#include "render/flat/Loupe.h"

#include "render/flat/FrameGeometry.h"
#include "render/ink/StrokeDrawing.h"
#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace glyphory::flat {
namespace {

constexpr double shadowDrop = 8; // points below the lens
constexpr double shadowBlur = 18; // points; the Gaussian's sigma is half of it
constexpr double shadowAlpha = 0.3;

QPainterPath lensPath(const QRectF& L)
{
    QPainterPath path;
    path.addEllipse(L);
    return path;
}

// The lens's soft shadow, then the lens disc in opaque black (what shows where no lens bitmap
// could be made).
void drawShadowDisc(QPainter& painter, const QRectF& L, double s)
{
    // Three sigmas of 9 points plus one spare: 28 points on each side, so the blur fades out
    // before the raster's edge.
    const double spread = 3 * shadowBlur / 2 + 1;
    const QRectF area = L.adjusted(-spread, -spread, spread, spread);
    // The shadow is soft (sigma 9 points): half a pixel per point loses nothing visible, and a
    // large lens stays within the lens bitmap's cap.
    const double k = std::min({ s, 0.5, double(maxLensSide) / std::max(area.width(), area.height()) });
    const auto shadow = offscreenRaster(area.width(), area.height(), k, [&](QPainter& p) {
        p.translate(-area.left(), -area.top());
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(L);
    });
    if (shadow) {
        // The sigma is in raster pixels, hence the factor k: 9 points become 4.5 pixels at half a
        // pixel per point.
        const QImage soft = kernels::gaussianBlur(*shadow, shadowBlur / 2 * k, RowPool::shared());
        if (!soft.isNull()) {
            painter.save();
            painter.setOpacity(shadowAlpha);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(area.translated(0, shadowDrop), soft);
            painter.restore();
        }
    }
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(L);
    painter.restore();
}

// The photo and its ink under the lens, magnified about its centre, on opaque black; none when
// the bitmap cannot be made.
std::optional<QImage> lensBitmap(const FrameState& f, const Lens& lens, const LoupeTarget& target)
{
    const QRectF L = lens.rect();
    const QRectF P = *f.layout.photoRect;
    const QRectF& Q = f.layout.photoPane;
    const double s = target.ink.pixelScale;
    const double wanted = std::ceil(2 * lens.radius * s);
    if (!std::isfinite(wanted))
        return std::nullopt;
    // Rounded up to whole pixels and capped. A radius of 30.3 points at scale 2 wants 121.2 pixels
    // and gets 122, so k below becomes about 2.013 rather than 2.
    const int N = int(std::clamp(wanted, 1.0, double(maxLensSide)));
    QImage image(N, N, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double k = N / (2 * lens.radius); // the lens fills the bitmap exactly
    p.scale(k, k);
    p.translate(-L.left(), -L.top());
    // Set before the magnification, so it cuts at the pane's real edges on the canvas and not at
    // enlarged ones.
    p.setClipRect(Q);
    const double zoom = f.magnifier->zoom;
    // The painter applies the latest transform to a point first: the viewport places the photo on
    // the canvas, then the zoom enlarges it about the lens centre. That centre already includes
    // the viewport, so the point under it stays put.
    p.translate(lens.centre);
    p.scale(zoom, zoom);
    p.translate(-lens.centre);
    if (f.viewport && std::isfinite(f.viewport->zoom) && f.viewport->zoom > 0)
        p.setTransform(viewportTransform(P, Q, *f.viewport), true);
    if (f.photo && !f.photo->isNull())
        p.drawImage(P, *f.photo);
    QRectF I = P;
    if (f.webWindow) {
        // Points per page unit. With the photo 600 high, a viewport of 1200, scroll 300 and a page
        // of 4000, this is 0.5: the ink rectangle starts 150 points above the photo and is 2000
        // high, and the clip hides what lies outside.
        const double kw = P.height() / std::max(1.0, f.webWindow->viewportHeight);
        p.setClipRect(P, Qt::IntersectClip);
        I = QRectF(P.left(), P.top() - f.webWindow->scrollY * kw, P.width(), f.webWindow->pageHeight * kw);
    }
    InkPass pass;
    pass.canonical = target.ink.canonical;
    pass.t = f.t;
    pass.inkRect = I;
    pass.pixelScale = s;
    StrokeDrawing::drawStrokes(f.photoStrokes, target.ink.compositor, p, pass);
    p.end();
    return image;
}

} // namespace

void drawLoupe(const FrameState& f, QPainter& painter, const LoupeTarget& target)
{
    if (!f.magnifier)
        return;
    const auto lens = lensOf(f, *f.magnifier);
    const double s = target.ink.pixelScale;
    if (!lens || !std::isfinite(s) || !(s > 0))
        return;
    const QRectF L = lens->rect();
    const QRectF& Q = f.layout.photoPane;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(Q, Qt::IntersectClip);
    drawShadowDisc(painter, L, s);
    if (auto image = lensBitmap(f, *lens, target)) {
        // A light up and to the left of the pane.
        const QPointF lamp(
            Q.left() - 0.3 * Q.width() - lens->centre.x(), Q.top() - 0.6 * Q.height() - lens->centre.y());
        target.glass.apply(*image, lamp); // a lens it cannot glaze is shown plain
        painter.save();
        // The bitmap is square and opaque, so without this clip its black corners would cover the
        // photo around the lens.
        painter.setClipPath(lensPath(L), Qt::IntersectClip);
        painter.drawImage(L, *image);
        painter.restore();
    }
    QColor rim(255, 255, 255);
    rim.setAlphaF(0.25f);
    painter.setPen(QPen(rim, 1));
    painter.setBrush(Qt::NoBrush);
    // Half a point inward keeps the one-point rim wholly inside the lens edge.
    painter.drawEllipse(L.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

void drawMagnifier(const FrameState& f, QPainter& painter, const LoupeTarget& target)
{
    const QRectF R = loupeRect(f);
    const double s = target.ink.pixelScale;
    const std::size_t n = f.magnifierMotion.size();
    if (n > 1 && R.width() >= 1 && R.height() >= 1) {
        const auto pw = pixelSide(R.width(), s), ph = pixelSide(R.height(), s);
        QImage sum, scratch;
        if (pw && ph) {
            sum = QImage(*pw, *ph, QImage::Format_ARGB32_Premultiplied);
            scratch = QImage(*pw, *ph, QImage::Format_ARGB32_Premultiplied);
        }
        if (!sum.isNull() && !scratch.isNull()) {
            sum.fill(Qt::transparent);
            FrameState copy = f;
            {
                QPainter acc(&sum);
                acc.setCompositionMode(QPainter::CompositionMode_Plus);
                // Each sample adds its share: with four samples, a place covered by all of them
                // comes out opaque, and one covered by a single sample at a quarter. This needs
                // the Plus mode; ordinary blending would weaken the earlier samples.
                acc.setOpacity(1.0 / double(n));
                for (const MagnifierSample& sample : f.magnifierMotion) {
                    scratch.fill(Qt::transparent);
                    {
                        // This painter closes with its block, before the scratch raster is added
                        // to the sum and cleared for the next sample.
                        QPainter p(&scratch);
                        p.scale(s, s);
                        p.translate(-R.left(), -R.top());
                        copy.magnifier = sample;
                        drawLoupe(copy, p, target);
                    }
                    acc.drawImage(QRectF(0, 0, *pw, *ph), scratch);
                }
            }
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(R, sum);
            painter.restore();
            return;
        }
    }
    // Also reached when the averaging rasters cannot be made: the lens then appears sharp at the
    // frame's own magnifier position.
    drawLoupe(f, painter, target);
}

} // namespace glyphory::flat
