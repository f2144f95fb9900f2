/*
 * Keeps an in-memory list of lessons in step with the disk and carries out changes to single
 * lessons. A scan request leads to a listing on the thread pool, whose result comes back to the
 * main thread, replaces the list and prunes the thumbnails. Thumbnail, trash and rename are
 * coroutines that wait for background work and then resume to update the same state. Each holds a
 * copy of m_alive and checks it after the wait, before touching a member, because the library may
 * have been destroyed meanwhile.
 */
#include "core/library/MacLessonLibrary.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/lesson/ProjectBundle.h"
#include "core/storage/IntakeHousekeeping.h"
#include "core/storage/MacStoragePaths.h"
#include "core/support/Clock.h"

#include <QCoroFuture>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>
#include <QtConcurrent>

namespace glyphory {
namespace fs = std::filesystem;

Q_LOGGING_CATEGORY(lcLibrary, "app.glyphory.studio.mac.library")

namespace {

void writeTitleInProject(const fs::path& bundle, const std::optional<std::string>& title)
{
    ProjectBundle(bundle).updateProject([&](Project& project) { project.title = title; });
}

// Strips ASCII white space only; other Unicode spaces stay. For "  Loops " a stops at 2 and b at
// 7, so substr(2, 5) gives "Loops". Text that is all blanks ends with a equal to b and gives an
// empty string.
std::string trimmed(const std::string& text)
{
    const auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t a = 0, b = text.size();
    while (a < b && isSpace(text[a]))
        ++a;
    while (b > a && isSpace(text[b - 1]))
        --b;
    return text.substr(a, b - a);
}

} // namespace

// Works on the text alone: symbolic links are not resolved and the path need not exist.
// "/a/b/../c/" normalises to "/a/c/", which has no filename, so its parent "/a/c" is returned. A
// bare root is left as it is.
fs::path standardizedPath(const fs::path& path)
{
    auto normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

MacLessonLibrary::MacLessonLibrary(ExportActivityCenter& activity, PlacesSource places, Options options)
    : m_options(std::move(options))
    , m_places(std::move(places))
    , m_activity(activity)
    , m_durations(std::make_shared<LessonDurationCache>())
{
    // Filled in once here, so rename can call the writer without testing it.
    if (!m_options.writeTitle)
        m_options.writeTitle = writeTitleInProject;
}

MacLessonLibrary::~MacLessonLibrary()
{
    *m_alive = false;
    // Waits for the scan only. A trash move or rename still running finishes later, uses its own
    // copies, and finds m_alive false.
    m_scan.waitForFinished();
}

MacLessonLibrary::PlacesSource MacLessonLibrary::placesOf(const Defaults& defaults, const MountTable& mounts)
{
    return [&defaults, &mounts] {
        LibraryPlaces places;
        places.roots = MacStoragePaths::lessonRoots(defaults);
        places.exportsFolder = MacStoragePaths::exportsFolder(defaults);
        // This check holds references and goes with the places to the pool, unlike the two values
        // above, which are settled when the source is called.
        places.isDriveConnected = [&defaults, &mounts](const fs::path& folder) {
            return MacStoragePaths::isDriveConnected(folder, defaults, mounts);
        };
        return places;
    };
}

// The pointer leads into m_lessons and is invalid once the list is replaced, so don't keep it
// across a scan or a trash. Paths are compared as given, without standardizedPath.
const MacLesson* MacLessonLibrary::lesson(const fs::path& url) const
{
    for (const auto& l : m_lessons) {
        if (l.url == url)
            return &l;
    }
    return nullptr;
}

// The request is a flag, not a count: three calls during a scan leave it true once and lead to one
// more scan. While m_scanning is set, the timer started after the scan picks the flag up.
void MacLessonLibrary::requestScan()
{
    m_scanRequested = true;
    if (!m_scanning)
        startScan();
}

// Entered from requestScan when idle and from the timer after each scan. m_scanning stays true
// through the spacing, so a request made then waits for the timer; it drops only when the timer
// finds no new request.
void MacLessonLibrary::startScan()
{
    if (!m_scanRequested) {
        m_scanning = false;
        Q_EMIT scanningChanged();
        return;
    }
    // Cleared before the listing starts, not after it: a request made during the listing may be
    // about a change the listing has already passed.
    m_scanRequested = false;
    if (!m_scanning) {
        m_scanning = true;
        Q_EMIT scanningChanged();
    }
    // The places are read here, on the main thread, and the listing runs on the pool.
    auto places = m_places();
    // The task shares ownership of the cache, which also carries over from one scan to the next.
    auto cache = m_durations;
    auto* watcher = new QFutureWatcher<std::vector<MacLesson>>(this);
    // Connected before setFuture below, so a scan that finishes quickly cannot have its signal
    // missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        applySnapshot(watcher->result());
        QTimer::singleShot(m_options.scanSpacing, this, [this] { startScan(); });
    });
    m_scan
        = QtConcurrent::run([places = std::move(places), cache] { return scanLessons(places, cache.get()); });
    watcher->setFuture(m_scan);
}

