#pragma once
// Lesson thumbnails for the library's cards: a quick look (the first cached frame, else the
// quick still) and an animated thumbnail of three frames rendered from the lesson at 5 %, 45 %
// and 85 % of its duration, kept in the bundle's "cache/thumbnails-v2" (ThumbnailDiskCache) and
// rendered again when "project.json" changes.
//
// Rendering is expensive, so a cache renders one lesson at a time on its own worker thread (low
// priority). Requests wait in a queue served newest lesson first (equal dates in arrival order);
// cancelling a queued request (cancel(), or cancelling its future) answers it "cancelled" with no
// images; a render that has begun always finishes and writes the cache. Every request is
// answered exactly once; a request of a lesson that cannot be read at all still gets a still.
//
// The frames are drawn by a ThumbnailDrawer from the factory given at construction (the seam to
// the compositors; the flat renderer's drawer unless another is given). Log lines, category
// "app.glyphory.studio.thumbnails":
//   "Thumbnail <lesson id> source=<source> <ms>ms cache=hit|miss" per render,
//   "Thumbnail <bundle name> quick source=<source> <ms>ms cache=hit|miss" per quick look,
//   "Thumbnail <lesson id> queued request cancelled", and the failure lines of QuickThumbnail.
//
// Threads: load(), cancel() and pendingCount() from any thread; the futures finish on the worker.
// The static functions block and run on any thread (never the GUI thread for render()).

#include "core/support/Date.h"
#include "core/support/Uuid.h"
#include "render/thumbs/FlatThumbnailDrawer.h"
#include "render/thumbs/ThumbnailDrawer.h"
#include "render/thumbs/ThumbnailFrames.h"

#include <QFuture>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace glyphory {

class LessonThumbnailCache final {
public:
    static constexpr std::array<double, 3> frameFractions { 0.05, 0.45, 0.85 };
    static constexpr std::int64_t outputHeight = 360;

    explicit LessonThumbnailCache(ThumbnailDrawerFactory drawers = FlatThumbnailDrawer::factory());
    // Waits for the render in progress; requests still queued are answered "cancelled".
    ~LessonThumbnailCache();
    LessonThumbnailCache(const LessonThumbnailCache&) = delete;
    LessonThumbnailCache& operator=(const LessonThumbnailCache&) = delete;

    // The application's one cache, made on first use.
    static LessonThumbnailCache& shared();

    struct Ticket {
        Uuid id; // for cancel()
        QFuture<ThumbnailFrames> frames;
    };
    // Queues a render of the lesson's frames (read back from the cache when still valid).
    Ticket load(const std::filesystem::path& bundleURL, const Uuid& lessonID, Date createdAt);
    // Takes a queued request out and answers it "cancelled"; nothing when it is rendering or done.
    void cancel(const Uuid& requestID);
    // Requests waiting (not counting the one rendering).
    std::size_t pendingCount() const;

    // The quick look: the first cached frame (source "cache") while the cache is valid, else the
    // quick still. Never empty. Blocking, no scene is loaded.
    static ThumbnailFrames frames(const std::filesystem::path& bundleURL);
    // The fingerprint of the lesson's "project.json", or none.
    static std::optional<std::string> fingerprint(const std::filesystem::path& bundleURL);
    // One lesson's frames: from the cache when valid, else rendered with a drawer of `drawers`
    // (three frames "gif", else one still "frame", else the quick still) and written to the cache.
    // One or three images; never throws. Blocking.
    static ThumbnailFrames render(
        const std::filesystem::path& bundleURL, const Uuid& lessonID, const ThumbnailDrawerFactory& drawers);

private:
    struct Queue;
    std::unique_ptr<Queue> m_queue;
};

} // namespace glyphory
