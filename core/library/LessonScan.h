#pragma once
// Reading the lesson roots into a list of MacLesson, newest first. Runs on any thread and
// touches no library state; the library runs it off the main thread and applies the result.
//
// The narration and video lengths are the expensive part (a media file opened per segment), so
// they are kept in a LessonDurationCache keyed by the size and modification time of
// "project.json" and of every narration segment: an unchanged lesson is not opened again.

#include "core/lesson/Project.h"
#include "core/library/MacLesson.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace glyphory {

// Where to look and which drives are there; the library fills it from MacStoragePaths.
struct LibraryPlaces {
    std::vector<std::filesystem::path> roots; // the lessons folder, then a move's destination
    std::filesystem::path exportsFolder;
    std::function<bool(const std::filesystem::path&)> isDriveConnected; // connected when none
};

// A file's size and modification time (nanoseconds), or none when it cannot be read.
struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> fileStamp(const std::filesystem::path& file);

// Thread-safe; one per library, kept for the run. Entries of lessons that vanish stay until
// `retainOnly` drops them.
class LessonDurationCache {
public:
    struct Lengths {
        double narrationEnd = 0;
        double video = 0;
    };
    std::optional<Lengths> find(
        const std::filesystem::path& bundle, const std::vector<std::optional<FileStamp>>& stamps) const;
    void store(
        const std::filesystem::path& bundle, std::vector<std::optional<FileStamp>> stamps, Lengths lengths);
    void retainOnly(const std::set<std::filesystem::path>& bundles);
    std::size_t size() const;

private:
    struct Entry {
        std::vector<std::optional<FileStamp>> stamps;
        Lengths lengths;
    };
    mutable std::mutex m_lock;
    std::map<std::filesystem::path, Entry> m_entries; // guarded by m_lock
};

// The length in seconds of an audio file (frames ÷ sample rate), none when it cannot be read.
std::optional<double> audioFileDuration(const std::filesystem::path& file);
// The length in seconds of a movie, none when it cannot be read or is not finite.
std::optional<double> movieDuration(const std::filesystem::path& file);

// The facts of one bundle, or none when the entry is not a listable lesson (see scanLessons).
// `taken` collects project ids: the first bundle with an id wins.
std::optional<MacLesson> readMacLesson(const std::filesystem::path& entry, std::set<Uuid>& taken,
    const LibraryPlaces& places, LessonDurationCache* cache);

// Whether an exported video of the lesson exists: "lesson.mp4" in the bundle, an ".mp4" in the
// lesson's export folder (exports folder / upper-case project id) or in the bundle's "exports".
bool hasExportedVideo(const std::filesystem::path& bundle, const LibraryPlaces& places);

// Every lesson of the connected roots, newest first. Hidden entries are never looked at;
// a root that cannot be listed and a bundle that cannot be read are skipped silently.
std::vector<MacLesson> scanLessons(const LibraryPlaces& places, LessonDurationCache* cache = nullptr);

} // namespace glyphory
