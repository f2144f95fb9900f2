/*
 * Paints a frame state into separate canvas-sized images and can stack them back into one picture.
 * build() copies the scene settings across, places the photo, then draws the page plate and the
 * ink. Its painters work in canvas points, scaled up to the pixels of each image. The photo
 * rectangle worked out for the base picture is used again for the photo ink, which keeps the two
 * aligned. drawFlat() lays the plate, photo, note ink and photo ink over the stage colour, in that
 * order.
 */
#include "render/driver/InterimLayers.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {

// A new QImage has uninitialised pixels, so the fill is what lets lower layers show through
// wherever nothing gets drawn.
QImage blank(const RenderCanvas& canvas)
{
    QImage image(int(canvas.pixelWidth()), int(canvas.pixelHeight()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Scales by the tighter side and centres the result: a 400x200 picture in a 100x100 rectangle gets
// s = 0.25, so 100x50 with 25 free above and below. An empty picture or rectangle returns `into`,
// which also avoids dividing by zero.
QRectF fitted(QSizeF picture, const QRectF& into)
{
    if (picture.isEmpty() || into.isEmpty())
        return into;
    const double s = std::min(into.width() / picture.width(), into.height() / picture.height());
    const QSizeF size(picture.width() * s, picture.height() * s);
    return QRectF(into.center().x() - size.width() / 2, into.center().y() - size.height() / 2, size.width(),
        size.height());
}

void drawStrokes(QPainter& p, const std::vector<VisibleStroke>& strokes, const QTransform& map)
{
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& v : strokes) {
        const auto& pts = v.stroke.points;
        // Rounds up, so any progress above 0 shows at least the first point: 10 points at 0.25
        // give ceil(2.5) = 3. The clamp keeps n within the point list.
        const auto n = std::size_t(std::ceil(std::clamp(v.progress, 0.0, 1.0) * double(pts.size())));
        if (n == 0)
            continue;
        // The points are mapped here and not through the painter's transform, because that would
        // scale the pen width along with them.
        QPainterPath path(map.map(QPointF(pts[0].x, pts[0].y)));
        for (std::size_t i = 1; i < n; ++i)
            path.lineTo(map.map(QPointF(pts[i].x, pts[i].y)));
        const QColor colour = v.stroke.isPointer ? QColor(230, 40, 40) : QColor(20, 40, 140);
        // Widths are canvas points, whatever the page's or picture's own scale.
        p.setPen(
            QPen(colour, std::max(2.0, v.stroke.style.width), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // A path that holds only its starting point has no line to stroke, so a single point is
        // drawn as a dot, made round by the pen's cap.
        if (n == 1)
            p.drawPoint(path.currentPosition());
        else
            p.drawPath(path);
    }
}

// A hex string Qt can't parse ends up as white, the same as having no background at all.
QColor noteColour(const std::optional<NotesBackground>& background)
{
    if (background) {
        if (const auto* c = std::get_if<NotesColor>(&*background)) {
            const QColor q(QString::fromStdString(c->hex));
            if (q.isValid())
                return q;
        }
        if (std::holds_alternative<NotesTransparent>(*background))
            return Qt::transparent;
    }
    return Qt::white;
}

} // namespace

RenderLayers InterimLayers::build(const FrameState& state, const RenderCanvas& canvas)
{
    RenderLayers layers;
    layers.t = state.t;
    layers.videoFrame = state.videoFrame;
    layers.stageFitTimeline = state.stageFitTimeline;
    layers.stageBackground = state.stageBackground;
    layers.layout = state.layout;
    layers.selfie = state.selfie;
    layers.selfiePlacement = state.selfiePlacement;
    layers.stageStyle = state.stageStyle;
    layers.cardShadow = state.cardShadow;
    layers.inkShadow = state.inkShadow;
    layers.selfieShape = state.selfieShape;
    layers.selfieSize = state.selfieSize;
    layers.selfieMirrored = state.selfieMirrored;
    layers.selfieUpsideDown = state.selfieUpsideDown;
    layers.selfieCrop = state.selfieCrop;

    const double s = canvas.scale;
    const PaneLayout& L = state.layout;
    QRectF pictureRect;
    layers.base = blank(canvas);
    if (state.photo && !state.photo->isNull()) {
        // A rectangle set by the layout wins; only without one is the photo fitted into its pane.
        pictureRect = L.photoRect ? *L.photoRect : fitted(QSizeF(state.photo->size()), L.photoPane);
        layers.photoFull = pictureRect;
        QPainter p(&layers.base);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(s, s);
        p.drawImage(pictureRect, *state.photo);
    }
    if (!L.pageRect.isEmpty() && L.notesHiddenProgress < 1) {
        QImage plate = blank(canvas);
        QPainter p(&plate);
        p.scale(s, s);
        p.fillRect(L.pageRect, noteColour(state.notesBackground));
        layers.notesBackgroundPlate = plate;
    }

    // Ink: note strokes in page points, photo strokes in the picture's pixels.
    layers.noteInk = blank(canvas);
    if (!L.pageRect.isEmpty() && !state.noteStrokes.empty()) {
        QPainter p(&layers.noteInk);
        p.scale(s, s);
        // Strokes that run past the page edge are cut off there.
        p.setClipRect(L.pageRect);
        // One factor serves both axes: a page 384 points wide gives k = 0.5, so a stroke point at
        // x = 100 lands 50 points from the page's left edge.
        const double k = L.pageRect.width() / notePageWidth;
        QTransform map;
        map.translate(L.pageRect.x(), L.pageRect.y());
        // QTransform applies the later call first, so points are scaled and then moved. Swapping
        // the two calls would scale the page's offset as well.
        map.scale(k, k);
        drawStrokes(p, state.noteStrokes, map);
    }
    if (state.photo && !state.photo->isNull() && !state.photoStrokes.empty() && !pictureRect.isEmpty()) {
        QImage ink = blank(canvas);
        QPainter p(&ink);
        p.scale(s, s);
        p.setClipRect(pictureRect);
        const double k = pictureRect.width() / double(state.photo->width());
        QTransform map;
        map.translate(pictureRect.x(), pictureRect.y());
        map.scale(k, k);
        drawStrokes(p, state.photoStrokes, map);
        // Painting ends before the lambda copies the image, so the copy isn't taken from an image
        // with an active painter.
        p.end();
        layers.photoInk = [ink] { return std::optional<QImage>(ink); };
    }
    return layers;
}

QColor InterimLayers::stageColour(const RenderLayers& layers)
{
    if (layers.stageBackground) {
        const QColor q(QString::fromStdString(*layers.stageBackground));
        if (q.isValid())
            return q;
    }
    return QColor(28, 28, 32);
}

void InterimLayers::drawFlat(const RenderLayers& layers, QImage& image)
{
    QPainter p(&image);
    // Source mode replaces whatever the image held, so it needs no clearing first. The layers then
    // need SourceOver to blend.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(image.rect(), stageColour(layers));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QRectF frame(image.rect());
    if (layers.notesBackgroundPlate)
        p.drawImage(frame, *layers.notesBackgroundPlate);
    if (!layers.base.isNull())
        p.drawImage(frame, layers.base);
    if (!layers.noteInk.isNull())
        p.drawImage(frame, layers.noteInk);
    if (layers.photoInk)
        if (auto ink = layers.photoInk())
            p.drawImage(frame, *ink);
}

} // namespace glyphory