void MacLessonLibrary::applySnapshot(std::vector<MacLesson> lessons)
{
    const double startedAt = Clock::system().uptime();
    std::set<fs::path> urls;
    // The paths are gathered before the list is moved away; the pruning below needs them.
    for (const auto& l : lessons)
        urls.insert(l.url);
    setLessons(std::move(lessons));
    const auto before = m_thumbnails.size();
    std::erase_if(m_thumbnails, [&](const auto& entry) { return !urls.contains(entry.first); });
    if (m_thumbnails.size() != before)
        Q_EMIT thumbnailsChanged();
    // Counted and signalled even when the list came out unchanged, since lessonsChanged stays
    // silent then.
    ++m_completedScans;
    Q_EMIT scanCompleted();
    logSlowMainWork("library snapshot", startedAt, Clock::system());
}

void MacLessonLibrary::setLessons(std::vector<MacLesson> lessons)
{
    if (lessons == m_lessons)
        return;
    m_lessons = std::move(lessons);
    Q_EMIT lessonsChanged();
}

void MacLessonLibrary::setLastError(std::optional<std::string> text)
{
    if (text == m_lastError)
        return;
    m_lastError = std::move(text);
    Q_EMIT lastErrorChanged();
}

// An unknown path changes nothing. The mark lives only in the current list; the next snapshot
// replaces it with what the scan found.
void MacLessonLibrary::markExported(const fs::path& url)
{
    for (auto& l : m_lessons) {
        if (l.url == url) {
            if (!l.exported) {
                l.exported = true;
                Q_EMIT lessonsChanged();
            }
            return;
        }
    }
}

QCoro::Task<void> MacLessonLibrary::thumbnail(MacLesson lesson)
{
    if (m_thumbnails.contains(lesson.url) || !m_options.thumbnails)
        co_return;
    auto alive = m_alive;
    auto future = m_options.thumbnails(lesson.url);
    const auto frames = co_await future;
    // Liveness is tested first, as the members below are gone with the library. A picture stored
    // for a lesson that has since left the list is dropped by the next snapshot.
    if (!*alive || frames.empty() || frames.front().isNull())
        co_return;
    m_thumbnails[lesson.url] = frames.front();
    Q_EMIT thumbnailsChanged();
}

std::optional<std::string> MacLessonLibrary::trashBlockReason(
    const MacLesson& lesson, const SessionView& session) const
{
    // Both paths are standardised, so a trailing separator cannot hide a match. An open lesson
    // that is neither recording nor stopping does not block.
    if (session.bundle && standardizedPath(*session.bundle) == standardizedPath(lesson.url)
        && (session.isRecording || session.isStopping))
        return "Can't trash while recording";
    if (m_activity.activeLessonIDs().contains(lesson.id))
        return "Can't trash while exporting";
    return std::nullopt;
}

QCoro::Task<void> MacLessonLibrary::moveToTrash(MacLesson lesson, SessionView session)
{
    if (const auto reason = trashBlockReason(lesson, session))
        throw LibraryError(*reason);
    auto alive = m_alive;
    const auto url = lesson.url;
    // Recycling may copy across file systems, so it runs off the main thread.
    auto future = QtConcurrent::run([url]() -> std::optional<std::string> {
        QFile file(QString::fromStdString(url.string()));
        if (file.moveToTrash())
            return std::nullopt;
        return "Couldn't move \"" + url.filename().string() + "\" to the Trash: "
            + (file.errorString().isEmpty() ? std::string("the desktop refused")
                                            : file.errorString().toStdString())
            + ".";
    });
    // The worker returns its failure as text, which can be thrown without the library; only the
    // updates below need it alive.
    const auto failure = co_await future;
    if (failure)
        throw LibraryError(*failure);
    if (!*alive)
        co_return;
    if (m_thumbnails.erase(url))
        Q_EMIT thumbnailsChanged();
    // Edited as a copy and handed to setLessons, which notifies only if the lesson was still
    // listed.
    auto kept = m_lessons;
    std::erase_if(kept, [&](const MacLesson& l) { return l.url == url; });
    setLessons(std::move(kept));
    if (onLessonTrashed)
        onLessonTrashed(url);
}

QCoro::Task<void> MacLessonLibrary::rename(MacLesson lesson, std::string title)
{
    auto text = trimmed(title);
    // A blank title becomes none, which clears the stored one.
    std::optional<std::string> newTitle = text.empty() ? std::nullopt : std::optional(text);
    auto alive = m_alive;
    // Copied so that the worker never reads m_options, which may go while it runs.
    auto writer = m_options.writeTitle;
    const auto url = lesson.url;
    auto future = QtConcurrent::run([writer, url, newTitle]() -> std::optional<std::string> {
        try {
            writer(url, newTitle);
            return std::nullopt;
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
    const auto failure = co_await future;
    if (!*alive)
        co_return;
    if (failure) {
        // The technical reason goes to the log; the user sees a fixed sentence.
        qCCritical(lcLibrary, "Rename failed reason=%s", failure->c_str());
        setLastError("Couldn't rename the lesson. Try again in a moment.");
        co_return;
    }
    // Success clears an earlier error. The list is not edited here: the new title appears once the
    // requested scan has read it back.
    setLastError(std::nullopt);
    requestScan();
}

} // namespace glyphory
