#include "core/recording/AbandonedRecordingRecovery.h"

#include "core/lesson/SafePath.h"
#include "core/media/MediaProbe.h"
#include "core/support/AtomicFile.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lcRecovery, "app.glyphory.studio.lesson")

constexpr std::string_view kFallbackNarration = "audio/narration.m4a";

class RecoveryError : public Error {
public:
    using Error::Error;
};

bool itemExists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The bundle's file at a lesson's relative path, when the path is safe and stays inside.
std::optional<fs::path> lessonFile(const ProjectBundle& bundle, std::string_view relative)
{
    if (!bundle.fileHasContent(relative))
        return std::nullopt;
    return resolveInside(bundle.url(), relative);
}

fs::path canonicalOrSelf(const fs::path& path)
{
    std::error_code ec;
    fs::path c = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : c;
}

} // namespace

AbandonedRecordingRecovery::AbandonedRecordingRecovery(std::function<fs::path()> lessonsFolder)
    : m_lessonsFolder(std::move(lessonsFolder))
{ }

void AbandonedRecordingRecovery::setLive(const fs::path& bundle, bool live)
{
    std::lock_guard lock(m_mutex);
    if (live)
        m_liveRecordings.insert(bundle);
    else
        m_liveRecordings.erase(bundle);
}

bool AbandonedRecordingRecovery::isLiveLocked(const fs::path& bundle) const
{
    const fs::path target = canonicalOrSelf(bundle);
    return std::any_of(m_liveRecordings.begin(), m_liveRecordings.end(),
        [&](const fs::path& live) { return canonicalOrSelf(live) == target; });
}

void AbandonedRecordingRecovery::recoverAbandoned(const std::optional<fs::path>& excluding)
{
    const fs::path folder = m_lessonsFolder();
    std::vector<fs::path> entries;
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            entries.push_back(entry.path());
    } catch (const fs::filesystem_error& e) {
        if (itemExists(folder)) {
            const std::string text = FileError("Cannot list", folder, e.code().value()).what();
            qCWarning(lcRecovery, "Abandoned lesson discovery failed: %s", text.c_str());
        }
        return;
    }

    for (const fs::path& url : entries) {
        if (url.extension() != ProjectBundle::extension)
            continue;
        if (excluding && url == *excluding)
            continue;
        const ProjectBundle bundle(url);
        {
            std::lock_guard lock(m_mutex);
            if (m_recovering.count(url) || m_liveRecordings.count(url))
                continue;
            if (itemExists(bundle.recordingMarkerURL()))
                m_recovering.insert(url);
        }
        // What cut-off saves and updates left in any lesson (also one that needs no rebuild).
        try {
            bundle.tidy();
        } catch (const std::exception& e) {
            const std::string name = url.filename().string();
            qCWarning(lcRecovery, "Abandoned lesson %s could not be tidied: %s", name.c_str(), e.what());
        }
        if (!itemExists(bundle.recordingMarkerURL())) {
            std::lock_guard lock(m_mutex);
            m_recovering.erase(url);
            continue;
        }
        try {
            rebuild(bundle);
        } catch (const std::exception& e) {
            const std::string name = url.filename().string();
            qCWarning(lcRecovery, "Abandoned lesson %s recovery failed; retaining .recording: %s",
                name.c_str(), e.what());
        }
        std::lock_guard lock(m_mutex);
        m_recovering.erase(url);
    }
}

void AbandonedRecordingRecovery::rebuild(const ProjectBundle& bundle) const
{
    LessonContents lesson = bundle.loadContents();
    Project& project = lesson.project;

    // Camera video: kept only when it is a file of the bundle with a video track.
    if (project.videoPath) {
        const std::optional<fs::path> file = lessonFile(bundle, *project.videoPath);
        const std::optional<MediaProbe> probe = file ? probeMediaFile(*file) : std::nullopt;
        if (!probe || probe->videoTracks == 0) {
            project.videoPath.reset();
            project.cameraRotation.reset();
        }
    }

    // Narration: the segments whose files have content, else the one file the tablet always writes.
    std::erase_if(project.audioSegments,
        [&](const AudioSegment& segment) { return !lessonFile(bundle, segment.path); });
    if (project.audioSegments.empty() && bundle.fileHasContent(kFallbackNarration))
        project.audioSegments.push_back(AudioSegment { std::string(kFallbackNarration), 0 });

    // Duration: the latest moment anything was recorded, never below 0.
    double duration = std::max(project.duration, 0.0);
    for (const Stroke& s : lesson.strokes)
        duration = std::max(duration, s.tEnd);
    for (const InputEvent& e : lesson.events)
        duration = std::max(duration, e.t);
    for (const AudioSegment& segment : project.audioSegments) {
        const std::optional<fs::path> file = lessonFile(bundle, segment.path);
        const std::optional<MediaProbe> probe = file ? probeMediaFile(*file) : std::nullopt;
        if (!probe || !probe->duration)
            continue;
        const double end = segment.startT + *probe->duration;
        if (std::isfinite(end))
            duration = std::max(duration, end);
    }
    project.duration = duration;

    // A recording that starts on this bundle must never lose its marker or journal: the test and
    // every write below happen under the lock that marks a bundle live, so a recording starts
    // either before the test (and the rebuild stops) or after the last write.
    std::lock_guard liveLock(m_mutex);
    if (isLiveLocked(bundle.url()))
        throw RecoveryError("The lesson at " + bundle.url().string() + " is being recorded.");

    // A checkpoint newer than every journal line: from here on a crash rebuilds this same lesson.
    const RecordingCheckpoint checkpoint { std::numeric_limits<std::uint64_t>::max(), project, lesson.strokes,
        lesson.events };
    writeFileAtomically(bundle.snapshotURL(), json::encodeCompact(checkpoint));
    ProjectBundle::syncFile(bundle.snapshotURL());

    bundle.save(project, lesson.strokes, lesson.events);
    ProjectBundle::syncFile(bundle.projectURL());
    ProjectBundle::syncFile(bundle.strokesURL());
    ProjectBundle::syncFile(bundle.eventsURL());

    writeFileAtomically(bundle.journalURL(), {});
    ProjectBundle::syncFile(bundle.journalURL());

    for (const fs::path& file : { bundle.snapshotURL(), bundle.recordingMarkerURL() }) {
        std::error_code ec;
        // remove_all: a marker may be a folder as well as a file.
        fs::remove_all(file, ec);
        if (ec)
            throw FileError("Cannot remove", file, ec.value());
    }

    const std::string id = project.id.toString();
    qCInfo(lcRecovery, "Recovered abandoned lesson %s strokes=%d", id.c_str(),
        static_cast<int>(lesson.strokes.size()));
}

} // namespace glyphory
