#pragma once
// The thumbnail drawer of the real renderers: the flat renderer's layers of the lesson at the
// card's time, composed by the stage compositor (wide frames) or the tall composer (tall ones),
// as the lesson's video shows them; the flat still draws the same layers without the stage.
//
// One per lesson render (ThumbnailDrawer's contract): its renderer and compositor keep their
// caches across the render's frames. Used on one thread at a time.

#include "render/scene/RenderCanvas.h"
#include "render/thumbs/ThumbnailDrawer.h"

#include <memory>

namespace glyphory {

class DepthCompositor;
class FlatRenderer;

class FlatThumbnailDrawer final : public ThumbnailDrawer {
public:
    FlatThumbnailDrawer();
    ~FlatThumbnailDrawer() override;

    std::optional<QImage> frame(const LessonScene& scene, const FrameState& state) override;
    std::optional<QImage> still(const LessonScene& scene, const FrameState& state) override;

    static ThumbnailDrawerFactory factory();

private:
    std::optional<QImage> tall(const FrameState& state, const RenderCanvas& canvas);

    std::unique_ptr<FlatRenderer> m_flat;
    std::unique_ptr<DepthCompositor> m_stage; // made on the first wide frame
};

} // namespace glyphory
