#pragma once
// The drawing half of the preview render engine: the installed scene, its selfie reader and the
// renderers of the two qualities, and the render of one frame at a time. Full quality renders at
// the scene's canvas with a fast-preview stage compositor; scrub quality at the scene canvas
// with its pixel scale capped at 1/3, with a compositor of its own. When the cap leaves the canvas
// as it is, the two qualities share one flat renderer and hand each other the pose's memos.
//
// Threads: one thread at a time (the engine's worker); nothing here locks. The scene is shared
// read-only with the main thread.

#include "core/lesson/LookSettings.h"
#include "render/scene/FrameState.h"
#include "render/scene/LessonScene.h"
#include "render/scene/RenderCanvas.h"

#include <QImage>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace glyphory {
class DepthCompositor;
class FlatRenderer;
namespace media {
class SelfieSource;
}
} // namespace glyphory

namespace glyphory::preview {

enum class PreviewQuality { scrub, full };

// Selfie look forced by the look editor over the scene's own.
struct SelfieOverrides {
    std::optional<bool> mirrored;
    std::optional<bool> upsideDown;
    std::optional<SelfieCrop> crop;
    std::optional<SelfieShape> shape;
    std::optional<SelfieSize> size;
    bool operator==(const SelfieOverrides&) const = default;
};

struct PreviewFrameRequest {
    double t = 0; // seconds from the lesson's start
    SelfiePlacement placement = SelfiePlacement::edgeBottomLeft;
    SelfieOverrides overrides;
    PreviewQuality quality = PreviewQuality::full;
};

struct PreviewFrame {
    QImage image;
    FrameState frame;
};

// The scene canvas with its pixel scale capped at 1/3.
RenderCanvas scrubCanvas(const RenderCanvas& canvas);

// A tall frame's geometry laid out again on a W × H canvas for the request's placement and the
// frame's selfie size, keeping its layout, style and whether it has a camera.
TallGeometry previewTallGeometry(const TallGeometry& geometry, std::int64_t width, std::int64_t height,
    SelfiePlacement placement, SelfieSize size);

class PreviewFrameRenderer final {
public:
    // Receives the render timing and failure lines.
    using Log = std::function<void(const std::string& line)>;

    explicit PreviewFrameRenderer(Log log = {});
    ~PreviewFrameRenderer();
    PreviewFrameRenderer(const PreviewFrameRenderer&) = delete;
    PreviewFrameRenderer& operator=(const PreviewFrameRenderer&) = delete;

    // Drops what was installed and takes `scene`, opening its selfie video when it names one.
    void install(std::shared_ptr<const LessonScene> scene);
    void clear();
    bool hasSelfie() const { return m_selfie != nullptr; }
    bool hasScene() const { return m_scene != nullptr; }

    // The frame of `request`; none without a scene or when composing failed (logged).
    std::optional<PreviewFrame> render(const PreviewFrameRequest& request);

private:
    struct Renderers;
    Renderers& renderers(PreviewQuality quality);
    // The scrub canvas is the scene's (its pixel scale is a third or less).
    bool sameCanvas() const;

    Log m_log;
    std::shared_ptr<const LessonScene> m_scene;
    std::optional<RenderCanvas> m_scrubCanvas;
    std::unique_ptr<media::SelfieSource> m_selfie;
    std::unique_ptr<Renderers> m_full;
    std::unique_ptr<Renderers> m_scrub;
    std::int64_t m_scrubRenderCount = 0;
    PreviewQuality m_lastQuality = PreviewQuality::full; // of the last frame rendered
};

} // namespace glyphory::preview
