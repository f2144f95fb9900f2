#include "core/recording/RecordingJournal.h"

#include "core/support/AtomicFile.h"

#include <QLoggingCategory>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <thread>
#include <unistd.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lcJournal, "app.glyphory.studio.lesson")

std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

int openJournal(const fs::path& file)
{
    // Neither created nor truncated: the journal belongs to the bundle, not to us.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError("Cannot open", file, errno);
    return fd;
}

off_t seekOrThrow(int fd, off_t offset, int whence, const fs::path& file)
{
    const off_t at = ::lseek(fd, offset, whence);
    if (at < 0)
        throw FileError("Cannot seek in", file, errno);
    return at;
}

void syncOrThrow(int fd, const fs::path& file)
{
    if (::fdatasync(fd) != 0)
        throw FileError("Cannot sync", file, errno);
}

} // namespace

// A serial executor: one thread running posted items in order. The thread keeps the shared
// state alive, so the worker may be destroyed by one of its own items (the journal's last
// reference going away at the end of a work item): then the thread is detached and ends once
// the queue, necessarily empty by then, is seen closed.
class RecordingJournal::Worker {
public:
    Worker()
        : m_state(std::make_shared<State>())
        , m_thread([state = m_state] { run(*state); })
    { }

    ~Worker()
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->closed = true;
        }
        m_state->wake.notify_one();
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }

    void post(std::function<void()> item)
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->items.push_back(std::move(item));
        }
        m_state->wake.notify_one();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> items;
        bool closed = false;
    };

    static void run(State& state)
    {
        for (;;) {
            std::function<void()> item;
            {
                std::unique_lock lock(state.mutex);
                state.wake.wait(lock, [&] { return !state.items.empty() || state.closed; });
                if (state.items.empty())
                    return;
                item = std::move(state.items.front());
                state.items.pop_front();
            }
            item();
        }
    }

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// --- creation -------------------------------------------------------------------------------

RecordingJournal::RecordingJournal(ProjectBundle bundle, ErrorCallback onError)
    : m_bundle(std::move(bundle))
    , m_onError(std::move(onError))
{ }

std::shared_ptr<RecordingJournal> RecordingJournal::create(const ProjectBundle& bundle, ErrorCallback onError)
{
    // A journal never starts over a recording that has not been finished or recovered.
    if (bundle.hasUnfinishedRecording())
        throw ProjectBundleError::unfinishedRecording(bundle.url());
    std::shared_ptr<RecordingJournal> journal(new RecordingJournal(bundle, std::move(onError)));
    // The ordinary files (no recording files are present): project, strokes and "events.json".
    journal->m_state = RecordingState(bundle.loadContents());
    journal->m_fd = openJournal(bundle.journalURL());
    try {
        seekOrThrow(journal->m_fd, 0, SEEK_END, bundle.journalURL());
    } catch (...) {
        ::close(journal->m_fd);
        journal->m_fd = -1;
        throw;
    }
    journal->m_worker = std::make_unique<Worker>();
    qCDebug(lcJournal) << "Journal started for" << QString::fromStdString(bundle.url().string());
    return journal;
}

RecordingJournal::~RecordingJournal()
{
    m_worker.reset();
    if (m_fd >= 0)
        ::close(m_fd); // a failure to close changes nothing for a journal going away
}

// --- the operations -------------------------------------------------------------------------

