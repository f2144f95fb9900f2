/*
 * Carries one export from request to placed movie as a loop of renders, steered from another
 * thread through a lock-guarded control. Each render is asked for the frames from the current
 * position to the end; when a pause cuts it, the frames it wrote are kept as a part and the next
 * render starts after them. Once the parts cover the lesson they become one movie, which is
 * renamed into place. A cancel leaves the loop as an exception.
 */
#include "core/library/MacExportRun.h"

#include "core/support/Uuid.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace glyphory {
namespace fs = std::filesystem;

// Raises the render flag along with the pause, so a render in progress can stop early. Refused
// after a cancel, which is final.
bool MacExportControl::pause()
{
    std::lock_guard lock(m_lock);
    if (m_paused || m_cancelled)
        return false;
    m_paused = true;
    m_renderCancel = true;
    return true;
}

// Leaves m_renderCancel raised: the render cut by the pause may still be winding down, and
// startSegment works the flag out afresh before the next one.
bool MacExportControl::resume()
{
    std::lock_guard lock(m_lock);
    if (!m_paused)
        return false;
    m_paused = false;
    m_changed.notify_all();
    return true;
}

void MacExportControl::cancel()
{
    std::lock_guard lock(m_lock);
    m_cancelled = true;
    // With the pause cleared, a later resume returns false; m_cancelled makes a later pause do the
    // same.
    m_paused = false;
    m_renderCancel = true;
    m_changed.notify_all();
}

bool MacExportControl::isPaused() const
{
    std::lock_guard lock(m_lock);
    return m_paused;
}

bool MacExportControl::isCancelled() const
{
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

void MacExportControl::waitWhilePaused()
{
    std::unique_lock lock(m_lock);
    // The condition is tested before sleeping and after each wake, so an unpaused run passes
    // straight through and a spurious wake does not release a paused one.
    m_changed.wait(lock, [&] { return !m_paused || m_cancelled; });
    if (m_cancelled)
        throw LibraryError("Cancelled");
}

void MacExportControl::startSegment()
{
    std::lock_guard lock(m_lock);
    // A pause that arrived between the checkpoint and here still cuts this render.
    m_renderCancel = m_paused || m_cancelled;
}

int supportedOutputHeight(int requested)
{
    for (int h : { 720, 1080, 1440, 2160 }) {
        if (h == requested)
            return h;
    }
    return 1080;
}

namespace {

// Renders every segment and joins them into work / "lesson.mp4".
fs::path renderSegments(const MacExportRequest& request, const fs::path& work, int height,
    LessonRendering& renderer, MacExportControl& control, const std::function<void(double)>& progress)
{
    const auto timing = renderer.timing(request.bundle, height);
    const long long total = timing.frames;
    if (total < 1 || timing.fps < 1)
        throw LibraryError("This lesson is too short to export.");
    std::vector<fs::path> parts;
    long long start = 0;
    while (start < total) {
        control.waitWhilePaused();
        LessonRenderRequest segment { request.bundle, work / ("segment-" + std::to_string(parts.size())),
            height, request.fast, request.removePenTaps, request.sharpen, start };
        control.startSegment();
        const long long from = start;
        const auto result = renderer.render(
            segment,
            [&](double f) {
                // f covers only the frames from `from` on: with 300 frames and a start at 120, f =
                // 0.5 gives (120 + 0.5 * 180) / 300 = 0.7.
                if (progress)
                    progress(
                        (double(from) + f * double(total - from)) / double(std::max<long long>(total, 1)));
            },
            control.renderCancel());
        // A cancel discards the frames just rendered; after a mere pause they are kept below.
        if (control.isCancelled())
            throw LibraryError("Cancelled");
        const long long n = std::min(result.frames, total - start);
        if (n > 0) {
            // A render cut after 90 frames at 30 fps is trimmed to 3 s, so that its part does not
            // overlap the next one.
            const auto part = work / ("part-" + std::to_string(parts.size()) + ".mp4");
            fs::rename(result.outDir / "lesson.mp4", part);
            if (n < total - start)
                renderer.trim(part, double(n) / timing.fps);
            parts.push_back(part);
            start += n;
        } else if (!result.cancelled) {
            // Without this throw, a render that yields nothing would be repeated from the same
            // start for ever. A cut render with no frames goes back to the checkpoint instead.
            throw LibraryError("Renderer produced no frames.");
        }
    }
    // A pause during the last render has no further loop pass to hold it, so it is held here.
    control.waitWhilePaused();
    const auto lessonMovie = work / "lesson.mp4";
    if (parts.size() == 1)
        fs::rename(parts.front(), lessonMovie);
    else
        renderer.stitch(parts, lessonMovie);
    return lessonMovie;
}

} // namespace

fs::path runMacExport(const MacExportRequest& request, LessonRendering& renderer, MacExportControl& control,
    const std::function<void(double)>& progress)
{
    const int height = supportedOutputHeight(request.outputHeight);
    control.waitWhilePaused();
    fs::create_directories(request.lessonExportFolder);
    const auto work = request.lessonExportFolder / (".mac-render-" + Uuid::random().toString());
    const auto target = request.lessonExportFolder / ("mac-" + std::to_string(height) + "p.mp4");
    const auto temporary = request.lessonExportFolder / (".mac-export-" + Uuid::random().toString() + ".mp4");
    // Takes cleanup errors, so they neither replace the exception being rethrown nor turn a placed
    // movie into a failure.
    std::error_code ignored;
    try {
        const auto movie = renderSegments(request, work, height, renderer, control, progress);
        control.waitWhilePaused();
        // Into the export folder under a hidden name first, then over the export's name in one
        // rename, so a reader never sees half a movie and an earlier export stays until replaced.
        fs::rename(movie, temporary);
        fs::rename(temporary, target);
    } catch (...) {
        fs::remove(temporary, ignored);
        fs::remove_all(work, ignored);
        throw;
    }
    fs::remove_all(work, ignored);
    return target;
}

} // namespace glyphory
