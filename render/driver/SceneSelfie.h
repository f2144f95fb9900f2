#pragma once
// The selfie a render shows: the lesson's camera movie read through SelfieSource, behind the
// frame pipeline's SelfieFrames. This is RenderParts' default selfie.

#include "render/pipeline/SelfieFeed.h"

#include <memory>

namespace glyphory {

class LessonScene;

// The camera movie of `scene` (its path passes the bundle's safe path rule inside
// SelfieSource), or null when the lesson has none or it cannot be opened: the video then shows
// no selfie. Any thread.
std::shared_ptr<SelfieFrames> sceneSelfie(const LessonScene& scene);

} // namespace glyphory
