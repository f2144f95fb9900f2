// Render or reuse a lesson's proxy movie: the cache is looked up under the content signature; a
// miss renders into a work folder of its own and moves the movie in without ever replacing one
// another render finished meanwhile.

#include "preview/look/LessonPreviewProxy.h"

#include "core/lesson/Project.h"
#include "core/lesson/ProjectBundle.h"
#include "core/support/AtomicFile.h"
#include "core/support/Uuid.h"
#include "preview/sound/PreviewLog.h"
#include "render/driver/LessonRenderer.h"

#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace glyphory::preview {

namespace fs = std::filesystem;

namespace {

// The format must consume exactly one double; text beyond 63 characters is cut off.
std::string printed(const char* format, double a)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

// Changes ASCII letters only, whatever the locale; digits and hyphens pass through.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// Removes the work folder however the render ends; a failure to remove it is left to the trim.
struct WorkFolder {
    fs::path path;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // may run while another exception is unwinding.
    ~WorkFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

} // namespace

fs::path LessonPreviewProxy::render(const fs::path& bundle, std::stop_token cancel)
{
    return render(bundle, RenderOptions::Orientation::landscape, true, preview, {}, {}, cancel);
}

fs::path LessonPreviewProxy::render(const fs::path& bundle, RenderOptions::Orientation orientation,
    bool removePenTaps, const Profile& profile, const Log& log, const Progress& progress,
    std::stop_token cancel, const fs::path& cacheFolder)
{
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [started] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // Holds the caller's log by reference, so copies of this closure, such as the one given to the
    // renderer as its diagnostic, must not be used after this call returns.
    auto say = [&log](const std::string& line) {
        logPreview(line);
        if (log)
            log(line);
    };
    try {
        const fs::path folder = cacheFolder.empty() ? defaultCacheFolder() : cacheFolder;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            throw FileError("Cannot create the folder", folder, ec.value());
        // Needed before anything is rendered, because the signature names the movie and so decides
        // between a hit and a miss.
        const std::string sig = signature(bundle, orientation, removePenTaps, profile.height, profile.fps);
        const std::string lesson = upper(ProjectBundle(bundle).loadProject().id.toString());
        fs::path movie = folder / (lesson + "-" + sig + ".mp4");
        // The 30 is only for the log line: the preview profile prints as 180p30 and lite as
        // 144p24, while the renderer still receives the absent value.
        say("Proxy start lesson=" + lesson + " hash=" + sig + " profile=" + std::to_string(profile.height)
            + "p" + std::to_string(profile.fps.value_or(30)));

        struct ::stat st { };
        // Any stat failure counts as a miss, not just a file that does not exist.
        if (::stat(movie.c_str(), &st) == 0) {
            // The date records the last use: the trim removes the least recently used first.
            if (::utimensat(AT_FDCWD, movie.c_str(), nullptr, 0) != 0)
                throw FileError("Cannot mark as used", movie, errno);
            // A hit trims too, naming this movie as the one to keep so that the returned path is
            // not deleted.
            trimCache(folder, movie);
            say(printed("Proxy done %.2f s", elapsed()));
            return movie;
        }

        // Placed inside the cache folder so the finished movie can be moved by a rename, which
        // cannot cross file systems. Declared before the folder is created, so every way out from
        // here removes it.
        const WorkFolder work { folder / ("work-" + upper(Uuid::random().toString())) };
        // create_directory returns false without an error when the folder already exists. That is
        // refused as EEXIST, since sharing a folder would mix two renders' files.
        if (!fs::create_directory(work.path, ec) || ec)
            throw FileError("Cannot create the folder", work.path, ec ? ec.value() : EEXIST);
        RenderOptions options = RenderOptions::make(work.path);
        options.outputHeight = profile.height;
        options.fastPreview = true;
        options.omitSelfie = false;
        options.orientation = orientation;
        options.removePenTaps = removePenTaps;
        options.workerCount = profile.workers;
        options.previewFPS = profile.fps;
        options.diagnostic = [say](const std::string& line) { say("Proxy " + line); };
        RenderParts parts;
        parts.cancel = cancel;
        const RenderReport report = LessonRenderer::render(
            bundle, options,
            [&progress](double fraction) {
                // Truncation keeps 100 out of the log until the fraction reaches 1: 0.999 prints
                // as 99.
                logPreview("Proxy progress " + std::to_string(int(std::trunc(fraction * 100))));
                if (progress)
                    progress(fraction);
            },
            parts);
        // The token is asked again because a stop may arrive too late for the report to show it;
        // either way nothing enters the cache.
        if (report.cancelled || cancel.stop_requested())
            throw ProxyCancelledError();
        // A movie another render finished meanwhile stays; this one goes with the work folder.
        renameNoReplace(work.path / "lesson.mp4", movie);
        // The work folder still exists here, so it is named to keep the trim from taking it for a
        // stale one.
        trimCache(folder, movie, work.path);
        // For a 120 s lesson rendered in 30 s with 3600 frames, fps is 120 and ratio 0.25, below 1
        // being faster than real time. The 0.001 floors avoid dividing by zero.
        logPreview(
            QString::asprintf("Preview proxy ready duration=%.2f wall=%.2f fps=%.1f ratio=%.3f path=%s",
                report.durationS, report.seconds, double(report.frames) / std::max(0.001, report.seconds),
                report.seconds / std::max(0.001, report.durationS), movie.c_str())
                .toStdString());
        say(printed("Proxy done %.2f s", elapsed()));
        return movie;
    } catch (const std::exception& e) {
        // Unwinding has already removed the work folder by now. Cancellation passes through here
        // as well and is logged as a failure before the caller sees it.
        say(std::string("Proxy failed: ") + e.what());
        throw;
    }
}

} // namespace glyphory::preview
