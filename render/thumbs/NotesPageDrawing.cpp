#include "render/thumbs/NotesPageDrawing.h"

#include "render/backgrounds/NotesBackgroundImages.h"
#include "render/ink/InkCompositor.h"
#include "render/ink/StrokeDrawing.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <optional>

namespace glyphory {

namespace {

constexpr double paneCorner = 18;

bool finite(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height())
        && r.width() > 0 && r.height() > 0;
}

} // namespace

void drawPlainNotesPane(const FrameState& state, QPainter& p, bool rounded)
{
    const QRectF pane = state.layout.notePane;
    const double opacity = 1 - std::clamp(state.layout.notesHiddenProgress, 0.0, 1.0);
    if (!finite(pane) || opacity <= 0)
        return;
    p.save();
    p.setOpacity(p.opacity() * opacity);
    if (rounded) {
        QPainterPath clip;
        clip.addRoundedRect(pane, paneCorner, paneCorner);
        p.setClipPath(clip, Qt::IntersectClip);
    } else {
        p.setClipRect(pane, Qt::IntersectClip);
    }
    if (state.notesBackground) {
        NotesBackgroundImages::draw(*state.notesBackground, pane, p, state.bundleURL);
    } else {
        // Ruled paper: a line every height / 24.
        p.fillRect(pane, QColor(0xFB, 0xFA, 0xF6));
        p.setPen(QPen(QColor(0x9E, 0xB7, 0xD3, 110), std::max(1.0, pane.height() / 900)));
        const double step = pane.height() / 24;
        for (double y = pane.top() + step; y < pane.bottom(); y += step)
            p.drawLine(QPointF(pane.left(), y), QPointF(pane.right(), y));
    }
    p.restore();
}

void drawPlainNoteInk(const FrameState& state, QPainter& p, double pixelScale)
{
    const QRectF page = state.layout.pageRect;
    const double opacity = 1 - std::clamp(state.layout.notesHiddenProgress, 0.0, 1.0);
    if (!finite(page) || opacity <= 0 || state.noteStrokes.empty())
        return;
    const double scale = std::isfinite(pixelScale) && pixelScale > 0 ? pixelScale : 1.0;
    std::optional<QRectF> clip;
    if (finite(state.layout.notePane))
        clip = state.layout.notePane;
    p.save();
    p.setOpacity(p.opacity() * opacity);
    // One compositor per page: the scratchpad and a thumbnail draw a page once, so its caches
    // would only be filled to be thrown away.
    InkCompositor compositor;
    StrokeDrawing::drawStrokes(
        state.noteStrokes, compositor, p, InkPass { false, false, clip, state.t, page, scale, 1 });
    p.restore();
}

NotesPageDrawer NotesPageDrawer::plain()
{
    return { drawPlainNotesPane, drawPlainNoteInk };
}

} // namespace glyphory
