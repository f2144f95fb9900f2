/*
 * Turns the tablet's samples and the pane sizes into rectangles, times and transforms for the live
 * preview. sourceRect() is the base: webPlacement() fits a page's visible window with it, and
 * paneZoom() and lensOf() read their coordinates as fractions of a source rectangle. The functions
 * keep no state, so a caller passes one result on to the next, as with the zoom given to lensOf().
 * Inputs are checked before use, and some results again, since finite numbers can overflow when
 * multiplied.
 */
#include "studio/screens/preview/LiveGeometry.h"

#include <algorithm>
#include <cmath>

namespace glyphory::studio::live {

namespace {

bool positive(double v)
{
    return std::isfinite(v) && v > 0;
}

double finiteOr(double v, double fallback)
{
    return std::isfinite(v) ? v : fallback;
}

} // namespace

PaneWidths paneWidths(double width, bool notesOnly, double hidden)
{
    const double W = std::max(0.0, finiteOr(width, 0));
    if (notesOnly)
        return { 0, W };
    // The finiteness test comes before the clamp, which would let a NaN through.
    const double p = std::clamp(finiteOr(hidden, 0), 0.0, 1.0);
    const double shared = 0.65 * std::max(0.0, W - paneSpacing);
    const double source = shared + (W - shared) * p;
    // The gap shrinks as the notes hide. For a width of 1012, hidden 0 gives 650 and 350, hidden
    // 0.5 gives 831 and 175, and hidden 1 gives 1012 and 0.
    return { source, std::max(0.0, W - source - paneSpacing * (1 - p)) };
}

WebWindow liveWebWindow(const std::optional<WebScrollSample>& sample, double pageHeight)
{
    const double P = finiteOr(pageHeight, 0);
    if (!sample)
        return { 0, P };
    const double height = std::max(1.0, finiteOr(sample->viewportHeight, 1));
    const double scrolled = std::max(0.0, std::round(finiteOr(sample->scrollY, 0)));
    // The top stops where the window meets the page's end: a page of 2000 with a viewport of 800
    // scrolled to 1500 gives 1200. A page shorter than the viewport gives 0.
    return { std::min(std::max(0.0, P - height), scrolled), height };
}

double liveVideoTime(const std::optional<VideoPlaybackSample>& sample, std::optional<double> receivedAt,
    double now, std::optional<double> duration)
{
    if (!sample)
        return 0;
    // Without an arrival time, or with a clock reading before it, the sample's position is not
    // advanced.
    double elapsed = receivedAt ? std::max(0.0, now - *receivedAt) : 0;
    if (!std::isfinite(elapsed))
        elapsed = 0;
    // Position 10 at rate 1.5, received at 100 and asked for at 104, gives 16; a duration of 15
    // cuts it to 15.
    double t = sample->mediaTime + sample->rate * elapsed;
    if (!std::isfinite(t) || t < 0)
        t = 0;
    if (duration && std::isfinite(*duration))
        t = std::min(t, std::max(0.0, *duration));
    return t;
}

double frameGridTime(double time)
{
    if (!std::isfinite(time) || time < 0)
        return 0;
    // For example, 0.05 s is 1.5 frames, which goes down to frame 1, or about 0.033 s.
    return std::floor(time * 30) / 30;
}

QRectF sourceRect(QSizeF image, QSizeF pane, bool reduced)
{
    const double w = image.width(), h = image.height(), W = pane.width(), H = pane.height();
    if (reduced) {
        if (!std::isfinite(W) || !std::isfinite(H))
            return {};
        const double r = H > W ? 0.8 : 0.88;
        const double boxW = r * W, boxH = 0.88 * H;
        const QPointF box((W - boxW) / 2, (H - boxH) / 2);
        // An unusable picture size still gives the corner of the reduced box, with zero size.
        if (!positive(w) || !positive(h) || !positive(boxW) || !positive(boxH))
            return QRectF(box, QSizeF(0, 0));
        const double s = std::min(boxW / w, boxH / h);
        return QRectF(box.x() + (boxW - w * s) / 2, box.y() + (boxH - h * s) / 2, w * s, h * s);
    }
    if (!positive(w) || !positive(h) || !positive(W) || !positive(H))
        return {};
    // The smaller scale keeps the whole picture visible: 1600 by 900 in a pane of 800 by 600 is
    // scaled by 0.5 to 800 by 450, placed at y 75.
    const double s = std::min(W / w, H / h);
    return QRectF((W - w * s) / 2, (H - h * s) / 2, w * s, h * s);
}

WebPlacement webPlacement(QSizeF page, WebWindow window, QSizeF pane, bool reduced)
{
    const QRectF source = sourceRect(QSizeF(page.width(), window.height), pane, reduced);
    if (source.isEmpty() || !positive(page.width()))
        return { source, source };
    const double k = source.width() / page.width();
    // The page moves up by the scaled window top. At scale 0.5, a top of 500 puts the page 250
    // above the source rectangle.
    return { source, QRectF(source.x(), source.y() - window.top * k, source.width(), page.height() * k) };
}

QRectF notePageRect(double aspect, QSizeF pane)
{
    const double W = pane.width(), H = pane.height();
    if (!positive(aspect) || !positive(W) || !positive(H))
        return {};
    // Here s is the page's height, not a scale: aspect 0.75 in a pane of 800 by 600 gives 450 by
    // 600 at x 175.
    const double s = std::min(H, W / aspect);
    return QRectF((W - aspect * s) / 2, (H - s) / 2, aspect * s, s);
}

std::optional<PaneZoom> paneZoom(
    const std::optional<ViewportSample>& viewport, const QRectF& source, QSizeF pane)
{
    if (!viewport || !positive(viewport->zoom) || !std::isfinite(viewport->cx)
        || !std::isfinite(viewport->cy))
        return std::nullopt;
    const QPointF focus(
        source.x() + source.width() * viewport->cx, source.y() + source.height() * viewport->cy);
    if (!std::isfinite(focus.x()) || !std::isfinite(focus.y()))
        return std::nullopt;
    return PaneZoom { viewport->zoom, focus, QPointF(pane.width() / 2, pane.height() / 2) };
}

NoteZoom noteZoom(const std::optional<ViewportSample>& viewport)
{
    if (!viewport)
        return {};
    // Each number falls back by itself, unlike in paneZoom(), where one bad number drops the whole
    // zoom.
    return { positive(viewport->zoom) ? viewport->zoom : 1, finiteOr(viewport->cx, 0.5),
        finiteOr(viewport->cy, 0.5) };
}

std::optional<Lens> lensOf(const std::optional<MagnifierSample>& magnifier, const QRectF& source,
    const std::optional<PaneZoom>& zoom)
{
    if (!magnifier || !magnifier->visible || !positive(magnifier->zoom) || !std::isfinite(magnifier->x)
        || !std::isfinite(magnifier->y) || !std::isfinite(magnifier->radius))
        return std::nullopt;
    QPointF c(source.x() + source.width() * magnifier->x, source.y() + source.height() * magnifier->y);
    if (zoom)
        c = zoom->map(c);
    // The radius is a fraction of the source width and at least 4 points: 0.1 of 800 gives 80. The
    // pane's zoom moves the centre but does not enlarge the radius.
    const double r = std::max(magnifier->radius * source.width(), 4.0);
    if (!std::isfinite(c.x()) || !std::isfinite(c.y()) || !std::isfinite(r))
        return std::nullopt;
    return Lens { c, r, magnifier->zoom };
}

} // namespace glyphory::studio::live
