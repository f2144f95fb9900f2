#include "render/thumbs/NotesPageDrawing.h"

#include "render/backgrounds/NotesBackgroundImages.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {

// A pen wider than this share of the page is drawn at this width.
constexpr double maxWidthFraction = 0.25;
constexpr double paneCorner = 18;

QColor strokeColour(const Stroke& stroke)
{
    RGB rgb = colourRGB(stroke.colourRole);
    if (const auto& hex = stroke.style.colorHex; hex && hex->size() == 7 && hex->front() == '#'
        && std::all_of(hex->begin() + 1, hex->end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        rgb = rgbFromHex(*hex);
    const double opacity = std::isfinite(stroke.style.opacity) ? std::clamp(stroke.style.opacity, 0.0, 1.0) : 0.0;
    return QColor::fromRgbF(float(rgb.red), float(rgb.green), float(rgb.blue), float(opacity));
}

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

void drawPlainNoteInk(const FrameState& state, QPainter& p, double /*pixelScale*/)
{
    const QRectF page = state.layout.pageRect;
    const double opacity = 1 - std::clamp(state.layout.notesHiddenProgress, 0.0, 1.0);
    if (!finite(page) || opacity <= 0 || state.noteStrokes.empty())
        return;
    p.save();
    p.setOpacity(p.opacity() * opacity);
    if (finite(state.layout.notePane))
        p.setClipRect(state.layout.notePane, Qt::IntersectClip);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const VisibleStroke& v : state.noteStrokes) {
        const Stroke& s = v.stroke;
        const double width = std::isfinite(s.style.width) && s.style.width > 0
            ? std::min(s.style.width, maxWidthFraction) * page.width()
            : 0;
        if (width <= 0)
            continue;
        QPainterPath path;
        bool first = true;
        for (const StrokePoint& pt : s.points) {
            if (pt.t > state.t)
                break;
            if (!std::isfinite(pt.x) || !std::isfinite(pt.y))
                continue;
            const QPointF at(page.x() + std::clamp(pt.x, -4.0, 5.0) * page.width(),
                page.y() + std::clamp(pt.y, -4.0, 5.0) * page.height());
            if (first)
                path.moveTo(at);
            else
                path.lineTo(at);
            first = false;
        }
        if (first)
            continue;
        if (path.elementCount() == 1)
            path.lineTo(path.currentPosition() + QPointF(0.01, 0)); // a dot
        p.strokePath(path, QPen(strokeColour(s), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    p.restore();
}

NotesPageDrawer NotesPageDrawer::plain()
{
    return { drawPlainNotesPane, drawPlainNoteInk };
}

} // namespace glyphory
