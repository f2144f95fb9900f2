#pragma once
// The writer of a recording's journal. A recording application makes one journal for the bundle
// it records into, hands it every change, asks now and then for what was written to be forced to
// disk, and finishes it when the recording ends.
//
// Healthy, each change costs one compact line appended to "journal.jsonl" (forced to disk only
// when asked). When a line cannot be written even after one retry, the journal turns degraded for
// good: from then on every change rewrites the whole lesson as ".recording-snapshot.json", whose
// sequence number makes the replay skip the lines already in the journal. Either way a crash
// leaves a bundle from which the replay rebuilds the lesson up to the last change on disk.
// `finish` saves the lesson into the ordinary files and empties the recording files.
//
// Threads: `create` runs on the caller's thread. Every other operation except the two failure
// accessors is queued as one work item on the journal's own worker thread and runs there in call
// order; the journal's file handle and its copy of the lesson are touched only there. Each work
// item holds a strong reference, so queued work keeps the journal alive. `onError` is called on
// the worker thread, never under a lock.
//
// The journal neither creates nor removes the marker ".recording".

#include "core/lesson/ProjectBundle.h"
#include "core/lesson/RecordingChange.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace glyphory {

class RecordingJournal : public std::enable_shared_from_this<RecordingJournal> {
public:
    // Receives the description (what()) of an error no caller waits for; called on the worker.
    using ErrorCallback = std::function<void(const std::string&)>;

    // Loads the bundle and opens its "journal.jsonl" (which must exist) at its end. Fails with
    // ProjectBundleError::unfinishedRecording when the journal is non-empty or a checkpoint is
    // present, and with the error of loading the bundle or opening the journal.
    static std::shared_ptr<RecordingJournal> create(const ProjectBundle& bundle, ErrorCallback onError);
    ~RecordingJournal();
    RecordingJournal(const RecordingJournal&) = delete;
    RecordingJournal& operator=(const RecordingJournal&) = delete;

    // Queues one change; with `sync` its line is forced to disk right after it is written.
    void record(RecordingChange change, bool sync = false);
    // Queues: take this project and these strokes (a repeated id replaces the earlier stroke),
    // force the journal and write a checkpoint. Failures go to `onError` only.
    void checkpoint(Project project, std::vector<Stroke> strokes);
    // Ready once everything queued before has run and is on disk (degraded: once a fresh
    // checkpoint is). A failure reaches only the future.
    std::future<void> synchronize();
    // Ends the recording: once the lesson is durable in a checkpoint, saves it into the ordinary
    // files and empties the recording files. A failure before the checkpoint is durable reaches
    // the future and leaves the journal usable (call again); later failures leave the recording
    // files for the readers and go to `onError`, and the future still succeeds. Once finished,
    // changes, checkpoints and synchronize do nothing.
    std::future<void> finish(Project project, std::vector<Stroke> strokes);

    // The first failure to write a line or a degraded-mode checkpoint; null when none. Any thread.
    std::exception_ptr currentFailure() const;
    bool hasFailed() const;

private:
    class Worker;
    RecordingJournal(ProjectBundle bundle, ErrorCallback onError);

    void post(std::function<void(RecordingJournal&)> work);
    void recordNow(const RecordingChange& change, bool sync);
    void checkpointNow(Project project, std::vector<Stroke> strokes);
    void synchronizeNow();
    void finishNow(Project project, std::vector<Stroke> strokes);

    void appendLine(const std::string& line, bool sync);
    void forceJournal();
    void writeCheckpoint(const LessonContents& lesson);
    LessonContents ownLesson() const;
    // Records the first failure and reports it; later ones are dropped.
    void recordFailure(std::exception_ptr error);
    void report(std::exception_ptr error, const char* context) const;

    const ProjectBundle m_bundle;
    const ErrorCallback m_onError;
    int m_fd = -1; // "journal.jsonl"; replaced when an append is retried
    std::uint64_t m_sequence = 0;
    RecordingState m_state; // the journal's copy of the lesson
    bool m_finished = false;

    mutable std::mutex m_statusLock; // guards m_failure only
    std::exception_ptr m_failure;

    std::unique_ptr<Worker> m_worker; // last member: stopped before the rest goes
};

} // namespace glyphory
