#pragma once
// A note page drawn for the scratchpad and the default thumbnail frames: the paper (ruled when
// the page has no background, else its background) and the note ink of a frame state.
//
// NotesPageDrawer holds the two steps as functions, so a caller can hand in the flat renderer's
// notes pane instead. The plain drawer here paints the paper itself and draws the note ink
// through the ink module, as the lesson's video does.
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
