/*
 * Paints the notes pane, the note ink, the photo-pane picture and its ink for one frame. Control
 * descends by recursion: a notes drawing that meets a hide progress or several motion samples
 * copies the frame, clears or replaces that property, prepares the painter and calls itself, until
 * a plain page is left to paint. A canvas page takes the same route, because it is first rewritten
 * as a note page. Clips are set before the viewport transform, so the window stands still while
 * its content pans and zooms.
 */
#include "render/flat/FlatDrawing.h"

#include "render/backgrounds/NotesBackgroundImages.h"

#include "core/lesson/ProjectBundle.h"
#include "render/flat/FrameGeometry.h"
#include "render/ink/StrokeDrawing.h"

#include <QPainterPath>

#include <cmath>

namespace glyphory::flat {
namespace {

const QColor paper = QColor::fromRgbF(0.98f, 0.97f, 0.94f);

QPainterPath pagePath(const QRectF& r, double radius)
{
    QPainterPath path;
    if (radius > 0)
        path.addRoundedRect(r, radius, radius);
    else
        path.addRect(r);
    return path;
}

// Averages the page drawn at each of the note viewport's motion samples (notes-only frames and
// canvas pages); false when it does not apply or a raster cannot be made.
bool drawAveraged(const FrameState& f, QPainter& painter, double s,
    const std::function<void(const FrameState&, QPainter&)>& draw)
{
    const QRectF R = f.layout.pageRect;
    if (!(f.layout.notesOnly || f.canvas) || f.noteViewportMotion.size() < 2)
        return false;
    // A page without usable pixel sides, or under half a pixel wide or high, is left to the caller
    // to draw directly. The negated comparisons also turn NaN away.
    const auto pw = pixelSide(R.width(), s), ph = pixelSide(R.height(), s);
    if (!pw || !ph || !(R.width() * s > 0.5) || !(R.height() * s > 0.5))
        return false;
    QImage sum(*pw, *ph, QImage::Format_ARGB32_Premultiplied);
    QImage scratch(*pw, *ph, QImage::Format_ARGB32_Premultiplied);
    if (sum.isNull() || scratch.isNull())
        return false;
    sum.fill(Qt::transparent);
    FrameState copy = f;
    // `draw` leads back into the function that called this one. With the list empty the size test
    // above fails on that second entry, which ends the recursion.
    copy.noteViewportMotion.clear();
    {
        QPainter acc(&sum);
        // Each sample is added at 1/n opacity, so the sum is their mean: with four samples, a
        // pixel opaque in all of them reaches about 4 × 0.25 = 1, and one covered by a single
        // sample ends near a quarter.
        acc.setCompositionMode(QPainter::CompositionMode_Plus);
        acc.setOpacity(1.0 / double(f.noteViewportMotion.size()));
        for (const auto& sample : f.noteViewportMotion) {
            // One scratch raster serves all samples; without this the previous sample would show
            // through the next.
            scratch.fill(Qt::transparent);
            {
                QPainter p(&scratch);
                p.setRenderHint(QPainter::Antialiasing);
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                // Qt applies the later call to a point first: with s = 2 and a page starting at x
                // = 100, the point 130 moves to 30 and lands on pixel 60. The page corner thus
                // falls on pixel (0, 0).
                p.scale(s, s);
                p.translate(-R.left(), -R.top());
                copy.noteViewport = sample;
                draw(copy, p);
            }
            acc.drawImage(QRectF(0, 0, *pw, *ph), scratch);
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Drawn back in points, so the caller's transform and the fade opacity set on the painter
    // still apply to the averaged page.
    painter.drawImage(R, sum);
    painter.restore();
    return true;
}

} // namespace

void drawNotesBackground(QPainter& painter, const NotesBackground& background, const QRectF& rect,
    const std::optional<std::filesystem::path>& bundle)
{
    // One drawer of note backgrounds for every output: capped, checked decodes of lesson
    // pictures and the shipped preset papers.
    NotesBackgroundImages::draw(background, rect, painter, bundle);
}

void drawNotesPane(const FrameState& f, QPainter& painter, bool rounded, double s)
{
    const double h = f.layout.notesHiddenProgress;
    if (!(h < 1))
        return;
    // The fade multiplies whatever opacity the painter already has, and the copy with progress 0
    // passes this branch and paints the page. At h = 0.25 it is painted at 0.75.
    if (h > 0) {
        FrameState copy = f;
        copy.layout.notesHiddenProgress = 0;
        painter.save();
        painter.setOpacity(painter.opacity() * (1 - h));
        drawNotesPane(copy, painter, rounded, s);
        painter.restore();
        return;
    }
    // Comes after the fade and before the viewport: each motion sample arrives as the copy's
    // `noteViewport` and is applied further down. On false the frame's own viewport is used
    // instead.
    if (drawAveraged(
            f, painter, s, [&](const FrameState& c, QPainter& p) { drawNotesPane(c, p, rounded, s); }))
        return;
    const QRectF R = f.layout.pageRect;
    if (!(R.width() > 0) || !(R.height() > 0))
        return;
    const double radius = rounded ? (f.layout.notePageAspect ? 12 : 8) : 0;
    const QPainterPath path = pagePath(R, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline clips in the untransformed space and so stays fixed as the page's window. The
    // copy must lose its viewport, or the nested call would apply it again without end.
    if (f.noteViewport) {
        painter.setClipPath(path, Qt::IntersectClip);
        painter.setTransform(viewportTransform(R, R, *f.noteViewport), true);
        FrameState copy = f;
        copy.noteViewport.reset();
        drawNotesPane(copy, painter, rounded, s);
    } else if (!f.notesBackground) {
        painter.fillPath(path, paper);
        painter.setClipPath(path, Qt::IntersectClip);
        QPen pen(QColor::fromRgbF(0, 0.47843137254901963f, 1, 0.12f), 1);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        QPainterPath lines;
        // The first rule lies one spacing below the top and the bottom edge gets none: a page 240
        // high has rules at 10, 20 and so on to 230.
        for (double y = R.top() + R.height() / 24; y < R.bottom(); y += R.height() / 24) {
            lines.moveTo(R.left(), y);
            lines.lineTo(R.right(), y);
        }
        painter.drawPath(lines);
    } else {
        painter.setClipPath(path, Qt::IntersectClip);
        drawNotesBackground(painter, *f.notesBackground, R, f.bundleURL);
    }
    painter.restore();
}

void drawNotes(const FrameState& f, QPainter& painter, const InkTarget& ink)
{
    const double h = f.layout.notesHiddenProgress;
    if (!(h < 1))
        return;
    if (h > 0) {
        FrameState copy = f;
        copy.layout.notesHiddenProgress = 0;
        painter.save();
        painter.setOpacity(painter.opacity() * (1 - h));
        drawNotes(copy, painter, ink);
        painter.restore();
        return;
    }
    const QRectF R = f.layout.pageRect;
    if (!(R.width() > 1) || !(R.height() > 1) || f.noteStrokes.empty())
        return;
    // The scratch raster is made at the ink's own pixel scale, so the strokes drawn into it can
    // keep the same `InkTarget`.
    if (drawAveraged(
            f, painter, ink.pixelScale, [&](const FrameState& c, QPainter& p) { drawNotes(c, p, ink); }))
        return;
    painter.save();
    if (f.noteViewport) {
        painter.setClipRect(R, Qt::IntersectClip);
        painter.setTransform(viewportTransform(R, R, *f.noteViewport), true);
    }
    InkPass pass;
    pass.snap = f.layout.notesOnly;
    pass.canonical = ink.canonical;
    pass.t = f.t;
    pass.inkRect = R;
    pass.pixelScale = ink.pixelScale;
    pass.zoom = effectiveZoom(f.noteViewport);
    StrokeDrawing::drawStrokes(f.noteStrokes, ink.compositor, painter, pass);
    painter.restore();
}

// Without a photo rectangle the page rectangle is empty, which both note drawers reject. The
// `canvas` flag and the note motion samples are carried over, so averaging can still apply to the
// copy.
FrameState canvasAsNotePage(const FrameState& f)
{
    FrameState c = f;
    c.layout.photoPane = QRectF();
    c.layout.notePane = QRectF();
    c.layout.photoRect.reset();
    c.layout.pageRect = f.layout.photoRect.value_or(QRectF());
    c.layout.notePageAspect = f.canvasAspect;
    c.layout.notesOnly = false;
    // The canvas stands in the photo pane, so it must stay opaque while the notes pane fades out.
    c.layout.notesHiddenProgress = 0;
    c.noteViewport = f.viewport;
    c.notesBackground = f.canvasBackground;
    c.noteStrokes = f.photoStrokes;
    return c;
}

void drawBase(const FrameState& f, QPainter& painter, const InkTarget& ink)
{
    const QRectF P = f.layout.photoPane;
    const auto& PR = f.layout.photoRect;
    if (!(P.width() > 0) || !(P.height() > 0) || !PR || !(PR->width() > 1) || !(PR->height() > 1)
        || f.photoStrokes.empty())
        return;
    painter.save();
    painter.setClipRect(P, Qt::IntersectClip);
    if (f.canvas) {
        // No viewport is set on the painter here, since the copy carries it as its note viewport
        // and drawNotes applies it.
        drawNotes(canvasAsNotePage(f), painter, ink);
    } else {
        if (f.viewport)
            painter.setTransform(viewportTransform(*PR, P, *f.viewport), true);
        QRectF I = *PR;
        if (f.webWindow) {
            // Web ink is placed against the whole page, not just its visible window. With a photo
            // rectangle 400 high and a web viewport 800 high, k is 0.5: a scroll of 200 lifts the
            // ink rectangle by 100, and a page 2400 high takes 1200. The lower bound of 1 keeps
            // the division away from zero.
            const double k = PR->height() / std::max(1.0, f.webWindow->viewportHeight);
            I = QRectF(
                PR->left(), PR->top() - f.webWindow->scrollY * k, PR->width(), f.webWindow->pageHeight * k);
            // Set after the viewport transform, so this clip moves with the picture and cuts off
            // ink that is scrolled out of the web window.
            painter.setClipRect(*PR, Qt::IntersectClip);
        }
        InkPass pass;
        pass.canonical = ink.canonical;
        pass.t = f.t;
        pass.inkRect = I;
        pass.pixelScale = ink.pixelScale;
        pass.zoom = effectiveZoom(f.viewport);
        StrokeDrawing::drawStrokes(f.photoStrokes, ink.compositor, painter, pass);
    }
    painter.restore();
}

void drawBasePicture(const FrameState& f, QPainter& painter, double s)
{
    const QRectF P = f.layout.photoPane;
    if (!(P.width() > 0) || !(P.height() > 0))
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(P, Qt::IntersectClip);
    // Stays visible wherever the picture leaves the pane uncovered, and fills the pane when there
    // is neither a canvas page nor a photo.
    painter.fillRect(P, Qt::black);
    const auto& PR = f.layout.photoRect;
    if (f.canvas && PR && PR->width() > 1 && PR->height() > 1) {
        drawNotesPane(canvasAsNotePage(f), painter, true, s);
    } else if (PR && f.photo && !f.photo->isNull()) {
        if (f.viewport)
            painter.setTransform(viewportTransform(*PR, P, *f.viewport), true);
        // Qt images are stored top row first, so no flip is needed to stand the picture upright.
        painter.drawImage(*PR, *f.photo);
    }
    painter.restore();
}

void drawBaseRaster(const FrameState& f, QPainter& painter, double s)
{
    drawBasePicture(f, painter, s);
    const double h = f.layout.notesHiddenProgress;
    const QRectF N = f.layout.notePane;
    if (h < 1 && N.width() > 0 && N.height() > 0) {
        painter.save();
        painter.setOpacity(painter.opacity() * (1 - h));
        painter.fillRect(N, QColor::fromRgbF(0.12f, 0.12f, 0.12f));
        painter.restore();
    }
}

void lightenDarkInk(QImage& image)
{
    // The loop reads rows as 32-bit pixels with alpha, so an image in another format is left as it
    // is.
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_ARGB32)
        return;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            const int a = qAlpha(p);
            if (a == 0)
                continue;
            // Premultiplied channels shrink with coverage, so the threshold has to follow alpha.
            // At a = 200 the limit is 40: a pixel of (30, 30, 40) becomes 200 in every channel,
            // while one with red 41 keeps its colour.
            const int limit = a / 5;
            if (qRed(p) <= limit && qGreen(p) <= limit && qBlue(p) <= limit)
                row[x] = qRgba(a, a, a, a);
        }
    }
}

void drawFlatFrame(const FrameState& f, QPainter& painter, int width, int height, const InkTarget& ink)
{
    if (width <= 0 || height <= 0)
        return;
    painter.save();
    if (!f.layout.notesOnly && !f.swipe)
        drawBase(f, painter, ink);
    drawNotes(f, painter, ink);
    painter.restore();
}

} // namespace glyphory::flat
