/*
 * Draws the source pane and the note page into a caller's painter, and puts the painter's state
 * back afterwards. The source pane draws its content once under the pane clip; if the magnifier
 * yields a lens, the same content is drawn a second time, enlarged, inside the lens circle above a
 * cached blurred shadow. The note page sets up one zoomed page space, then lays the background and
 * the strokes into it in that order.
 */
#include "studio/screens/preview/LivePanes.h"

#include "render/backgrounds/NotesBackgroundImages.h"
#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace glyphory::studio::live {

namespace {

constexpr double shadowSigma = 9; // a blur radius of 18 points
constexpr double shadowDrop = 8;
constexpr double shadowAlpha = 0.3;
// Margin around the shaded disc, 3 * 9 + 1 = 28 points. A Gaussian has nearly died out at three
// sigma, so the blur is not visibly cut off at the image edge.
constexpr double shadowSpread = 3 * shadowSigma + 1;
constexpr double maxShadedRadius = 2048;

// The picture, its clip and the strokes, in the pane's (possibly zoomed) space.
void drawContent(QPainter& painter, const SourcePaneScene& scene, const std::optional<PaneZoom>& zoom,
    const StrokeLayerContext& ink)
{
    if (zoom) {
        // Sends a point p to centre + zoom * (p - focus), so the focus lands on the centre. With
        // zoom 2, focus 100 and centre 150 the shift is -50, and 100 goes to 2 * 100 - 50 = 150.
        // The shift comes before the scale call so that it is not scaled itself.
        painter.translate(
            zoom->centre.x() - zoom->zoom * zoom->focus.x(), zoom->centre.y() - zoom->zoom * zoom->focus.y());
        painter.scale(zoom->zoom, zoom->zoom);
    }
    if (scene.clip)
        painter.setClipRect(scene.source, Qt::IntersectClip);
    const QRectF drawing = scene.drawingRect();
    if (!scene.picture.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // A tiled picture covers just the visible window; any other one spans the whole drawing
        // rectangle, as the strokes do, and the clip above cuts it to the window.
        painter.drawImage(scene.tiled ? scene.source : drawing, scene.picture);
    }
    drawStrokeLayer(painter, scene.strokes, drawing, ink);
}

void drawLens(QPainter& painter, const SourcePaneScene& scene, const Lens& lens,
    const std::optional<PaneZoom>& zoom, const StrokeLayerContext& ink, LensShadow& shadow)
{
    const QPointF c = lens.centre;
    const double r = lens.radius;
    const QRectF L(c.x() - r, c.y() - r, 2 * r, 2 * r);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);

    // The disc's rectangle is centred on the origin, hence the move to the lens centre plus the
    // drop. With no disc the lens is drawn without a shadow.
    if (auto disc = shadow.disc(r, ink.pixelScale)) {
        painter.setOpacity(shadowAlpha);
        painter.drawImage(disc->second.translated(c + QPointF(0, shadowDrop)), disc->first);
        painter.setOpacity(1);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    painter.drawEllipse(L);

    // A nested save, so that the circle clip and the magnification end before the rim and gloss
    // are drawn.
    painter.save();
    QPainterPath circle;
    circle.addEllipse(L);
    painter.setClipPath(circle, Qt::IntersectClip);
    // Scales about the lens centre, which stays put: at magnification 2 a point 10 to its right
    // lands 20 to its right. drawContent adds the pane zoom inside this, so the two multiply.
    painter.translate(c);
    painter.scale(lens.magnification, lens.magnification);
    painter.translate(-c);
    drawContent(painter, scene, zoom, ink);
    painter.restore();

    painter.setBrush(Qt::NoBrush);
    QPen rim(QColor::fromRgbF(1, 1, 1, 0.25f), 6, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    rim.setMiterLimit(10);
    painter.setPen(rim);
    painter.drawEllipse(L);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.6f), 1));
    // The 6-wide rim straddles the circle, 3 inside and 3 outside, so an inset of 3 puts this thin
    // line on its inner edge.
    painter.drawEllipse(L.adjusted(3, 3, -3, -3));
    QLinearGradient gloss(L.left() + 0.25 * r, L.top() + 0.25 * r, c.x(), c.y());
    gloss.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.35f));
    gloss.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gloss);
    painter.drawEllipse(L);
    painter.restore();
}

} // namespace

