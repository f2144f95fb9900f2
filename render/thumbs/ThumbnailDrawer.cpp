/*
 * Paints one frame state into a new image with QPainter, from back to front: stage colour, notes
 * pane, ink, canvas background, photo and the round selfie. frame() and still() only choose the
 * pixel size and scale; draw() does the painting for both. It works in points, so size and scale
 * must belong together.
 */
#include "render/thumbs/ThumbnailDrawer.h"

#include "render/backgrounds/NotesBackgroundImages.h"
#include "render/scene/LessonScene.h"
#include "render/thumbs/NotesPageDrawing.h"

#include <QPainter>
#include <QPainterPath>

namespace glyphory {

std::optional<QImage> BaseThumbnailDrawer::frame(const LessonScene& scene, const FrameState& state)
{
    const RenderCanvas& c = scene.canvas();
    return draw(state, QSize(int(c.pixelWidth()), int(c.pixelHeight())), c.scale);
}

std::optional<QImage> BaseThumbnailDrawer::still(const LessonScene& scene, const FrameState& state)
{
    const RenderCanvas& c = scene.canvas();
    if (state.tall)
        return draw(state, QSize(int(c.pixelWidth()), int(c.pixelHeight())), c.scale);
    return draw(state, QSize(int(c.width), int(c.height)), 1);
}

std::optional<QImage> BaseThumbnailDrawer::draw(const FrameState& state, QSize pixels, double scale)
{
    if (pixels.isEmpty())
        return std::nullopt;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    QColor stage(0x2A, 0x2B, 0x2F);
    // A colour that cannot be read leaves the default stage colour in place.
    if (state.stageBackground)
        if (const auto colour = NotesBackgroundImages::color(NotesColor { *state.stageBackground }))
            stage = *colour;
    image.fill(stage);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // From here on coordinates are points: at scale 2, 100 points cover 200 pixels.
    p.scale(scale, scale);
    if (state.tall) {
        // The layout of a tall frame is laid out in its content card.
        p.setClipRect(state.tall->content);
        // The clip is given in frame coordinates, so it has to be set before the origin moves to
        // the card's corner. With the card at (40, 60), a later (0, 0) lands there.
        p.translate(state.tall->content.topLeft());
    }
    drawPlainNotesPane(state, p, true);
    drawPlainNoteInk(state, p, scale);
    if (state.canvas && state.canvasBackground && state.layout.photoRect)
        NotesBackgroundImages::draw(*state.canvasBackground, *state.layout.photoRect, p, state.bundleURL);
    if (state.photo && !state.photo->isNull()) {
        // The photo is stretched to fill this rectangle, so its proportions are the layout's
        // business.
        const QRectF target = state.layout.photoRect.value_or(state.layout.photoPane);
        if (target.width() > 0 && target.height() > 0)
            p.drawImage(target, *state.photo);
    }
    if (state.selfie && !state.selfie->isNull()) {
        const QSizeF area = state.tall ? state.tall->content.size() : QSizeF(image.width() / scale, image.height() / scale);
        // For an area 720 high the side is 158.4, with the left edge at 21.6 and the top at 540,
        // which leaves the same 21.6 below the bubble.
        const double side = area.height() * 0.22;
        const QRectF bubble(area.height() * 0.03, area.height() * 0.97 - side, side, side);
        QPainterPath clip;
        clip.addEllipse(bubble);
        p.save();
        // Intersecting keeps a tall frame's card clip in force inside the bubble.
        p.setClipPath(clip, Qt::IntersectClip);
        // The selfie covers the bubble and its excess is clipped: 640×480 becomes 211.2×158.4,
        // losing 26.4 on each side.
        const QSizeF s = QSizeF(state.selfie->size()).scaled(bubble.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(bubble.center() - QPointF(s.width() / 2, s.height() / 2), s), *state.selfie);
        p.restore();
    }
    p.end();
    return image;
}

ThumbnailDrawerFactory BaseThumbnailDrawer::factory()
{
    return [] { return std::make_unique<BaseThumbnailDrawer>(); };
}

} // namespace glyphory
