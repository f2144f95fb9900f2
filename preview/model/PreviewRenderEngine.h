#pragma once
// Renders single preview frames of one loaded scene, one block after another on threads of Qt's
// global pool (where QImage converts and scales in place instead of fanning out). At most one
// frame renders at a time and at most one request waits: a newer request replaces the waiting
// one (latest wins, counted in droppedFrames). Results come back on the main thread, where a
// result whose request is older than the last invalidate, reset or scene installation is dropped
// (and counted) instead of delivered.
//
// Threads: every member is called on the main thread, which owns the engine through a
// shared_ptr; the worker holds only a weak reference, so the engine always ends on the main
// thread. Completions run on the main thread. The caller of setScene keeps the engine alive
// until the returned task has finished.

#include "preview/model/PoolSerialQueue.h"
#include "preview/model/PreviewFrameRenderer.h"

#include <QCoroTask>
#include <QFuture>

#include <functional>
#include <memory>
#include <optional>

namespace glyphory::preview {

class PreviewRenderEngine final : public std::enable_shared_from_this<PreviewRenderEngine> {
public:
    using Completion = std::function<void(std::optional<PreviewFrame>)>;
    using Log = PreviewFrameRenderer::Log;

    // `log` receives the worker's timing and failure lines, on the worker.
    static std::shared_ptr<PreviewRenderEngine> make(Log log = {});
    // Makes, on a pooled thread, what the first stage frame of every engine shares (the stage's
    // vignette and grain at the wide lesson canvas's size, and memory in use for the pad mirror's
    // images), so that the first lesson a person opens does not wait for it. The application
    // calls it as it starts; an engine whose first frame comes sooner waits for the overlays'
    // making rather than doing it again.
    static QFuture<void> prepareShared();
    ~PreviewRenderEngine();
    PreviewRenderEngine(const PreviewRenderEngine&) = delete;
    PreviewRenderEngine& operator=(const PreviewRenderEngine&) = delete;

    // Installs `scene` for the frames requested from now on; true when its selfie video opened
    // and this is still the latest installation. Requests are accepted meanwhile once ready.
    QCoro::Task<bool> setScene(std::shared_ptr<const LessonScene> scene);
    // Asks for the frame at `t` seconds from the lesson start. Until a scene is installed the
    // request is declined. A request that is declined, replaced while waiting, discarded or
    // dropped as stale never calls `completion`; it calls `abandoned` instead (when given).
    void submit(double t, SelfiePlacement placement, PreviewQuality quality, Completion completion,
        std::function<void()> abandoned = {});
    // Frames still rendering are dropped on arrival and the waiting request is discarded.
    void invalidate();
    // Drops the waiting request, the overrides and the installed scene; not ready afterwards.
    void reset();

    int takeDroppedFrames();
    int droppedFrames() const { return m_droppedFrames; }
    bool isReady() const { return m_isReady; }
    bool isRendering() const { return m_inFlight; }

    // The selfie look forced by the look editor; copied into every request.
    SelfieOverrides overrides;

private:
    struct Request {
        PreviewFrameRequest frame;
        std::uint64_t sceneGeneration = 0;
        Completion completion;
        std::function<void()> abandoned;
    };

    explicit PreviewRenderEngine(Log log);
    void pump();
    void abandonPending();
    void deliver(const Request& request, std::optional<PreviewFrame> result);

    std::shared_ptr<PreviewFrameRenderer> m_renderer; // used on the worker only
    std::optional<Request> m_pending;
    bool m_inFlight = false;
    std::uint64_t m_sceneGeneration = 0;
    std::uint64_t m_installationGeneration = 0;
    bool m_isReady = false;
    int m_droppedFrames = 0;
    // Last: destroying the queue finishes its blocks before the fields above go.
    PoolSerialQueue m_queue;
};

} // namespace glyphory::preview