std::optional<std::pair<QImage, QRectF>> LensShadow::disc(double radius, double pixelScale)
{
    // The negated comparisons also turn away NaN, which would pass a plain "<= 0" test.
    if (!(radius > 0) || radius > maxShadedRadius || !(pixelScale > 0) || !std::isfinite(pixelScale))
        return std::nullopt;
    // The shadow is soft: half a pixel per point loses nothing visible and keeps the blur cheap.
    const double k = std::min(pixelScale, 0.5);
    // Rounding to quarter points lets tiny radius changes share one blur: 80.1 becomes
    // round(320.4) / 4 = 80.
    const std::pair<double, double> key { std::round(radius * 4) / 4, k };
    if (m_key == key)
        return m_disc;
    // Set before rendering, so a failed attempt is remembered as empty and is not repeated until
    // the key changes.
    m_key = key;
    m_disc.reset();
    const double side = 2 * (key.first + shadowSpread);
    // For radius 80 and k 0.5 the side is 2 * (80 + 28) = 216 points, held in 108 pixels.
    const int pixels = std::max(1, int(std::ceil(side * k)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the blur reads the image.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        // Uses the real ratio instead of k, because the pixel count was rounded up: a side of
        // 216.5 at 0.5 takes 109 pixels, not 108.25.
        p.scale(double(pixels) / side, double(pixels) / side);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(side / 2, side / 2), key.first, key.first);
    }
    QImage soft = kernels::gaussianBlur(image, shadowSigma * k, RowPool::shared());
    if (soft.isNull())
        return std::nullopt;
    ++m_renders;
    m_disc = std::pair { soft, QRectF(-side / 2, -side / 2, side, side) };
    return m_disc;
}

void drawSourcePane(QPainter& painter, const SourcePaneScene& scene, QSizeF pane,
    const StrokeLayerContext& ink, LensShadow& shadow)
{
    if (!(pane.width() > 0) || !(pane.height() > 0))
        return;
    const auto zoom = paneZoom(scene.viewport, scene.source, pane);
    painter.save();
    painter.setClipRect(QRectF(QPointF(0, 0), pane), Qt::IntersectClip);
    drawContent(painter, scene, zoom, ink);
    // The pane zoom and clip end here. The lens is placed in pane coordinates, and drawLens
    // applies the zoom again for its own content.
    painter.restore();
    if (const auto lens = lensOf(scene.magnifier, scene.source, zoom))
        drawLens(painter, scene, *lens, zoom, ink, shadow);
}

void drawNotePage(QPainter& painter, const NotePageScene& scene, QSizeF pane, const StrokeLayerContext& ink)
{
    const QRectF page = notePageRect(scene.aspect, pane);
    if (page.isEmpty())
        return;
    const NoteZoom z = noteZoom(scene.viewport);
    const double w = page.width(), h = page.height();
    const QRectF layer(0, 0, w, h);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath frame;
    frame.addRoundedRect(page, 10, 10);
    // The clip is set before the zoom, so the rounded page frame stays still while the content
    // moves within it.
    painter.setClipPath(frame, Qt::IntersectClip);
    // Brings the page fraction (cx, cy) to the middle of the page. With w 400, zoom 2 and cx 0.25
    // the shift is 400 * (0.5 - 0.5) = 0, and layer x 100 lands at 200.
    painter.translate(page.x() + w * (0.5 - z.zoom * z.cx), page.y() + h * (0.5 - z.zoom * z.cy));
    painter.scale(z.zoom, z.zoom);

    const auto& bg = scene.background;
    if (!bg) {
        QPainterPath paper;
        paper.addRoundedRect(layer, 10, 10);
        painter.fillPath(paper, QColor::fromRgbF(0.98f, 0.97f, 0.94f));
    } else if (std::holds_alternative<NotesPatternBackground>(*bg)) {
        NotesBackgroundImages::draw(*bg, layer, painter, scene.bundle);
    } else if (scene.backgroundImage && !scene.backgroundImage->isNull()) {
        // Scaled to cover the page, centred and cropped.
        const QSizeF size = scene.backgroundImage->size();
        // The larger ratio covers both sides. An 800 by 600 picture on a 300 by 400 page takes 400
        // / 600, is shown about 533 wide and loses about 117 on the left and on the right.
        const double s = std::max(w / size.width(), h / size.height());
        const QSizeF shown = size * s;
        painter.save();
        painter.setClipRect(layer, Qt::IntersectClip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(QPointF((w - shown.width()) / 2, (h - shown.height()) / 2), shown),
            *scene.backgroundImage);
        painter.restore();
    } else if (const auto colour = NotesBackgroundImages::color(*bg)) {
        painter.fillRect(layer, *colour);
    } else if (!std::holds_alternative<NotesTransparent>(*bg)) {
        // Reached by a background that has neither a loaded picture nor a colour, and is not
        // transparent; a transparent one paints nothing.
        painter.fillRect(layer, Qt::white);
    }
    drawStrokeLayer(painter, scene.strokes, layer, ink);
    painter.restore();
}

} // namespace glyphory::studio::live
