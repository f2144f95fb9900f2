#pragma once
// A note page drawn for the scratchpad and the default thumbnail frames: the paper (ruled when
// the page has no background, else its background) and the note ink of a frame state.
//
// This is a seam: the flat renderer's notes pane and the ink module's stroke drawing take its
// place when they are wired in (NotesPageDrawer holds the two steps as functions). The plain
// drawer here draws each note stroke as one round-capped polyline of the points drawn by the
// frame's time, in the stroke's colour (its own hex colour, else its role's) and opacity, with
// the pen width as a share of the page width; pen-drawing data and pen kinds are not modelled.
//
// Stateless; any thread, one painter per thread.

#include "render/scene/FrameState.h"

#include <QPainter>

#include <functional>

namespace glyphory {

struct NotesPageDrawer {
    // Draws the notes pane of the state at its layout's `notePane` (rounded corners when asked),
    // faded by `notesHiddenProgress`.
    std::function<void(const FrameState& state, QPainter& painter, bool rounded)> pane;
    // Draws the state's note ink over its page rectangle, faded by 1 − `notesHiddenProgress`,
    // clipped to the pane. `pixelScale` is device pixels per point of the painter.
    std::function<void(const FrameState& state, QPainter& painter, double pixelScale)> ink;

    // The plain drawer described above.
    static NotesPageDrawer plain();
};

// The plain steps on their own.
void drawPlainNotesPane(const FrameState& state, QPainter& painter, bool rounded);
void drawPlainNoteInk(const FrameState& state, QPainter& painter, double pixelScale);

} // namespace glyphory
