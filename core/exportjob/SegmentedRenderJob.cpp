/*
 * Renders a lesson as a row of pieces that a pause can cut short, then joins them into one movie.
 * render starts the progress pump and awaits renderPieces, which sends each piece to a worker
 * thread and passes checkpoints between steps, where a pause waits and a cancel throws. Progress
 * crosses from the renderer's thread through a locked cell that the pump empties.
 */
#include "core/exportjob/SegmentedRenderJob.h"

#include "core/exportjob/OffMainThread.h"
#include "core/exportjob/RenderThreads.h"
#include "core/support/Clock.h"

#include <QCoroFuture>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace glyphory {

using exportservice::offMainThread;
namespace fs = std::filesystem;

// Exact matches are kept and other values fall back to 1080: 1440 stays, 4000 becomes 1080.
int supportedOutputHeight(int requested)
{
    for (int h : { 720, 1080, 1440, 2160 }) {
        if (h == requested)
            return h;
    }
    return 1080;
}

SegmentedRenderJob::SegmentedRenderJob(std::shared_ptr<LessonRendering> renderer, const Clock& timers)
    : m_renderer(std::move(renderer))
    , m_timers(timers)
{ }

bool SegmentedRenderJob::pause()
{
    // False tells the caller that nothing changed, so it can leave its own display alone.
    if (m_paused || isCancelled())
        return false;
    m_paused = true;
    // The running piece ends early and keeps what it has; the loop holds at its next checkpoint.
    if (m_cut)
        m_cut->request_stop();
    return true;
}

bool SegmentedRenderJob::resume()
{
    if (!m_paused)
        return false;
    m_paused = false;
    // Moved out before it is finished, so a later pause makes a new promise instead of meeting a
    // finished one.
    if (auto held = std::move(m_released))
        held->finish();
    return true;
}

void SegmentedRenderJob::cancel()
{
    // The stop is set before the promise is finished, so a held checkpoint wakes, leaves its loop
    // and throws.
    m_stop.request_stop();
    m_paused = false;
    if (m_cut)
        m_cut->request_stop();
    if (auto held = std::move(m_released))
        held->finish();
}

QCoro::Task<void> SegmentedRenderJob::checkpoint()
{
    // Keeps the job alive across the wait, even if its owner lets go of it meanwhile.
    const auto self = shared_from_this();
    // Tested again after each wake, because another pause may follow a resume before this
    // coroutine gets to run.
    while (m_paused && !isCancelled()) {
        if (!m_released) {
            m_released = std::make_shared<QPromise<void>>();
            m_released->start();
        }
        QFuture<void> released = m_released->future();
        co_await released;
    }
    if (isCancelled())
        throw SegmentedRenderError("Cancelled");
}

QCoro::Task<LessonTiming> SegmentedRenderJob::measure(fs::path bundle, int outputHeight)
{
    const auto self = shared_from_this();
    const auto renderer = m_renderer;
    QCoro::Task<LessonTiming> measuring
        = offMainThread([renderer, bundle, outputHeight] { return renderer->timing(bundle, outputHeight); });
    const LessonTiming timing = co_await std::move(measuring);
    // Later steps divide by fps, so a rate below 1 is refused here. Zero frames pass and are left
    // to the join.
    if (!std::isfinite(timing.fps) || !(timing.fps >= 1) || timing.frames < 0)
        throw SegmentedRenderError(kUnusableLessonLength);
    co_return timing;
}

QCoro::Task<fs::path> SegmentedRenderJob::render(
    SegmentedRenderRequest request, LessonTiming timing, Progress progress)
{
    const auto self = shared_from_this();
    const auto stopped = std::make_shared<bool>(false);
    {
        // A value left from an earlier render would otherwise show as progress of this one.
        std::lock_guard lock(m_cell->lock);
        m_cell->value.reset();
    }
    // Not awaited: it runs beside the render and ends once the flag is set, which both ways out
    // below do.
    pump(stopped, std::move(progress));
    try {
        QCoro::Task<fs::path> rendering = renderPieces(request, timing);
        const fs::path joined = co_await std::move(rendering);
        *stopped = true;
        co_return joined;
    } catch (...) {
        *stopped = true;
        throw;
    }
}

QCoro::Task<void> SegmentedRenderJob::pump(std::shared_ptr<bool> stopped, Progress progress)
{
    const auto self = shared_from_this();
    double last = 0;
    while (!*stopped && !isCancelled()) {
        QCoro::Task<void> sleeping = m_timers.sleep(kPumpInterval);
        co_await std::move(sleeping);
        // The render may have ended during the sleep, and no progress may follow its result.
        if (*stopped || isCancelled())
            co_return;
        std::optional<double> taken;
        {
            // The lock covers only the swap, so the renderer's thread does not wait for the
            // callback. With no new value, the last one is reported again.
            std::lock_guard lock(m_cell->lock);
            taken.swap(m_cell->value);
        }
        last = taken.value_or(last);
        // A paused render reports nothing; it shows where it stopped once resumed.
        if (!m_paused && progress)
            progress(last);
    }
}

