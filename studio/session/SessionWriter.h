#pragma once
// The one writer of the open lesson. saveProject() hands it a snapshot of the lesson; it runs the
// bundle's merging save (ProjectBundle::saveSession) on its own worker thread, one snapshot at a
// time in the order given, and answers through a future.
//
// A snapshot shares the strokes with the session (each stroke is immutable once made), so taking
// one costs a copy of pointers, not of points.
//
// Threads: save() from any thread (the session calls it on the main thread); the work runs on the
// writer's one thread. The destructor waits for queued saves to finish.

#include "core/lesson/ProjectBundle.h"

#include <QFuture>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

using StrokeRef = std::shared_ptr<const Stroke>;
using SharedEvents = std::shared_ptr<const std::vector<InputEvent>>;

struct SessionSnapshot {
    ProjectBundle bundle { std::filesystem::path() };
    Project project;
    std::vector<StrokeRef> strokes;
    SharedEvents events;
    // The session's own change of a field it does not own (the open lesson's title).
    std::function<void(Project&)> change;
};

struct SessionSaveResult {
    std::optional<std::string> error; // the error's sentence; none on success
    Project written; // the document on disk after a good save
    bool ok() const { return !error; }
};

class SessionWriter {
public:
    SessionWriter();
    ~SessionWriter();
    SessionWriter(const SessionWriter&) = delete;
    SessionWriter& operator=(const SessionWriter&) = delete;

    QFuture<SessionSaveResult> save(SessionSnapshot snapshot);

    // The save itself, on the calling thread (what the worker runs).
    static SessionSaveResult write(const SessionSnapshot& snapshot);

private:
    std::unique_ptr<QThreadPool> m_pool; // one thread: saves run in order
};

} // namespace glyphory
