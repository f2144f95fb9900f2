/*
 * Opens a lesson's camera movie and wraps it in an adapter that owns the source and serves its
 * frames. A lesson without a movie and a movie that does not open both give null, not an error.
 */
#include "render/driver/SceneSelfie.h"

#include "render/media/SelfieSource.h"
#include "render/scene/LessonScene.h"

namespace glyphory {

namespace {

class SelfieSourceFrames final : public SelfieFrames {
public:
    explicit SelfieSourceFrames(std::unique_ptr<media::SelfieSource> source)
        : m_source(std::move(source))
    { }
    std::optional<QImage> frame(double seconds) override { return m_source->frame(seconds); }

private:
    std::unique_ptr<media::SelfieSource> m_source;
};

} // namespace

std::shared_ptr<SelfieFrames> sceneSelfie(const LessonScene& scene)
{
    const auto& path = scene.videoPath();
    if (!path || path->empty())
        return nullptr;
    const LessonSceneData& data = scene.data();
    // Rotation and start time are given once, here, so the adapter can pass its seconds on
    // unchanged.
    auto source = media::SelfieSource::open(data.bundleURL, *path, data.cameraRotation, data.startT);
    if (!source)
        return nullptr;
    return std::make_shared<SelfieSourceFrames>(std::move(source));
}

} // namespace glyphory