QCoro::Task<void> SegmentedRenderJob::removeWorkFolder(fs::path work)
{
    QCoro::Task<void> removing = offMainThread([work] {
        // Clean-up is best effort: a missing or stubborn folder raises no error.
        std::error_code ignored;
        fs::remove_all(work, ignored);
    });
    co_await std::move(removing);
}

QCoro::Task<fs::path> SegmentedRenderJob::renderPieces(
    const SegmentedRenderRequest& request, LessonTiming timing)
{
    const auto renderer = m_renderer;
    const std::int64_t total = timing.frames;
    // No frame at all joins no parts, which the renderer's join refuses with its sentence.
    std::vector<fs::path> parts;
    std::int64_t next = 0;
    // With 300 frames and a cut after 120, part-0 holds frames 0 to 119, the next piece starts at
    // 120 with 180 to go, and the two parts are then joined.
    while (next < total) {
        QCoro::Task<void> held = checkpoint();
        co_await std::move(held);
        const LessonRenderRequest piece { request.bundle,
            request.work / ("segment-" + std::to_string(parts.size())), request.outputHeight, request.fast,
            request.removePenTaps, request.sharpen, next };
        // A stop source cannot be reset once asked, so each piece gets its own. The copy in m_cut
        // shares its state, which is how pause and cancel reach the running piece.
        const std::stop_source cut;
        m_cut = cut;
        const auto cell = m_cell;
        const std::int64_t from = next;
        QCoro::Task<LessonRenderResult> rendering = offMainThread(
            [renderer, piece, cell, cut, from, total] {
                return renderer->render(
                    piece,
                    [cell, from, total](double f) {
                        if (!std::isfinite(f))
                            return;
                        // Maps the piece's fraction onto the whole lesson: a piece from frame 120
                        // of 300 at 0.5 gives (120 + 90) / 300 = 0.7.
                        const double overall
                            = (double(from) + std::clamp(f, 0.0, 1.0) * double(total - from)) / double(total);
                        std::lock_guard lock(cell->lock);
                        cell->value = overall;
                    },
                    cut.get_token());
            },
            &renderThreads());
        const LessonRenderResult result = co_await std::move(rendering);
        m_cut.reset();
        // Cancelling also cuts the piece, so this is tested before its result is taken for a
        // paused one.
        if (isCancelled())
            throw SegmentedRenderError("Cancelled");
        const fs::path movie = piece.outDir / "lesson.mp4";
        if (result.frames >= 1) {
            // Counts no more than remains, so next cannot pass total.
            const std::int64_t wrote = std::min<std::int64_t>(result.frames, total - next);
            const fs::path part = request.work / ("part-" + std::to_string(parts.size()) + ".mp4");
            QCoro::Task<void> moving = offMainThread([movie, part] { fs::rename(movie, part); });
            co_await std::move(moving);
            // A short piece is trimmed to the frames counted, 120 at 30 fps being 4 seconds, so
            // that it ends where the next piece begins.
            if (wrote < total - next) {
                const double seconds = double(wrote) / timing.fps;
                QCoro::Task<void> trimming
                    = offMainThread([renderer, part, seconds] { renderer->trim(part, seconds); });
                co_await std::move(trimming);
            }
            parts.push_back(part);
            next += wrote;
            continue;
        }
        // No frames without a cut would repeat the same start forever, so it is an error.
        if (!result.cancelled)
            throw SegmentedRenderError("Renderer produced no frames.");
        // Cut before its first frame: the next piece starts at the same frame, in the same folder.
    }

    QCoro::Task<void> beforeJoin = checkpoint();
    co_await std::move(beforeJoin);
    const fs::path joined = request.work / "lesson.mp4";
    // A single part is already the whole movie and needs just a rename.
    if (parts.size() == 1) {
        QCoro::Task<void> moving
            = offMainThread([from = parts.front(), joined] { fs::rename(from, joined); });
        co_await std::move(moving);
    } else {
        QCoro::Task<void> stitching
            = offMainThread([renderer, parts, joined] { renderer->stitch(parts, joined); });
        co_await std::move(stitching);
    }
    // A pause or cancel during the join takes effect before the movie is handed over.
    QCoro::Task<void> afterJoin = checkpoint();
    co_await std::move(afterJoin);
    co_return joined;
}

} // namespace glyphory
