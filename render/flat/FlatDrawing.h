#pragma once
// The flat drawings of one frame's elements into a painter whose space is the frame in points,
// y downward: the notes pane (paper or background), the note ink, the photo-pane ink, the base
// picture and the base raster's content, and the whole flat ink frame. Every drawing saves and
// restores the painter around what it changes.
//
// The pixel scale ink is drawn at travels in `InkTarget`, never through shared state, so any
// number of threads may draw at once (each with its own painter).

#include "render/ink/InkCompositor.h"
#include "render/scene/FrameState.h"

#include <QImage>
#include <QPainter>

namespace glyphory::flat {

struct InkTarget {
    InkCompositor& compositor;
    bool canonical = false; // pen ink from the compositor's canonical image
    double pixelScale = 1; // device pixels per point of the painter
};

// Fills `rect` with a notes background: a colour, a preset paper, a pattern colour or a lesson
// image (resolved inside the bundle; an unsafe or unreadable path draws the plain paper).
void drawNotesBackground(QPainter& painter, const NotesBackground& background, const QRectF& rect,
    const std::optional<std::filesystem::path>& bundle);

// The note page in `layout.pageRect` under the note viewport, fading with the hide progress.
void drawNotesPane(const FrameState& frame, QPainter& painter, bool rounded, double pixelScale);
// The note strokes on the note page.
void drawNotes(const FrameState& frame, QPainter& painter, const InkTarget& ink);
// The photo strokes over the photo pane (a canvas page's ink as a note page).
void drawBase(const FrameState& frame, QPainter& painter, const InkTarget& ink);
// The picture of the photo pane: black, then the photo or video frame under the viewport, or the
// canvas page.
void drawBasePicture(const FrameState& frame, QPainter& painter, double pixelScale);
// The base picture and a dark plate where the notes pane stands, fading as it hides.
void drawBaseRaster(const FrameState& frame, QPainter& painter, double pixelScale);
// Premultiplied near-black ink turned white of the same coverage (for transparent notes).
void lightenDarkInk(QImage& image);
// The flat ink frame over whatever the painter holds: photo-pane ink (not during a swipe) and
// note ink; only the note ink for a notes-only frame. Nothing for a size not above 0.
void drawFlatFrame(const FrameState& frame, QPainter& painter, int width, int height, const InkTarget& ink);

// The frame copy a canvas page is drawn from: its page as the note page, its ink as note ink.
FrameState canvasAsNotePage(const FrameState& frame);

} // namespace glyphory::flat
