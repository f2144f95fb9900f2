// Which lesson is open in the session, and the titles of lessons.

#include "studio/session/SessionController.h"

#include <QCoroFuture>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <sys/stat.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {
Q_LOGGING_CATEGORY(lcLessons, "app.glyphory.studio.mac.export")

// The id a background step hands back, or the sentence of its failure.
struct Answer {
    std::optional<Uuid> id;
    std::optional<std::string> error;
};

// The first bundle in the lesson roots (connected ones, in order, entries sorted by name, hidden
// ones left out) whose project has `lessonID`.
std::optional<fs::path> findLesson(const std::vector<fs::path>& roots, const Uuid& lessonID)
{
    for (const fs::path& root : roots) {
        std::vector<fs::path> entries;
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        std::sort(entries.begin(), entries.end());
        for (const fs::path& entry : entries) {
            const std::string name = entry.filename().string();
            if (name.starts_with(".") || entry.extension() != ProjectBundle::extension)
                continue;
            try {
                if (ProjectBundle(entry).loadProject().id == lessonID)
                    return entry;
            } catch (const std::exception&) {
                // Not a lesson that loads: not the one.
            }
        }
    }
    return std::nullopt;
}
// The file work of a title change and a lookup, on a background thread. Kept out of the
// coroutines: a lambda made inside one loses its captures with this compiler.
QFuture<Answer> updateTitleOffThread(fs::path url, std::optional<std::string> title)
{
    return QtConcurrent::run([url = std::move(url), title = std::move(title)] {
        Answer a;
        try {
            const ProjectBundle other(url);
            other.updateProject([&](Project& p) { p.title = title; });
            a.id = other.loadProject().id;
        } catch (const std::exception& e) {
            a.error = e.what();
        }
        return a;
    });
}

QFuture<std::optional<fs::path>> findLessonOffThread(std::vector<fs::path> roots, Uuid id)
{
    return QtConcurrent::run([roots = std::move(roots), id] { return findLesson(roots, id); });
}
} // namespace

void SessionController::afterStop(std::function<void()> then)
{
    auto stopping = stopRecording();
    if (!stopping) {
        then();
        return;
    }
    QPointer<SessionController> self(this);
    stopping->then(this, [self, then = std::move(then)](bool saved) {
        if (saved && self)
            then();
    });
}

void SessionController::makeOpen(const ProjectBundle& opened, LessonContents contents)
{
    std::vector<StrokeRef> refs;
    refs.reserve(contents.strokes.size());
    for (Stroke& s : contents.strokes)
        refs.push_back(std::make_shared<const Stroke>(std::move(s)));
    const double duration = contents.project.duration;
    m_pendingTitle.reset();
    setBundle(opened);
    setProject(std::move(contents.project));
    setStrokes(std::move(refs));
    setEvents(std::make_shared<const std::vector<InputEvent>>(std::move(contents.events)));
    setElapsed(duration);
}

void SessionController::newProject()
{
    if (isRecording() || isStopping()) {
        afterStop([this] { newProject(); });
        return;
    }
    try {
        if (const auto refusal = m_parts.storage.requireLessonsAvailable())
            throw StorageError(*refusal);
        const fs::path folder = MacStoragePaths::lessonsFolder(m_parts.defaults);
        MacStoragePaths::requireDriveConnected(folder, "Lesson", m_parts.defaults, m_parts.mounts);
        const ProjectBundle created = ProjectBundle::createNew(folder);
        LessonContents contents { created.loadContents().project, {}, {} };
        makeOpen(created, std::move(contents));
        setElapsed(0);
        setLastError(std::nullopt);
    } catch (const std::exception& e) {
        qCWarning(lcLessons) << "New project failed reason=" << e.what();
        setLastError(std::string(newProjectFailedText));
    }
}

void SessionController::openLesson(const fs::path& url)
{
    if (isRecording() || isStopping()) {
        afterStop([this, url] { openLesson(url); });
        return;
    }
    const ProjectBundle opened(url);
    LessonContents contents;
    try {
        contents = opened.loadContents();
    } catch (const std::exception& e) {
        qCWarning(lcLessons) << "Open lesson failed reason=" << e.what();
        setLastError(std::string(openFailedText));
        return;
    }
    std::optional<Uuid> first;
    if (!contents.project.sources.empty())
        first = contents.project.sources.front().id;
    makeOpen(opened, std::move(contents));
    setCurrentSourceID(first);
    setLastError(std::nullopt);
    pushCurrentSourceToIPad();
}

QCoro::Task<void> SessionController::setTitle(std::optional<std::string> title, fs::path url)
{
    if (const auto refusal = m_parts.storage.requireLessonsAvailable())
        throw StorageError(*refusal);
    MacStoragePaths::requireDriveConnected(url, "Lesson", m_parts.defaults, m_parts.mounts);
    if (bundle() && bundle()->url() == url) {
        // The open lesson: its next save writes the title, so a running recording keeps it.
        changeProject([&](Project& p) { p.title = title; });
        m_pendingTitle = title;
        if (!co_await saveProject())
            throw Error(lastError().value_or(std::string(projectFileUnavailableText)));
        co_return;
    }
    const Answer answer = co_await updateTitleOffThread(url, title);
    if (answer.error)
        throw Error(*answer.error);
    if (project() && project()->id == answer.id)
        changeProject([&](Project& p) { p.title = title; });
}

QCoro::Task<void> SessionController::renameLesson(LessonTitlePayload payload)
{
    if (const auto refusal = m_parts.storage.requireLessonsAvailable()) {
        setLastError("Could not rename lesson: " + *refusal);
        co_return;
    }
    std::vector<fs::path> roots;
    for (const fs::path& root : MacStoragePaths::lessonRoots(m_parts.defaults))
        if (MacStoragePaths::isDriveConnected(root, m_parts.defaults, m_parts.mounts))
            roots.push_back(root);
    const auto found = co_await findLessonOffThread(roots, payload.lessonID);
    if (!found)
        co_return;
    try {
        co_await setTitle(payload.title, *found);
    } catch (const std::exception& e) {
        setLastError(std::string("Could not rename lesson: ") + e.what());
        co_return;
    }
    if (m_parts.requestLibraryScan)
        m_parts.requestLibraryScan();
}

void SessionController::saveOpenProjectBeforeMove()
{
    if (!bundle() || !project())
        return;
    MacStoragePaths::requireDriveConnected(bundle()->url(), "Lesson", m_parts.defaults, m_parts.mounts);
    struct stat st { };
    if (::stat(bundle()->projectURL().c_str(), &st) != 0)
        return;
    SessionSnapshot snapshot { *bundle(), *project(), strokes(), events(), {} };
    if (m_pendingTitle)
        snapshot.change = [title = *m_pendingTitle](Project& p) { p.title = title; };
    // The move waits for this one save: the same writer, in line behind any save already queued.
    QFuture<SessionSaveResult> saving = m_writer.save(std::move(snapshot));
    saving.waitForFinished();
    const SessionSaveResult result = saving.result();
    if (!result.ok())
        throw Error(*result.error);
    m_pendingTitle.reset();
}

void SessionController::lessonArrived(const fs::path& url)
{
    setLastReceivedLesson(url);
}

std::optional<Uuid> SessionController::openProjectID() const
{
    return project() ? std::optional<Uuid>(project()->id) : std::nullopt;
}

void SessionController::rebuildIfAbandoned(const ProjectBundle& target)
{
    struct stat st { };
    if (::lstat(target.recordingMarkerURL().c_str(), &st) == 0)
        m_parts.recovery.rebuild(target);
}

} // namespace glyphory
