/*
 * Queues thumbnail requests for one worker thread and makes each lesson's frames, from the disk
 * cache or by drawing them. load() inserts a request into a sorted deque and hands back a future,
 * the worker takes the front one, and render() does the work outside the lock, so callers can
 * queue and cancel meanwhile. Whoever takes a request out of the deque (worker, cancel() or
 * destructor) answers it, so no request is answered twice. Reading the disk cache depends on a
 * fingerprint match, and failed steps fall back to simpler pictures.
 */
#include "render/thumbs/LessonThumbnailCache.h"

#include "render/media/SelfieSource.h"
#include "render/scene/LessonScene.h"
#include "render/thumbs/QuickThumbnail.h"
#include "render/thumbs/ThumbnailDiskCache.h"

#include <QPromise>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace glyphory {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string milliseconds(Clock::time_point start)
{
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Shortest text that reads back as the same double, whatever the locale: 0.45 gives "0.45", where
// std::to_string would give "0.450000". That text is at most 24 characters, so the buffer cannot
// overflow.
std::string fractionText(double f)
{
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, f);
    return std::string(buffer, r.ptr);
}

// The three frames, or the error text that stopped them.
std::optional<std::vector<QImage>> renderFrames(
    const LessonScene& scene, ThumbnailDrawer& drawer, media::SelfieSource* selfie, std::string& failure)
{
    std::vector<QImage> images;
    for (const double f : LessonThumbnailCache::frameFractions) {
        // The scene counts from its own start time, the selfie from the start of the lesson. With
        // startT 10 and duration 100, the fraction 0.45 asks the scene for 55 and the selfie for
        // 45.
        FrameState state = scene.frame(scene.startT() + scene.duration() * f);
        state.selfie = selfie ? selfie->frame(scene.duration() * f) : std::nullopt;
        auto image = drawer.frame(scene, state);
        // One bad frame discards the frames already drawn, so the result is a full set or nothing.
        if (!image || image->isNull()) {
            failure = "Cannot composite thumbnail at " + fractionText(f);
            return std::nullopt;
        }
        images.push_back(std::move(*image));
    }
    return images;
}

} // namespace

// The worker holds a plain pointer to this object, so it must stay in place until the thread is
// joined.
struct LessonThumbnailCache::Queue {
    struct Request {
        Uuid id;
        fs::path bundleURL;
        Uuid lessonID;
        Date createdAt;
        // Shared because a QPromise can only be moved.
        std::shared_ptr<QPromise<ThumbnailFrames>> promise;
    };

    // Set before the worker exists and read by it without the lock, so it must not change later.
    ThumbnailDrawerFactory drawers;
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<Request> pending; // guarded by lock; newest createdAt first
    bool stopping = false; // guarded by lock
    std::thread worker; // started on the first request, under lock

    // The result has to go in before finish(), which wakes those waiting on the future.
    static void answer(Request& r, ThumbnailFrames frames)
    {
        r.promise->addResult(std::move(frames));
        r.promise->finish();
    }
    static void answerCancelled(Request& r)
    {
        QuickThumbnail::log("Thumbnail " + r.lessonID.toString() + " queued request cancelled");
        answer(r, ThumbnailFrames { {}, "cancelled" });
    }

    // On Linux a thread id given to setpriority changes that thread alone. The lock is held just
    // while a request is taken.
    void run()
    {
        // Thumbnails wait behind everything the user is doing: a lower priority for this thread.
        setpriority(PRIO_PROCESS, id_t(gettid()), 10);
        while (true) {
            Request request;
            {
                std::unique_lock guard(lock);
                // The condition covers spurious wakeups and a notification sent before the wait
                // began.
                wake.wait(guard, [this] { return stopping || !pending.empty(); });
                // Tested before the deque, so no further render starts once the cache is closing.
                if (stopping)
                    return;
                request = std::move(pending.front());
                pending.pop_front();
            }
            // A caller that cancelled its future while queued is answered without a render.
            if (request.promise->isCanceled()) {
                answerCancelled(request);
                continue;
            }
            answer(request, LessonThumbnailCache::render(request.bundleURL, request.lessonID, drawers));
        }
    }
};

