/*
 * Feeds look saves through one serial queue and turns each outcome into a future's value, with
 * afterQueuedSaves posting an empty task to the same queue as a marker.
 */
#include "preview/look/PreviewSaveQueue.h"

#include "render/pipeline/SerialQueue.h"

#include <QFutureInterface>

#include <exception>

namespace glyphory::preview {

namespace {

SerialQueue& saveWorker()
{
    // Built on first use; C++ guards a local static's construction, so the first callers may come
    // from several threads.
    static SerialQueue queue("preview.save");
    return queue;
}

} // namespace

QFuture<std::optional<QString>> queueLookSave(std::function<void()> work)
{
    QFutureInterface<std::optional<QString>> outcome;
    outcome.reportStarted();
    saveWorker().async([outcome, work = std::move(work)]() mutable {
        // Stays empty on success. Both catches matter: an escaping exception would skip the
        // reporting below and leave the future unfinished.
        std::optional<QString> error;
        try {
            work();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("The lesson could not be written.");
        }
        outcome.reportResult(error);
        outcome.reportFinished();
    });
    return outcome.future();
}

QFuture<void> afterQueuedSaves()
{
    QFutureInterface<void> done;
    done.reportStarted();
    saveWorker().async([done]() mutable { done.reportFinished(); });
    return done.future();
}

} // namespace glyphory::preview
