#pragma once
// A note page drawn for the scratchpad: the notes pane (its paper, ruling or background) and the
// note ink of a frame state, by the flat renderer, so the page looks exactly as the notes page of
// the lesson's video.
//
// NotesPageDrawer holds the two steps as functions, so a caller can hand in other steps.
// Each drawer returned by flat() owns one flat renderer; any thread, one painter per thread.

#include "render/scene/FrameState.h"

#include <QPainter>

#include <functional>

namespace glyphory {

struct NotesPageDrawer {
    // Draws the notes pane of the state at its layout's page rectangle (rounded corners when
    // asked), faded by `notesHiddenProgress`. `pixelScale` is device pixels per point of the painter.
    std::function<void(const FrameState& state, QPainter& painter, bool rounded, double pixelScale)> pane;
    // Draws the state's note ink over its page rectangle, faded by 1 − `notesHiddenProgress`.
    // `pixelScale` is device pixels per point of the painter.
    std::function<void(const FrameState& state, QPainter& painter, double pixelScale)> ink;

    // The flat renderer's notes pane and note ink.
    static NotesPageDrawer flat();
};

} // namespace glyphory