LessonThumbnailCache::LessonThumbnailCache(ThumbnailDrawerFactory drawers)
    : m_queue(std::make_unique<Queue>())
{
    m_queue->drawers = std::move(drawers);
}

// The order matters: stop and empty the deque under the lock, release it so the worker can wake,
// join, then answer what was left. Joining with the lock held would deadlock, as the worker needs
// it to leave its wait.
LessonThumbnailCache::~LessonThumbnailCache()
{
    std::deque<Queue::Request> left;
    {
        std::lock_guard guard(m_queue->lock);
        m_queue->stopping = true;
        left.swap(m_queue->pending);
    }
    m_queue->wake.notify_all();
    if (m_queue->worker.joinable())
        m_queue->worker.join();
    for (auto& r : left)
        Queue::answerCancelled(r);
}

LessonThumbnailCache& LessonThumbnailCache::shared()
{
    // Constructed safely even when threads race to the first call; its destruction at exit waits
    // for a running render.
    static LessonThumbnailCache cache;
    return cache;
}

LessonThumbnailCache::Ticket LessonThumbnailCache::load(
    const fs::path& bundleURL, const Uuid& lessonID, Date createdAt)
{
    Queue::Request r { Uuid::random(), bundleURL, lessonID, createdAt,
        std::make_shared<QPromise<ThumbnailFrames>>() };
    r.promise->start();
    // Made before the insertion, which moves the request away.
    Ticket ticket { r.id, r.promise->future() };
    {
        std::lock_guard guard(m_queue->lock);
        // A request arriving during shutdown is answered here, as the worker would not take it.
        if (m_queue->stopping) {
            Queue::answerCancelled(r);
            return ticket;
        }
        // Before the first older request: equal dates keep their arrival order.
        auto at = std::find_if(m_queue->pending.begin(), m_queue->pending.end(),
            [&](const Queue::Request& q) { return q.createdAt < createdAt; });
        // Keeps the deque sorted newest first. With dates 9, 7, 7, 3 waiting, a new 7 goes just
        // before the 3.
        m_queue->pending.insert(at, std::move(r));
        // Started under the lock, so two simultaneous first requests cannot start two threads.
        if (!m_queue->worker.joinable())
            m_queue->worker = std::thread([q = m_queue.get()] { q->run(); });
    }
    m_queue->wake.notify_one();
    return ticket;
}

void LessonThumbnailCache::cancel(const Uuid& requestID)
{
    std::optional<Queue::Request> found;
    {
        std::lock_guard guard(m_queue->lock);
        const auto it = std::find_if(m_queue->pending.begin(), m_queue->pending.end(),
            [&](const Queue::Request& q) { return q.id == requestID; });
        if (it == m_queue->pending.end())
            return;
        // Taken out under the lock, so the worker can no longer reach it. It is answered after the
        // lock is released because finish() may run the caller's continuation, which could call
        // this cache again.
        found = std::move(*it);
        m_queue->pending.erase(it);
    }
    Queue::answerCancelled(*found);
}

std::size_t LessonThumbnailCache::pendingCount() const
{
    std::lock_guard guard(m_queue->lock);
    return m_queue->pending.size();
}

std::optional<std::string> LessonThumbnailCache::fingerprint(const fs::path& bundleURL)
{
    return ThumbnailDiskCache::fingerprint(bundleURL);
}

