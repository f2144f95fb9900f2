#include "preview/model/PreviewFrameRenderer.h"

#include "render/flat/FlatRenderer.h"
#include "render/media/SelfieSource.h"
#include "render/stage/DepthCompositor.h"
#include "render/stage/pose/StagePose.h"
#include "render/stage/rig/RowPool.h"
#include "render/tall/TallComposer.h"

#include <chrono>
#include <cstdio>

namespace glyphory::preview {

struct PreviewFrameRenderer::Renderers {
    Renderers(bool fastPreview, std::shared_ptr<FlatRenderer> flat)
        : flat(std::move(flat))
        , compositor(fastPreview, RowPool::shared(), stagePose())
    { }
    std::shared_ptr<FlatRenderer> flat;
    DepthCompositor compositor;
};

RenderCanvas scrubCanvas(const RenderCanvas& canvas)
{
    RenderCanvas c = canvas;
    c.scale = std::min(canvas.scale, 1.0 / 3.0);
    return c;
}

TallGeometry previewTallGeometry(const TallGeometry& geometry, std::int64_t width, std::int64_t height,
    SelfiePlacement placement, SelfieSize size)
{
    // The look editor's restyled scene lays out with the same rule, so a placement or size
    // change shows here exactly as it will be saved.
    return TallComposer::relaid(geometry, width, height, placement, scale(size));
}

PreviewFrameRenderer::PreviewFrameRenderer(Log log)
    : m_log(std::move(log))
{ }

PreviewFrameRenderer::~PreviewFrameRenderer() = default;

void PreviewFrameRenderer::clear()
{
    m_scene.reset();
    m_scrubCanvas.reset();
    m_selfie.reset();
    m_full.reset();
    m_scrub.reset();
}

void PreviewFrameRenderer::install(std::shared_ptr<const LessonScene> scene)
{
    // A restyled copy on the same canvas shares everything the scene loaded, and the renderers'
    // memos compare their inputs by value: keeping them spares a look change a cold render.
    const bool restyled
        = scene && m_scene && &scene->data() == &m_scene->data() && scene->canvas() == m_scene->canvas();
    auto full = std::move(m_full);
    auto scrub = std::move(m_scrub);
    clear();
    if (restyled) {
        m_full = std::move(full);
        m_scrub = std::move(scrub);
    }
    m_scene = std::move(scene);
    if (!m_scene)
        return;
    m_scrubCanvas = scrubCanvas(m_scene->canvas());
    if (const auto& path = m_scene->videoPath())
        m_selfie = media::SelfieSource::open(
            m_scene->bundleURL(), *path, m_scene->data().cameraRotation, m_scene->startT());
}

PreviewFrameRenderer::Renderers& PreviewFrameRenderer::renderers(PreviewQuality quality)
{
    auto& slot = quality == PreviewQuality::full ? m_full : m_scrub;
    if (!slot) {
        // Under the scrub cap already (every preview scene is), both qualities draw the same
        // canvas from the same layers: one flat renderer gives both the same images, so what
        // the stage made of them for one quality serves the other (see render()).
        const auto& other = quality == PreviewQuality::full ? m_scrub : m_full;
        auto flat = other && sameCanvas() ? other->flat : std::make_shared<FlatRenderer>(false);
        slot = std::make_unique<Renderers>(quality == PreviewQuality::full, std::move(flat));
    }
    return *slot;
}

bool PreviewFrameRenderer::sameCanvas() const
{
    return m_scene && m_scrubCanvas && *m_scrubCanvas == m_scene->canvas();
}

std::optional<PreviewFrame> PreviewFrameRenderer::render(const PreviewFrameRequest& request)
{
    if (!m_scene || !m_scrubCanvas)
        return std::nullopt;
    const auto start = std::chrono::steady_clock::now();

    FrameState state = m_scene->frame(m_scene->startT() + request.t);
    state.selfie = m_selfie ? m_selfie->frame(request.t) : std::nullopt;
    state.selfiePlacement = request.placement;
    const SelfieOverrides& o = request.overrides;
    if (o.mirrored)
        state.selfieMirrored = *o.mirrored;
    if (o.upsideDown)
        state.selfieUpsideDown = *o.upsideDown;
    if (o.crop)
        state.selfieCrop = o.crop;
    if (o.shape)
        state.selfieShape = o.shape;
    if (o.size)
        state.selfieSize = *o.size;

    const RenderCanvas& sceneCanvas = m_scene->canvas();
    if (state.tall)
        state.tall = previewTallGeometry(
            *state.tall, sceneCanvas.width, sceneCanvas.height, request.placement, state.selfieSize);

    const RenderCanvas canvas = request.quality == PreviewQuality::full ? sceneCanvas : *m_scrubCanvas;
    Renderers& r = renderers(request.quality);
    const auto& other = request.quality == PreviewQuality::full ? m_scrub : m_full;
    if (request.quality != m_lastQuality && other && other->flat == r.flat) {
        // The pose's memos (crops, the pad's mirror) are keyed by the images and numbers they
        // were made from, and none depends on the compositor's fast-preview flag: the other
        // quality's, one frame newer than ours, are as good as ours and spare the first frame of
        // this quality the pad's mirror (a blur of several megapixels of fresh memory).
        r.compositor.effects().poseMemos = other->compositor.effects().poseMemos;
    }
    m_lastQuality = request.quality;
    std::optional<QImage> image;
    if (auto layers = r.flat->layers(state, canvas)) {
        if (state.tall)
            image = TallComposer::image(*layers, *state.tall, canvas.width, canvas.height, canvas.scale);
        else
            image = r.compositor.render(*layers, canvas, 1.0);
    }

    const double ms
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!image && m_log)
        m_log("Preview render error reason=compositor returned no image");
    const bool full = request.quality == PreviewQuality::full;
    if (m_log && (full || ++m_scrubRenderCount % 10 == 0)) {
        char line[96];
        std::snprintf(line, sizeof line, "Preview render %s ms=%.1f", full ? "FULL" : "scrub", ms);
        m_log(line);
    }
    if (!image)
        return std::nullopt;
    return PreviewFrame { std::move(*image), std::move(state) };
}

} // namespace glyphory::preview
