/*
 * Works out in canvas points where the photo viewport, the magnifier lens and the rectangle around
 * it lie, and turns point sizes into pixel rasters to draw on. The placement of one lens feeds the
 * loupe rectangle, which joins the lenses of a moving magnifier. Offscreen drawing checks its
 * pixel sides first, then takes memory from a shared pool of recycled images. Unusable numbers end
 * in zoom 1, an identity transform or an empty result.
 */
#include "render/flat/FrameGeometry.h"

#include "render/media/Rounding.h"
#include "render/stage/rig/ImageRecycler.h"

#include <algorithm>
#include <cmath>

namespace glyphory::flat {

double effectiveZoom(const std::optional<ViewportSample>& viewport)
{
    if (viewport && std::isfinite(viewport->zoom) && viewport->zoom > 0)
        return viewport->zoom;
    return 1;
}

// A point p lands at p × z + (mid − a × z), so the anchor a falls on the middle of `shown`. With
// content 200 points wide from 0, cx 0.25, zoom 2 and the middle at 100, the anchor 50 maps to 50
// × 2 + 0 = 100.
QTransform viewportTransform(const QRectF& content, const QRectF& shown, const ViewportSample& viewport)
{
    const double z = viewport.zoom;
    if (!std::isfinite(z) || !(z > 0))
        return {};
    const QPointF mid = shown.center();
    const double ax = content.left() + viewport.cx * content.width();
    const double ay = content.top() + viewport.cy * content.height();
    QTransform m;
    m.translate(mid.x() - ax * z, mid.y() - ay * z);
    m.scale(z, z);
    return m;
}

std::optional<Lens> lensOf(const FrameState& f, const MagnifierSample& s)
{
    const auto& pr = f.layout.photoRect;
    const QRectF& p = f.layout.photoPane;
    if (!s.visible || !std::isfinite(s.zoom) || !(s.zoom > 0) || !std::isfinite(s.x) || !std::isfinite(s.y)
        || !std::isfinite(s.radius) || !pr || !(pr->width() > 0) || !(pr->height() > 0))
        return std::nullopt;
    QPointF c(pr->left() + s.x * pr->width(), pr->top() + s.y * pr->height());
    if (f.viewport && std::isfinite(f.viewport->zoom) && f.viewport->zoom > 0) {
        // The mapping of viewportTransform for a single point: its distance from the viewport's
        // anchor grows by the zoom and is laid off from the pane's middle. Only the centre moves;
        // the radius stays a share of the unzoomed photo width.
        const QPointF a(pr->left() + pr->width() * f.viewport->cx, pr->top() + pr->height() * f.viewport->cy);
        c = p.center() + (c - a) * f.viewport->zoom;
    }
    const double diagonal = std::hypot(p.width(), p.height());
    const double r = std::min(std::max(s.radius * pr->width(), 4.0), std::max(diagonal, 4.0));
    if (!std::isfinite(c.x()) || !std::isfinite(c.y()) || !std::isfinite(r))
        return std::nullopt;
    return Lens { c, r };
}

QRectF loupeRect(const FrameState& f)
{
    // Motion samples take the place of the single magnifier, so the rectangle covers every
    // position that is averaged into the moving lens.
    std::vector<MagnifierSample> samples = f.magnifierMotion;
    if (samples.empty() && f.magnifier)
        samples.push_back(*f.magnifier);
    const QRectF& p = f.layout.photoPane;
    QRectF u;
    bool any = false;
    for (const auto& s : samples) {
        const auto lens = lensOf(f, s);
        if (!lens)
            continue;
        u = any ? u.united(lens->rect()) : lens->rect();
        any = true;
    }
    if (!any)
        return {};
    // The 40 points leave room for the lens shadow, which reaches 28 points past the lens and
    // drops by 8.
    const QRectF grown = u.adjusted(-40, -40, 40, 40).intersected(p);
    if (grown.isEmpty())
        return {};
    // Integral: the smallest whole-point rectangle holding it.
    const double x0 = std::floor(grown.left()), y0 = std::floor(grown.top());
    const double x1 = std::ceil(grown.right()), y1 = std::ceil(grown.bottom());
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

std::optional<int> pixelSide(double points, double scale, int limit)
{
    const double v = points * scale;
    if (!std::isfinite(v) || v > limit)
        return std::nullopt;
    return int(std::max<std::int64_t>(1, roundedSaturating(v)));
}

namespace {
// The base, note and photo rasters are made anew whenever their content moves (a video card:
// every frame); their memory comes back from the last frame's instead of being allocated and
// faulted in again. Shared by the producers.
ImageRecycler& flatRecycler()
{
    static ImageRecycler recycler(12);
    return recycler;
}
} // namespace

QImage recycledRaster(int width, int height)
{
    return flatRecycler().take(width, height, QImage::Format_ARGB32_Premultiplied);
}

QImage recycledCopy(const QImage& image, const QRect& pixels)
{
    return flatRecycler().copy(image, pixels);
}

std::optional<QImage> offscreenRaster(
    double width, double height, double scale, const std::function<void(QPainter&)>& draw)
{
    const auto pw = pixelSide(width, scale);
    const auto ph = pixelSide(height, scale);
    if (!pw || !ph || double(*pw) * *ph > double(1 << 30))
        return std::nullopt;
    QImage image = recycledRaster(*pw, *ph);
    if (image.isNull())
        return std::nullopt;
    // Recycled memory still holds an earlier picture, so it is cleared before anything is blended
    // onto it.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.scale(scale, scale);
        draw(painter);
    }
    return image;
}

} // namespace glyphory::flat