void RecordingJournal::post(std::function<void(RecordingJournal&)> work)
{
    m_worker->post([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

void RecordingJournal::record(RecordingChange change, bool sync)
{
    post([change = std::move(change), sync](RecordingJournal& j) { j.recordNow(change, sync); });
}

void RecordingJournal::checkpoint(Project project, std::vector<Stroke> strokes)
{
    post([project = std::move(project), strokes = std::move(strokes)](
             RecordingJournal& j) mutable { j.checkpointNow(std::move(project), std::move(strokes)); });
}

std::future<void> RecordingJournal::synchronize()
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    post([done](RecordingJournal& j) {
        try {
            j.synchronizeNow();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    return result;
}

std::future<void> RecordingJournal::finish(Project project, std::vector<Stroke> strokes)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    post([done, project = std::move(project), strokes = std::move(strokes)](RecordingJournal& j) mutable {
        try {
            j.finishNow(std::move(project), std::move(strokes));
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    return result;
}

std::exception_ptr RecordingJournal::currentFailure() const
{
    std::lock_guard lock(m_statusLock);
    return m_failure;
}

bool RecordingJournal::hasFailed() const
{
    std::lock_guard lock(m_statusLock);
    return m_failure != nullptr;
}

// --- work on the worker ---------------------------------------------------------------------

void RecordingJournal::recordNow(const RecordingChange& change, bool sync)
{
    if (m_finished)
        return;
    m_state.apply(change);
    if (m_sequence == std::numeric_limits<std::uint64_t>::max()) {
        // Never reached in practice; numbering on would make later lines look older.
        recordFailure(std::make_exception_ptr(Error("The recording has too many changes to number.")));
    } else {
        ++m_sequence;
    }

    if (hasFailed()) {
        // Degraded: the whole lesson after every change. A failure is tried once more at once.
        try {
            writeCheckpoint(ownLesson());
            return;
        } catch (...) { }
    } else {
        try {
            const std::string line = json::encodeCompact(RecordingJournalEntry { m_sequence, change }) + "\n";
            appendLine(line, sync);
            return;
        } catch (...) {
            recordFailure(std::current_exception());
        }
    }
    try {
        writeCheckpoint(ownLesson());
    } catch (...) {
        report(std::current_exception(), "Recording checkpoint failed");
    }
}

void RecordingJournal::checkpointNow(Project project, std::vector<Stroke> strokes)
{
    if (m_finished)
        return;
    std::vector<InputEvent> events = m_state.events();
    m_state = RecordingState(LessonContents { std::move(project), std::move(strokes), std::move(events) });
    try {
        // The lines before the checkpoint must be on disk first, or a crash could leave a
        // checkpoint whose sequence claims lines that never arrived.
        if (!hasFailed())
            forceJournal();
        writeCheckpoint(ownLesson());
    } catch (...) {
        report(std::current_exception(), "Requested checkpoint failed");
    }
}

void RecordingJournal::synchronizeNow()
{
    // After finish a new checkpoint would make the saved lesson an unfinished recording again.
    if (m_finished)
        return;
    if (hasFailed())
        writeCheckpoint(ownLesson());
    else
        forceJournal();
}

void RecordingJournal::finishNow(Project project, std::vector<Stroke> strokes)
{
    if (m_finished)
        return;
    if (!hasFailed())
        forceJournal();
    // Sorted by tStart, a repeated id keeping the later stroke, with the journal's own events.
    const LessonContents lesson
        = RecordingState(LessonContents { std::move(project), std::move(strokes), m_state.events() })
              .contents();
    writeCheckpoint(lesson);

    // The lesson is durable in the checkpoint; what follows only tidies the bundle, and a failure
    // leaves files from which the readers rebuild the same lesson.
    try {
        m_bundle.save(lesson.project, lesson.strokes, lesson.events);
        ProjectBundle::syncFile(m_bundle.projectURL());
        ProjectBundle::syncFile(m_bundle.strokesURL());
        ProjectBundle::syncFile(m_bundle.eventsURL());
        if (hasFailed()) {
            writeFileAtomically(m_bundle.journalURL(), {});
        } else {
            if (::ftruncate(m_fd, 0) != 0)
                throw FileError("Cannot truncate", m_bundle.journalURL(), errno);
            seekOrThrow(m_fd, 0, SEEK_SET, m_bundle.journalURL());
            syncOrThrow(m_fd, m_bundle.journalURL());
        }
        std::error_code ec;
        if (!fs::remove(m_bundle.snapshotURL(), ec) && ec)
            throw FileError("Cannot remove", m_bundle.snapshotURL(), ec.value());
    } catch (...) {
        report(std::current_exception(), "Saving the finished recording failed");
    }
    m_finished = true;
    qCDebug(lcJournal) << "Journal finished at sequence" << m_sequence;
}

// --- files ----------------------------------------------------------------------------------

void RecordingJournal::appendLine(const std::string& line, bool sync)
{
    const fs::path& file = m_bundle.journalURL();
    off_t offset = -1;
    try {
        offset = seekOrThrow(m_fd, 0, SEEK_END, file);
        writeAll(m_fd, line, file);
        if (sync)
            syncOrThrow(m_fd, file);
        return;
    } catch (const std::exception& e) {
        qCWarning(lcJournal, "Journal append failed, retrying once: %s", e.what());
    }

    // One retry on a fresh handle, from the end noted before the first attempt, so that a partly
    // written line is cut away and the line appears exactly once.
    ::close(m_fd);
    m_fd = -1;
    m_fd = openJournal(file);
    if (offset < 0)
        offset = seekOrThrow(m_fd, 0, SEEK_END, file);
    if (::ftruncate(m_fd, offset) != 0)
        throw FileError("Cannot truncate", file, errno);
    seekOrThrow(m_fd, offset, SEEK_SET, file);
    writeAll(m_fd, line, file);
    if (sync)
        syncOrThrow(m_fd, file);
}

void RecordingJournal::forceJournal()
{
    if (m_fd < 0)
        throw FileError("Cannot sync", m_bundle.journalURL(), EBADF);
    syncOrThrow(m_fd, m_bundle.journalURL());
}

void RecordingJournal::writeCheckpoint(const LessonContents& lesson)
{
    const RecordingCheckpoint checkpoint { m_sequence, lesson.project, lesson.strokes, lesson.events };
    // The atomic write forces the file and its folder entry to disk before it returns.
    writeFileAtomically(m_bundle.snapshotURL(), json::encodeCompact(checkpoint));
}

LessonContents RecordingJournal::ownLesson() const
{
    return m_state.contents();
}

void RecordingJournal::recordFailure(std::exception_ptr error)
{
    {
        std::lock_guard lock(m_statusLock);
        if (m_failure)
            return;
        m_failure = error;
    }
    report(error, "Recording journal degraded to checkpoints");
}

void RecordingJournal::report(std::exception_ptr error, const char* context) const
{
    const std::string text = describe(error);
    qCWarning(lcJournal, "%s: %s", context, text.c_str());
    if (m_onError)
        m_onError(text);
}

} // namespace glyphory
