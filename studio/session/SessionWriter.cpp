/*
 * Queues each snapshot on a pool of one thread and turns the outcome of the bundle's save, good or
 * failed, into a result value for the future.
 */
#include "studio/session/SessionWriter.h"

#include <QtConcurrent/QtConcurrentRun>

namespace glyphory {

SessionWriter::SessionWriter()
    : m_pool(std::make_unique<QThreadPool>())
{
    m_pool->setMaxThreadCount(1);
    // The worker stays for the run: a save every few seconds should not start a thread each time.
    m_pool->setExpiryTimeout(-1);
}

SessionWriter::~SessionWriter()
{
    m_pool->waitForDone();
}

QFuture<SessionSaveResult> SessionWriter::save(SessionSnapshot snapshot)
{
    // The snapshot is moved into the task, so the caller's later changes to its own lists do not
    // reach a queued save.
    return QtConcurrent::run(m_pool.get(), [snapshot = std::move(snapshot)] { return write(snapshot); });
}

SessionSaveResult SessionWriter::write(const SessionSnapshot& snapshot)
{
    SessionSaveResult result;
    try {
        std::vector<const Stroke*> strokes;
        strokes.reserve(snapshot.strokes.size());
        for (const StrokeRef& s : snapshot.strokes)
            strokes.push_back(s.get());
        // Stands in for a null event list, so the save receives an empty list.
        static const std::vector<InputEvent> none;
        result.written = snapshot.bundle.saveSession(
            snapshot.project, strokes, snapshot.events ? *snapshot.events : none, snapshot.change);
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

} // namespace glyphory
