/*
 * Turns the folders under the lesson roots into a sorted list of lessons. scanLessons gathers the
 * entries of the connected roots and passes each to readMacLesson, which loads the project, gets
 * the media lengths from the cache or by measuring, and looks for an exported video. The set of
 * ids taken is shared by the whole scan, so the order of the entries decides between bundles with
 * the same id. After sorting, the cache is cut down to the lessons that were listed.
 */
#include "core/library/LessonScan.h"

#include "core/lesson/ProjectBundle.h"
#include "core/media/FFmpeg.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace glyphory {
namespace fs = std::filesystem;

namespace {

// The function is tested before the call because calling an empty std::function throws.
bool connected(const LibraryPlaces& places, const fs::path& folder)
{
    return !places.isDriveConnected || places.isDriveConnected(folder);
}

// The name can be empty (a path ending in a separator), and front() on an empty string is
// undefined.
bool isHidden(const fs::path& entry)
{
    const auto name = entry.filename().native();
    return !name.empty() && name.front() == '.';
}

// Whether a folder lists (hidden entries skipped) an entry ending in ".mp4" in any case.
bool holdsMp4(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return false;
    // increment(ec) reports a failure through ec and does not throw; a listing that breaks off
    // before a match counts as holding no video.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        const auto& p = it->path();
        if (isHidden(p))
            continue;
        auto ext = p.extension().string();
        // The parameter is unsigned char because std::tolower is undefined for negative values,
        // which a plain char of a non-ASCII name can have.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".mp4")
            return true;
    }
    return false;
}

// Prefers the stream's own duration, counted in time_base units: 441000 at 1/44100 is 10 s.
// Otherwise the container's is used, in microseconds: 12500000 is 12.5 s. NAN stands for
// "unknown", which the callers turn into nullopt. `stream` may be null, `input` may not.
double streamSeconds(const AVFormatContext* input, const AVStream* stream)
{
    if (stream && stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return double(stream->duration) * av_q2d(stream->time_base);
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
        return double(input->duration) / AV_TIME_BASE;
    return NAN;
}

} // namespace

std::optional<FileStamp> fileStamp(const fs::path& file)
{
    struct stat st { };
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020. A file rewritten
    // at the same size within the same second can therefore still get a different stamp.
    return FileStamp { std::uintmax_t(st.st_size),
        std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec };
}

// A hit needs the same stamps in the same order. `stamps` must not be empty, since front() is
// read; stampsOf puts the one for "project.json" there. Two empty stamps in a later place compare
// as equal.
std::optional<LessonDurationCache::Lengths> LessonDurationCache::find(
    const fs::path& bundle, const std::vector<std::optional<FileStamp>>& stamps) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_entries.find(bundle);
    // A file that cannot be stat'ed now has no trustworthy stamp: measure again.
    if (it == m_entries.end() || it->second.stamps != stamps || !stamps.front())
        return std::nullopt;
    return it->second.lengths;
}

void LessonDurationCache::store(
    const fs::path& bundle, std::vector<std::optional<FileStamp>> stamps, Lengths lengths)
{
    std::lock_guard lock(m_lock);
    // Replaces the whole entry, so stamps and lengths in the cache come from the same measurement.
    m_entries[bundle] = Entry { std::move(stamps), lengths };
}

void LessonDurationCache::retainOnly(const std::set<fs::path>& bundles)
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_entries, [&](const auto& e) { return !bundles.contains(e.first); });
}

