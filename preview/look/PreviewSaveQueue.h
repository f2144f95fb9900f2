#pragma once
// The one worker on which the preview writes looks into lesson bundles, shared by every preview
// model of the process: saves run one at a time in the order they were queued, so the newest
// look is always written last, and a read queued after them sees them all.
//
// Threads: queue from any thread; the work runs on the worker; the futures finish there (await
// them with QCoro or continue them with a context object to get back to the main thread).

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

namespace glyphory::preview {

// Runs `work` on the save worker; the future gives none when it returned and the error's
// sentence when it threw.
QFuture<std::optional<QString>> queueLookSave(std::function<void()> work);

// Finishes once every save queued before it has run.
QFuture<void> afterQueuedSaves();

} // namespace glyphory::preview
