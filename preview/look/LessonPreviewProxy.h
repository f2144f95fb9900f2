#pragma once
// The proxy movie of a lesson: a small MPEG-4 of the whole lesson in the look saved in its
// bundle, rendered in the renderer's fast preview mode and kept in a disk cache under a
// signature of everything that shapes the picture, so identical content is rendered once. The
// cache holds at most 2,000,000,000 bytes of movies, least recently used first.
//
// Cache folder: <XDG cache>/app.glyphory.studio/preview-proxy, holding "<lesson UUID>-<signature>.mp4"
// (the modification date records the last use) and, while a render runs, its "work-<UUID>"
// folder, removed however the render ends. A work folder left by a process that died is swept
// by the trim once nothing in it has changed for an hour.
//
// No state in memory: every operation may run on any thread, at once with others (two renders
// of one lesson each use their own work folder; a finished movie is never replaced). Renders
// block for their whole length: never call them on the GUI thread.

#include "core/support/Error.h"
#include "render/scene/RenderOptions.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace glyphory::preview {

// A proxy render ended by its cancel.
class ProxyCancelledError : public Error {
public:
    ProxyCancelledError()
        : Error("The preview movie was cancelled.")
    { }
};

struct LessonPreviewProxy {
    LessonPreviewProxy() = delete;

    struct Profile {
        std::int64_t height = 180; // output height in pixels
        std::optional<std::int64_t> fps; // none: the renderer's own (written as 30)
        std::optional<std::int64_t> workers; // none: the renderer's own count
        bool operator==(const Profile&) const = default;
    };
    // What the preview renders.
    static constexpr Profile preview { 180, std::nullopt, std::nullopt };
    // A lighter profile for slow machines.
    static constexpr Profile lite { 144, 24, 1 };

    static constexpr std::int64_t cacheLimitBytes = 2'000'000'000;
    // A work folder nothing has written into for this long belongs to a render that is gone.
    static constexpr double staleWorkSeconds = 3600;

    // Receives the log lines meant for the caller; may be called from the renderer's threads.
    using Log = std::function<void(const std::string& line)>;
    // Receives the fraction done, 0…1, from the renderer's threads.
    using Progress = std::function<void(double fraction)>;

    // The cached proxy movie of `bundle`, rendered first when missing. Throws what failed (the
    // cache folder, the signature, the project, the render, the move, the trim), after logging
    // "Proxy failed: <sentence>"; a cancel ends the render and throws. A failed or cancelled
    // render leaves no work folder and no movie. `cacheFolder` empty: the default one.
    static std::filesystem::path render(const std::filesystem::path& bundle,
        RenderOptions::Orientation orientation, bool removePenTaps, const Profile& profile, const Log& log,
        const Progress& progress, std::stop_token cancel = {}, const std::filesystem::path& cacheFolder = {});
    // The preview's render: landscape, pen taps removed, the preview profile, no callbacks.
    static std::filesystem::path render(const std::filesystem::path& bundle, std::stop_token cancel);

    // 64 lower-case hexadecimal digits of SHA-256 over the render settings, the re-encoded
    // project and the size and date of every other bundle file (hidden files and the derived
    // "cache" and "tap-reduced" folders left out). Reads metadata only, plus the project.
    static std::string signature(const std::filesystem::path& bundle, RenderOptions::Orientation orientation,
        bool removePenTaps, std::int64_t height, std::optional<std::int64_t> fps);
    // The text the signature hashes.
    static std::string signatureText(const std::filesystem::path& bundle,
        RenderOptions::Orientation orientation, bool removePenTaps, std::int64_t height,
        std::optional<std::int64_t> fps);

    // Deletes the oldest movies (undated first) while the movies total more than the limit,
    // never `keeping`; removes stale work folders (never `activeWork`). Other files are left.
    static void trimCache(const std::filesystem::path& cacheFolder, const std::filesystem::path& keeping,
        const std::filesystem::path& activeWork = {});

    // <XDG cache>/app.glyphory.studio/preview-proxy (not created).
    static std::filesystem::path defaultCacheFolder();
};

} // namespace glyphory::preview
