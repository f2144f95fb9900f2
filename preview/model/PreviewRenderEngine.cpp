#include "preview/model/PreviewRenderEngine.h"

#include "render/scene/RenderCanvas.h"
#include "render/stage/geometry/PlateImages.h"
#include "render/stage/rig/ImageRecycler.h"
#include "render/stage/rig/OverlayImages.h"
#include "render/stage/rig/RowPool.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>

namespace glyphory::preview {

std::shared_ptr<PreviewRenderEngine> PreviewRenderEngine::make(Log log)
{
    return std::shared_ptr<PreviewRenderEngine>(new PreviewRenderEngine(std::move(log)));
}

QFuture<void> PreviewRenderEngine::prepareShared()
{
    return QtConcurrent::run([] {
        overlayImages(
            double(RenderCanvas::lessonLongSide), double(RenderCanvas::lessonShortSide), RowPool::shared());
        // The pad mirror of a lesson's first frame takes four images at once, as wide as the
        // flattened plate and about as tall (a page); fresh memory for them, faulted in page by
        // page, was most of that frame. Blocks of 1,024 rows serve any from 512 to 1,024.
        ImageRecycler::stage().reserve(stage::kFlatPlateWidth, 1024, 4);
    });
}

PreviewRenderEngine::PreviewRenderEngine(Log log)
    : m_renderer(std::make_shared<PreviewFrameRenderer>(std::move(log)))
{ }

PreviewRenderEngine::~PreviewRenderEngine() = default;

QCoro::Task<bool> PreviewRenderEngine::setScene(std::shared_ptr<const LessonScene> scene)
{
    ++m_sceneGeneration;
    abandonPending();
    const std::uint64_t installation = ++m_installationGeneration;

    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> installed = promise->future();
    promise->start();
    m_queue.async([renderer = m_renderer, scene = std::move(scene), promise] {
        // A throw on the worker thread would end the process; an installation that failed
        // leaves the engine not ready, and the caller's wait still ends.
        bool selfie = false;
        try {
            renderer->install(scene);
            selfie = renderer->hasSelfie();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Preview scene could not be installed: %s\n", error.what());
        }
        promise->addResult(selfie);
        promise->finish();
    });
    const bool selfie = co_await installed;
    if (installation != m_installationGeneration)
        co_return false;
    m_isReady = true;
    co_return selfie;
}

void PreviewRenderEngine::submit(double t, SelfiePlacement placement, PreviewQuality quality,
    Completion completion, std::function<void()> abandoned)
{
    if (!m_isReady) {
        if (abandoned)
            abandoned();
        return;
    }
    if (m_pending)
        ++m_droppedFrames;
    abandonPending();
    m_pending = Request { PreviewFrameRequest { t, placement, overrides, quality }, m_sceneGeneration,
        std::move(completion), std::move(abandoned) };
    pump();
}

void PreviewRenderEngine::abandonPending()
{
    if (!m_pending)
        return;
    auto abandoned = std::move(m_pending->abandoned);
    m_pending.reset();
    if (abandoned)
        abandoned();
}

void PreviewRenderEngine::invalidate()
{
    ++m_sceneGeneration;
    abandonPending();
}

void PreviewRenderEngine::reset()
{
    ++m_sceneGeneration;
    abandonPending();
    overrides = {};
    ++m_installationGeneration;
    m_isReady = false;
    m_queue.async([renderer = m_renderer] { renderer->clear(); });
}

int PreviewRenderEngine::takeDroppedFrames()
{
    return std::exchange(m_droppedFrames, 0);
}

void PreviewRenderEngine::pump()
{
    if (m_inFlight || !m_isReady || !m_pending)
        return;
    Request request = std::move(*m_pending);
    m_pending.reset();
    m_inFlight = true;
    m_queue.async([renderer = m_renderer, weak = weak_from_this(), request = std::move(request)]() mutable {
        // A frame that fails is delivered as no frame, so the engine is free for the next one.
        std::optional<PreviewFrame> result;
        try {
            result = renderer->render(request.frame);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Preview frame failed: %s\n", error.what());
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, request = std::move(request), result = std::move(result)]() mutable {
                if (const auto engine = weak.lock())
                    engine->deliver(request, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void PreviewRenderEngine::deliver(const Request& request, std::optional<PreviewFrame> result)
{
    m_inFlight = false;
    // Keep the engine alive through the completion: it may drop the model's reference.
    const auto self = shared_from_this();
    if (request.sceneGeneration == m_sceneGeneration) {
        if (request.completion)
            request.completion(std::move(result));
    } else {
        ++m_droppedFrames;
        if (request.abandoned)
            request.abandoned();
    }
    pump();
}

} // namespace glyphory::preview