// Each condition that fails leaves the result empty and leads to the quick still, which is not
// written to the cache here.
ThumbnailFrames LessonThumbnailCache::frames(const fs::path& bundleURL)
{
    const auto start = Clock::now();
    ThumbnailFrames result;
    if (const auto fp = ThumbnailDiskCache::fingerprint(bundleURL))
        if (const auto manifest = ThumbnailDiskCache::readManifest(bundleURL);
            manifest && manifest->fingerprint == *fp)
            if (const auto file = ThumbnailDiskCache::frameFile(bundleURL, 1))
                if (auto image = QuickThumbnail::loadImage(*file))
                    result = { { std::move(*image) }, "cache" };
    if (result.values.empty())
        result = QuickThumbnail::quickImage(bundleURL, std::nullopt);
    // A path ending in a slash has an empty filename: "/a/Lesson/" takes "Lesson" from its parent
    // path.
    fs::path name = bundleURL.filename();
    if (name.empty())
        name = bundleURL.parent_path().filename();
    QuickThumbnail::log("Thumbnail " + name.string() + " quick source=" + result.source + " "
        + milliseconds(start) + "ms cache=" + (result.source == "cache" ? "hit" : "miss"));
    return result;
}

ThumbnailFrames LessonThumbnailCache::render(
    const fs::path& bundleURL, const Uuid& lessonID, const ThumbnailDrawerFactory& drawers)
{
    const auto start = Clock::now();
    const std::string id = lessonID.toString();
    // Taken before the scene loads and stored with the result. If the project changes during the
    // render, the stored value no longer matches and the next call renders again.
    const auto fp = ThumbnailDiskCache::fingerprint(bundleURL);

    if (fp)
        if (const auto manifest = ThumbnailDiskCache::readManifest(bundleURL);
            manifest && manifest->fingerprint == *fp) {
            // A "gif" entry needs three images, other sources one. A different count read back
            // counts as a miss.
            const int expected = manifest->source == "gif" ? 3 : 1;
            auto images = ThumbnailDiskCache::readFrames(bundleURL, expected);
            if (int(images.size()) == expected) {
                QuickThumbnail::log("Thumbnail " + id + " source=" + manifest->source + " "
                    + milliseconds(start) + "ms cache=hit");
                return { std::move(images), manifest->source };
            }
        }

    ThumbnailFrames result;
    try {
        LessonSceneOptions options;
        options.bundleURL = bundleURL;
        options.outputHeight = outputHeight;
        options.maxPhotoPixels = QuickThumbnail::maxPixel;
        options.fastPreview = true;
        options.skipStageFit = false;
        const LessonScene scene(options);

        // An empty factory and one that returns null end the same way: the exception is caught
        // below and the quick still is used.
        const auto drawer = drawers ? drawers() : nullptr;
        if (!drawer)
            throw Error("Cannot render thumbnail still");
        std::unique_ptr<media::SelfieSource> selfie;
        if (const auto& path = scene.videoPath())
            selfie = media::SelfieSource::open(bundleURL, *path, scene.data().cameraRotation, scene.startT());

        std::string failure;
        if (auto images = renderFrames(scene, *drawer, selfie.get(), failure)) {
            result = { std::move(*images), "gif" };
        } else {
            // The still reuses the drawer and the selfie at the middle fraction, 45 for a duration
            // of 100. If it fails too, the throw leaves the result empty.
            QuickThumbnail::logFailure(lessonID, "gif", failure);
            const double d = scene.duration() * 0.45;
            FrameState state = scene.frame(scene.startT() + d);
            state.selfie = selfie ? selfie->frame(d) : std::nullopt;
            auto still = drawer->still(scene, state);
            if (!still || still->isNull())
                throw Error("Cannot render thumbnail still");
            result = { { std::move(*still) }, "frame" };
        }
    } catch (const std::exception& e) {
        QuickThumbnail::logFailure(lessonID, "frame", e.what());
    }
    if (result.values.empty())
        result = QuickThumbnail::quickImage(bundleURL, lessonID);

    // Quick stills are passed to the cache as well. An exception from the write costs the stored
    // copy, not the frames returned.
    try {
        ThumbnailDiskCache::write(bundleURL, result, fp);
    } catch (const std::exception& e) {
        QuickThumbnail::logFailure(lessonID, "cache", e.what());
    }
    QuickThumbnail::log(
        "Thumbnail " + id + " source=" + result.source + " " + milliseconds(start) + "ms cache=miss");
    return result;
}

} // namespace glyphory
