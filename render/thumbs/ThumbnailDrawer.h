#pragma once
// What the thumbnail cache needs to turn frame states of a loaded lesson into pictures. This is
// the seam to the compositors: the real drawer (FlatThumbnailDrawer) makes the flat renderer's
// layers and hands them to the stage compositor or, for a tall frame, the tall composer.
//
// A drawer is made per lesson render (so renderer caches live across its frames), used on the
// cache's worker thread only, and dropped after the render.

#include "render/scene/FrameState.h"

#include <QImage>

#include <functional>
#include <memory>
#include <optional>

namespace glyphory {

class LessonScene;

class ThumbnailDrawer {
public:
    virtual ~ThumbnailDrawer() = default;
    // One animated-thumbnail frame, composed as the lesson's video would show it, at the scene
    // canvas's pixel size; none when it cannot be composed.
    virtual std::optional<QImage> frame(const LessonScene& scene, const FrameState& state) = 0;
    // One flat still (drawn without the stage): the canvas's point size for a wide frame, its
    // pixel size for a tall one; none when it cannot be drawn.
    virtual std::optional<QImage> still(const LessonScene& scene, const FrameState& state) = 0;
};

using ThumbnailDrawerFactory = std::function<std::unique_ptr<ThumbnailDrawer>()>;

} // namespace glyphory
