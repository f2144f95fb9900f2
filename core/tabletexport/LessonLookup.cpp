// Finding or awaiting the lesson of a request: a search of the lesson roots off the main
// thread, and a one-shot wait that exactly one of an arrival, a failed upload, a cancel or the
// 600 s time-out ends.

#include "core/tabletexport/LessonLookup.h"
#include "core/exportjob/OffMainThread.h"
#include "core/support/Clock.h"
#include "core/tabletexport/MacExportService.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/lesson/ProjectBundle.h"
#include "core/storage/MacStorage.h"
#include "core/storage/StorageGuard.h"

#include <QCoroFuture>

namespace glyphory {

using exportservice::offMainThread;

namespace {

constexpr double kLessonWaitSeconds = 600;

// The lesson roots to search: the lessons folder, then an unfinished move's destination, each
// only while its drive is mounted. Cheap (settings and the mount table): read on the main
// thread, so the search below owns everything it reads.
std::vector<std::filesystem::path> connectedRoots(const Defaults& defaults, const MountTable& table)
{
    std::vector<std::filesystem::path> roots;
    for (const auto& root : MacStoragePaths::lessonRoots(defaults))
        if (MacStoragePaths::isDriveConnected(root, defaults, table))
            roots.push_back(root);
    return roots;
}

// The first library bundle whose project carries `lessonID`: direct entries of each root in
// order, named "*.glyphory", hidden entries skipped, unreadable ones ignored.
std::optional<std::filesystem::path> searchLibrary(
    const Uuid& lessonID, const std::vector<std::filesystem::path>& roots)
{
    for (const auto& root : roots) {
        std::error_code error;
        std::filesystem::directory_iterator it(root, error);
        if (error)
            continue;
        for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            const auto& entry = it->path();
            const auto name = entry.filename().string();
            if (name.empty() || name.front() == '.' || entry.extension() != ".glyphory")
                continue;
            try {
                if (ProjectBundle(entry).loadProject().id == lessonID)
                    return entry;
            } catch (const std::exception&) {
                continue;
            }
        }
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<std::filesystem::path> LessonLookup::bundle(Uuid lessonID, bool arrivalOnly)
{
    QCoro::Task<void> storage = requireStorageAvailable(m_state.storage, true);
    co_await std::move(storage);
    // A cancel that came before the wait began ends the job now rather than after the wait,
    // which nothing else would end early.
    if (m_state.cancelRequested.contains(lessonID))
        throw ExportFailure("Cancelled on Mac.");
    auto promise = std::make_shared<QPromise<std::variant<path, std::string>>>();
    promise->start();
    QFuture<std::variant<path, std::string>> outcome = promise->future();
    m_state.wait = MacExportState::Wait { lessonID, promise };
    const std::uint64_t waitNumber = ++m_state.waitNumber;
    locate(lessonID, arrivalOnly);
    waitTimeoutTask(lessonID, waitNumber);
    const std::variant<path, std::string> result = co_await outcome;
    if (const auto* message = std::get_if<std::string>(&result))
        throw ExportFailure(*message);
    co_return std::get<path>(result);
}

QCoro::Task<void> LessonLookup::locate(Uuid lessonID, bool arrivalOnly)
{
    const std::weak_ptr<bool> alive = m_state.alive;
    std::optional<path> found;
    if (!arrivalOnly) {
        const auto roots = connectedRoots(m_state.storage.defaults(), m_state.storage.mountTable());
        QCoro::Task<std::optional<path>> searching
            = offMainThread([lessonID, roots] { return searchLibrary(lessonID, roots); });
        found = co_await std::move(searching);
    }
    if (!alive.lock() || !m_state.wait || m_state.wait->id != lessonID)
        co_return;
    if (!found) {
        m_voice.setStatus("Waiting for lesson from iPad…");
        m_voice.setFraction(0.0);
        m_state.activity.markWaitingForLesson(MacExportService::activityID(lessonID));
        co_return;
    }
    resumeWaiting(lessonID, *found);
}

QCoro::Task<void> LessonLookup::waitTimeoutTask(Uuid lessonID, std::uint64_t waitNumber)
{
    const std::weak_ptr<bool> alive = m_state.alive;
    QCoro::Task<void> sleeping = m_state.clock.sleep(kLessonWaitSeconds);
    co_await std::move(sleeping);
    if (!alive.lock() || waitNumber != m_state.waitNumber || !m_state.wait || m_state.wait->id != lessonID)
        co_return;
    endWait(std::string("Lesson did not arrive within 10 minutes."));
}

QCoro::Task<void> LessonLookup::lessonArrived(path url)
{
    const std::weak_ptr<bool> alive = m_state.alive;
    QCoro::Task<std::optional<Uuid>> reading = offMainThread([url]() -> std::optional<Uuid> {
        try {
            return ProjectBundle(url).loadProject().id;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
    const std::optional<Uuid> id = co_await std::move(reading);
    if (alive.lock())
        resumeWaiting(id, url);
}

void LessonLookup::resumeWaiting(const std::optional<Uuid>& lessonID, const path& url)
{
    if (!m_state.wait || !lessonID || m_state.wait->id != *lessonID)
        return;
    endWait(url);
}

void LessonLookup::lessonTransferFailed(const Uuid& lessonID, const std::string& message)
{
    if (!m_state.wait || m_state.wait->id != lessonID)
        return;
    endWait(message);
}

void LessonLookup::endWait(std::variant<path, std::string> outcome)
{
    // Emptied before it is resumed, all in one main-thread step: whoever comes second finds no
    // wait, and the pending time-out no longer matches.
    auto promise = std::move(m_state.wait->promise);
    m_state.wait.reset();
    ++m_state.waitNumber;
    promise->addResult(std::move(outcome));
    promise->finish();
}

QCoro::Task<void> MacExportService::lessonArrived(path url)
{
    return m_lookup.lessonArrived(std::move(url));
}

void MacExportService::lessonTransferFailed(const Uuid& lessonID, const std::string& message)
{
    m_lookup.lessonTransferFailed(lessonID, message);
}

} // namespace glyphory
