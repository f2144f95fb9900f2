/*
 * Opens and creates lessons, saves the open one and changes titles, with saves handed to m_writer
 * and title lookups to the thread pool. The methods share the session's bundle and project, and
 * m_pendingTitle, which setTitle() sets, save() and saveBeforeMove() send along and makeOpen()
 * clears. While a recording runs or stops, open() and newProject() go through afterStop() first;
 * both then fill the session through makeOpen(). rename() turns a lesson id into a path and passes
 * it to setTitle(), which saves the open lesson or edits another bundle on disk.
 */
#include "studio/session/SessionLessons.h"
#include "studio/session/SessionController.h"

#include <QCoroFuture>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <sys/stat.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {
// The journal and the recording code use the same category name, so one logging rule covers all
// three.
Q_LOGGING_CATEGORY(lcLessons, "app.glyphory.studio.mac.export")

QFuture<bool> answered(bool value)
{
    return QtFuture::makeReadyFuture(value);
}

// The id a background step hands back, or the sentence of its failure.
struct Answer {
    // Exactly one of the two is set: the id after a good update, the error after a failed one.
    std::optional<Uuid> id;
    std::optional<std::string> error;
};

// The first bundle in the lesson roots (connected ones, in order, entries sorted by name, hidden
// ones left out) whose project has `lessonID`.
std::optional<fs::path> findLesson(const std::vector<fs::path>& roots, const Uuid& lessonID)
{
    for (const fs::path& root : roots) {
        std::vector<fs::path> entries;
        // A root that cannot be read just yields no entries, and an error part-way through keeps
        // the entries listed so far; the search then goes on.
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        // Directory order is unspecified, so sorting makes the choice repeatable when two bundles
        // carry the same id. Root order still comes first: a match in an earlier root wins
        // whatever its name.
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
    // The path and title move into the task, so it depends on nothing the caller holds. Exceptions
    // become Answer::error, which lets the caller tell failure from success without a throwing
    // future.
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

// Checks, snapshot, mark and generation are taken in one go on the main thread, so no change can
// slip between the snapshot and the mark that stands for it. The continuation runs later with the
// session as its context, when lines, titles or even the open lesson may have changed, and
// therefore compares before it clears or replaces anything.
QFuture<bool> SessionLessons::save()
{
    if (!m_parts.lessonsAvailable() || !m_session.bundle()
        || !MacStoragePaths::isDriveConnected(m_session.bundle()->url(), m_parts.defaults, m_parts.mounts)) {
        m_session.setLastError(std::string(SessionController::storageUnavailableText));
        return answered(false);
    }
    struct stat st { };
    // Without its project file the bundle is taken as gone, and the save is refused before
    // anything reaches the writer.
    if (!m_session.project() || ::stat(m_session.bundle()->projectURL().c_str(), &st) != 0) {
        m_session.setLastError(std::string(SessionController::projectFileUnavailableText));
        return answered(false);
    }
    SessionSnapshot snapshot { *m_session.bundle(), *m_session.project(), m_session.strokes(),
        m_session.events(), {} };
    // The outer optional says whether a title waits to be written, the inner one is the title
    // itself. A pending value that holds nullopt therefore still writes, and removes the title.
    if (m_pendingTitle) {
        snapshot.change = [title = *m_pendingTitle](Project& p) { p.title = title; };
    }
    const auto pendingTitle = m_pendingTitle;
    const std::uint64_t generation = m_session.journalGeneration();
    const SessionJournal::Mark mark = m_session.journal() ? m_session.journal()->mark() : 0;
    const ProjectBundle saved = *m_session.bundle();
    return m_writer.save(std::move(snapshot))
        .then(&m_session, [this, pendingTitle, generation, mark, saved](const SessionSaveResult& result) {
            if (!result.ok()) {
                qCWarning(lcLessons) << "Save failed:" << result.error->c_str();
                m_session.setLastError("Could not save project: " + *result.error);
                return false;
            }
            // A mark is a position in one journal's stream. If the journal was replaced while the
            // save ran, the same number would mean other lines in the new one, so the mark is
            // dropped.
            if (m_session.journal() && generation == m_session.journalGeneration())
                m_session.journal()->discardThrough(mark);
            // A title set while this save ran differs from the copy taken earlier and stays
            // pending for the next save.
            if (m_pendingTitle == pendingTitle)
                m_pendingTitle.reset();
            // What others changed on disk (title, look) reaches the open document too.
            if (m_session.bundle() == saved && m_session.project()) {
                // Starts from what the writer put on disk, takes the session's own fields from the
                // live project, then a title still pending, so that neither newer live work nor a
                // newer title is rolled back.
                Project current = result.written;
                ProjectBundle::takeSessionFields(current, *m_session.project());
                if (m_pendingTitle)
                    current.title = *m_pendingTitle;
                // An equal project is not set again, which spares the session a needless
                // replacement.
                if (!(current == *m_session.project()))
                    m_session.setProject(std::move(current));
            }
            return true;
        });
}

void SessionLessons::afterStop(std::function<void()> then)
{
    auto stopping = m_session.stopRecording();
    if (!stopping) {
        then();
        return;
    }
    QPointer<SessionController> self(&m_session);
    // After a stop whose save failed, `then` is dropped: the recorded lesson stays open instead of
    // being replaced by the next one.
    stopping->then(&m_session, [self, then = std::move(then)](bool saved) {
        if (saved && self)
            then();
    });
}

void SessionLessons::makeOpen(const ProjectBundle& opened, LessonContents contents)
{
    std::vector<StrokeRef> refs;
    refs.reserve(contents.strokes.size());
    for (Stroke& s : contents.strokes)
        refs.push_back(std::make_shared<const Stroke>(std::move(s)));
    // Read before the project is moved from below.
    const double duration = contents.project.duration;
    // A pending title belongs to the lesson being replaced; left set, the next save would write it
    // into the new one.
    m_pendingTitle.reset();
    m_session.setBundle(opened);
    m_session.setProject(std::move(contents.project));
    m_session.setStrokes(std::move(refs));
    m_session.setEvents(std::make_shared<const std::vector<InputEvent>>(std::move(contents.events)));
    m_session.setElapsed(duration);
}

void SessionLessons::newProject()
{
    if (m_session.isRecording() || m_session.isStopping()) {
        // Runs the whole method again after the stop, so the recording state is checked afresh.
        afterStop([this] { newProject(); });
        return;
    }
    try {
        // Thrown rather than returned so that a refusal, a missing drive and a failed creation
        // share one handler: the user sees one fixed sentence, the log gets the reason.
        if (const auto refusal = m_parts.storage.requireLessonsAvailable())
            throw StorageError(*refusal);
        const fs::path folder = MacStoragePaths::lessonsFolder(m_parts.defaults);
        MacStoragePaths::requireDriveConnected(folder, "Lesson", m_parts.defaults, m_parts.mounts);
        const ProjectBundle created = ProjectBundle::createNew(folder);
        LessonContents contents { created.loadContents().project, {}, {} };
        makeOpen(created, std::move(contents));
        m_session.setElapsed(0);
        m_session.setLastError(std::nullopt);
    } catch (const std::exception& e) {
        qCWarning(lcLessons) << "New project failed reason=" << e.what();
        m_session.setLastError(std::string(SessionController::newProjectFailedText));
    }
}

void SessionLessons::open(const fs::path& url)
{
    if (m_session.isRecording() || m_session.isStopping()) {
        afterStop([this, url] { open(url); });
        return;
    }
    const ProjectBundle opened(url);
    LessonContents contents;
    try {
        // Loaded in full before the session is touched, so a bundle that fails to load leaves the
        // current lesson open.
        contents = opened.loadContents();
    } catch (const std::exception& e) {
        qCWarning(lcLessons) << "Open lesson failed reason=" << e.what();
        m_session.setLastError(std::string(SessionController::openFailedText));
        return;
    }
    // Taken before makeOpen() consumes the contents; a lesson without sources leaves no current
    // source.
    std::optional<Uuid> first;
    if (!contents.project.sources.empty())
        first = contents.project.sources.front().id;
    makeOpen(opened, std::move(contents));
    m_session.setCurrentSourceID(first);
    m_session.setLastError(std::nullopt);
    m_session.pushCurrentSourceToIPad();
}

// Both arguments are taken by value because the coroutine still needs them after it suspends, when
// a caller's originals may be gone.
QCoro::Task<void> SessionLessons::setTitle(std::optional<std::string> title, fs::path url)
{
    if (const auto refusal = m_parts.storage.requireLessonsAvailable())
        throw StorageError(*refusal);
    MacStoragePaths::requireDriveConnected(url, "Lesson", m_parts.defaults, m_parts.mounts);
    if (m_session.bundle() && m_session.bundle()->url() == url) {
        // The open lesson: its next save writes the title, so a running recording keeps it.
        m_session.changeProject([&](Project& p) { p.title = title; });
        m_pendingTitle = title;
        // On failure m_pendingTitle stays set, so the next save tries the title again even though
        // this call throws.
        if (!co_await save())
            throw Error(
                m_session.lastError().value_or(std::string(SessionController::projectFileUnavailableText)));
        co_return;
    }
    const Answer answer = co_await updateTitleOffThread(url, title);
    if (answer.error)
        throw Error(*answer.error);
    // The path did not match the open lesson before the wait, but the id may now, for instance if
    // that lesson was opened meanwhile. Its live copy then gets the title too.
    if (m_session.project() && m_session.project()->id == answer.id)
        m_session.changeProject([&](Project& p) { p.title = title; });
}

QCoro::Task<void> SessionLessons::rename(LessonTitlePayload payload)
{
    if (const auto refusal = m_parts.storage.requireLessonsAvailable()) {
        m_session.setLastError("Could not rename lesson: " + *refusal);
        co_return;
    }
    // Disconnected roots are left out here, on the main thread, so the background search reads
    // just the drives that are there.
    std::vector<fs::path> roots;
    for (const fs::path& root : MacStoragePaths::lessonRoots(m_parts.defaults))
        if (MacStoragePaths::isDriveConnected(root, m_parts.defaults, m_parts.mounts))
            roots.push_back(root);
    const auto found = co_await findLessonOffThread(roots, payload.lessonID);
    // An id that no connected root holds ends the rename quietly, without a message.
    if (!found)
        co_return;
    try {
        co_await setTitle(payload.title, *found);
    } catch (const std::exception& e) {
        m_session.setLastError(std::string("Could not rename lesson: ") + e.what());
        co_return;
    }
    if (m_parts.requestLibraryScan)
        m_parts.requestLibraryScan();
}

// Blocks the calling thread until the writer is done, so the bundle is settled on disk when the
// caller moves it. With no open lesson, or with its project file gone, there is nothing to save
// and it returns quietly; a disconnected drive throws.
void SessionLessons::saveBeforeMove()
{
    if (!m_session.bundle() || !m_session.project())
        return;
    MacStoragePaths::requireDriveConnected(
        m_session.bundle()->url(), "Lesson", m_parts.defaults, m_parts.mounts);
    struct stat st { };
    if (::stat(m_session.bundle()->projectURL().c_str(), &st) != 0)
        return;
    SessionSnapshot snapshot { *m_session.bundle(), *m_session.project(), m_session.strokes(),
        m_session.events(), {} };
    if (m_pendingTitle)
        snapshot.change = [title = *m_pendingTitle](Project& p) { p.title = title; };
    // The move waits for this one save: the same writer, in line behind any save already queued.
    QFuture<SessionSaveResult> saving = m_writer.save(std::move(snapshot));
    saving.waitForFinished();
    const SessionSaveResult result = saving.result();
    if (!result.ok())
        throw Error(*result.error);
    // No comparison as in save(): the main thread was blocked throughout, so no newer title can
    // have been set.
    m_pendingTitle.reset();
}

} // namespace glyphory