std::size_t LessonDurationCache::size() const
{
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

std::optional<double> audioFileDuration(const fs::path& file)
{
    try {
        const auto input = ffmpeg::openInputFile(file);
        const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        // av_find_best_stream returns a negative error code when there is no such stream, which
        // must not be used as an index.
        if (index < 0)
            return std::nullopt;
        const AVStream* stream = input->streams[index];
        if (stream->codecpar->sample_rate <= 0)
            return std::nullopt;
        const double seconds = streamSeconds(input.get(), stream);
        return std::isfinite(seconds) ? std::optional(seconds) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Asks the container first, the reverse of audioFileDuration, and only then the video stream. With
// no video stream either, streamSeconds gets null and ends in NAN, so the result is none.
std::optional<double> movieDuration(const fs::path& file)
{
    try {
        const auto input = ffmpeg::openInputFile(file);
        double seconds = NAN;
        if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
            seconds = double(input->duration) / AV_TIME_BASE;
        else {
            const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            seconds = streamSeconds(input.get(), index >= 0 ? input->streams[index] : nullptr);
        }
        return std::isfinite(seconds) ? std::optional(seconds) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool hasExportedVideo(const fs::path& bundle, const LibraryPlaces& places)
{
    std::error_code ec;
    if (fs::exists(bundle / "lesson.mp4", ec))
        return true;
    try {
        // The project is loaded just for its id, which names the export folder. The drive is
        // tested before the folder is listed.
        const auto project = ProjectBundle(bundle).loadProject();
        const auto folder = places.exportsFolder / project.id.toString();
        if (connected(places, folder) && holdsMp4(folder))
            return true;
    } catch (const std::exception&) {
        // an unreadable project only skips this test
    }
    return holdsMp4(bundle / "exports");
}

namespace {

// The narration ends where the last segment does: segments at 0 s lasting 60 s and at 90 s lasting
// 30 s give 120. The maximum is taken because segments may overlap or be out of order. One that
// cannot be measured still counts up to its start.
LessonDurationCache::Lengths measureLengths(const fs::path& bundle, const Project& project)
{
    LessonDurationCache::Lengths lengths;
    for (const auto& segment : project.audioSegments) {
        double end = segment.startT;
        if (ProjectBundle::isSafeRelativePath(segment.path)) {
            if (const auto seconds = audioFileDuration(bundle / segment.path))
                end += *seconds;
        }
        lengths.narrationEnd = std::max(lengths.narrationEnd, end);
    }
    // The video counts only for a lesson whose own length says nothing.
    if (!(project.duration >= 0.5) && project.videoPath
        && ProjectBundle::isSafeRelativePath(*project.videoPath)) {
        if (const auto seconds = movieDuration(bundle / *project.videoPath))
            lengths.video = *seconds;
    }
    return lengths;
}

// Order matters, since find compares place by place: "project.json", the segments, then the video.
// A segment with an unsafe path gets an empty stamp, and its file is not touched.
std::vector<std::optional<FileStamp>> stampsOf(const fs::path& bundle, const Project& project)
{
    std::vector<std::optional<FileStamp>> stamps;
    stamps.reserve(project.audioSegments.size() + 2);
    stamps.push_back(fileStamp(bundle / "project.json"));
    for (const auto& segment : project.audioSegments)
        stamps.push_back(ProjectBundle::isSafeRelativePath(segment.path) ? fileStamp(bundle / segment.path)
                                                                         : std::nullopt);
    if (project.videoPath && ProjectBundle::isSafeRelativePath(*project.videoPath))
        stamps.push_back(fileStamp(bundle / *project.videoPath));
    return stamps;
}

} // namespace

std::optional<MacLesson> readMacLesson(
    const fs::path& entry, std::set<Uuid>& taken, const LibraryPlaces& places, LessonDurationCache* cache)
{
    if (entry.extension() != ProjectBundle::extension)
        return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(entry, ec) || ec)
        return std::nullopt;
    Project project;
    try {
        project = ProjectBundle(entry).loadProject();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // insert both tests and claims the id. This comes before the check for an empty lesson, so
    // even a bundle refused there keeps its id from a later one.
    if (!taken.insert(project.id).second)
        return std::nullopt;
    // Written as a negation so that a NaN duration, for which every comparison is false, counts as
    // too short.
    if (!(project.duration >= 0.5) && project.audioSegments.empty() && !project.videoPath)
        return std::nullopt;

    LessonDurationCache::Lengths lengths;
    if (cache) {
        // Stamped before measuring: if a file changes in between, the stored stamp is the older
        // one and the next scan measures again.
        auto stamps = stampsOf(entry, project);
        if (const auto found = cache->find(entry, stamps))
            lengths = *found;
        else {
            lengths = measureLengths(entry, project);
            cache->store(entry, std::move(stamps), lengths);
        }
    } else {
        lengths = measureLengths(entry, project);
    }

    MacLesson lesson;
    lesson.id = project.id;
    lesson.url = entry;
    lesson.createdAt = project.createdAt;
    // std::max would keep a NaN in first place, because no comparison with it is true, so it
    // becomes 0 here.
    const double recorded = std::isnan(project.duration) ? 0 : project.duration;
    lesson.duration = std::max({ recorded, lengths.narrationEnd, lengths.video });
    lesson.photos = int(project.sources.size());
    if (!project.sources.empty()) {
        const auto& first = project.sources.front();
        lesson.firstPhotoPath = first.path;
        lesson.firstSourceKind = first.kind;
        if (first.kind == SourceKind::web)
            lesson.firstWebPageHeight = first.pageHeight;
        if (first.kind == SourceKind::canvas) {
            lesson.firstCanvasBackground = first.background;
            lesson.firstCanvasAspect = first.pageAspect;
        }
        if (project.webScroll) {
            // The first match is enough: the samples are in ascending `t`, so it is the earliest
            // for this source.
            for (const auto& sample : *project.webScroll) {
                if (sample.sourceID == first.id) {
                    lesson.firstWebViewportHeight = sample.viewportHeight;
                    break;
                }
            }
        }
    }
    lesson.customTitle = project.title;
    // Not part of the cached lengths, so it is looked up anew on each scan.
    lesson.exported = hasExportedVideo(entry, places);
    return lesson;
}

std::vector<MacLesson> scanLessons(const LibraryPlaces& places, LessonDurationCache* cache)
{
    // Collected in the order of the roots before any bundle is read: when two roots hold the same
    // project id, the earlier root wins.
    std::vector<fs::path> entries;
    for (const auto& root : places.roots) {
        if (!connected(places, root))
            continue;
        std::error_code ec;
        fs::directory_iterator it(root, ec);
        if (ec)
            continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            if (!isHidden(it->path()))
                entries.push_back(it->path());
        }
    }
    std::set<Uuid> taken;
    std::vector<MacLesson> lessons;
    for (const auto& entry : entries) {
        if (auto lesson = readMacLesson(entry, taken, places, cache))
            lessons.push_back(std::move(*lesson));
    }
    // Stable, so lessons created at the same moment stay in the order they were found.
    std::stable_sort(lessons.begin(), lessons.end(), [](const MacLesson& a, const MacLesson& b) {
        return a.createdAt.secondsSinceReferenceDate > b.createdAt.secondsSinceReferenceDate;
    });
    if (cache) {
        // Only listed lessons are kept. Those on a drive that is away lose their entries and are
        // measured again when it returns.
        std::set<fs::path> kept;
        for (const auto& l : lessons)
            kept.insert(l.url);
        cache->retainOnly(kept);
    }
    return lessons;
}

} // namespace glyphory
