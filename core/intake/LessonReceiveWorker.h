#pragma once
// The upload worker: everything that happens to a lesson the tablet uploads. It answers resume
// queries with the bytes already staged, appends chunks to the staging folder
// (".incoming/<LESSON-ID>" in the lessons folder), checks a completed upload (sizes, lesson
// document, media), makes it durable and moves it into the library under a free name, and
// runs repairs: a library lesson whose media turned out broken gets the broken files sent
// again into a hidden side folder of its bundle (".media-resend-files"), which replace the
// broken files one by one once they play. A marker ".media-resend" in the bundle keeps a
// pending repair across restarts.
//
// Threads: one thread at a time (the receiver runs it on a serial executor); every member runs
// to its end without waiting for the main thread, except the storage refresh's read of the
// move flag and IntakeEvents::linkConnected(). Messages must be handed over in arrival order.
// Failures never escape: they end as a paused upload (the tablet gets the reason), a rejected
// upload (staging folder deleted; a library bundle never is) or a silent drop.

#include "core/intake/IntakeEvents.h"
#include "core/intake/UploadWorkerState.h"
#include "core/wire/LinkMessage.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace glyphory {

class LessonReceiveWorker {
public:
    static constexpr double progressSpacing = 0.25; // s between progress reports per lesson
    static constexpr double acknowledgementSpacing = 2.0; // s between lessonReceived per lesson
    static constexpr std::int64_t chunkLogInterval = 10'485'760;
    static constexpr std::string_view markerName = ".media-resend";
    static constexpr std::string_view sideFolderName = ".media-resend-files";

    // `readMoving` answers whether lessons are being moved (the storage state's flag).
    LessonReceiveWorker(IntakeEvents& events, std::function<bool()> readMoving, const Clock& clock,
        const Defaults& defaults, const MountTable& table);

    // Sweeps stale staging folders once; the receiver calls it before anything else.
    void start();

    // Decodes one upload message (lessonResumeQuery, lessonChunk, lessonComplete) and handles
    // it; anything else, or a payload that does not decode, is ignored.
    void handle(const LinkMessage& message);
    void handleResumeQuery(const LessonResumeQueryPayload& query);
    void handleChunk(const LessonChunkPayload& chunk);
    void handleComplete(const LessonCompletePayload& complete);

    // Repairs (LessonRepairs.cpp).
    void requestMediaResend(const std::filesystem::path& bundle, const std::string& path, bool notify);
    // The repair pass: restores repairs from the markers and announces them while connected.
    void scanLibrary();
    std::filesystem::path stagingURL(const Uuid& lessonID) const;

    // Look-ups and housekeeping.
    bool isInLibrary(const Uuid& lessonID);
    std::optional<std::filesystem::path> libraryBundle(const Uuid& lessonID) const;
    std::vector<std::filesystem::path> libraryBundles() const;
    void pauseUpload(const Uuid& lessonID, const std::string& reason);
    void rejectIncoming(const std::filesystem::path& folder, const std::string& reason);
    void acknowledge(const Uuid& lessonID);

    // While quiesced (a lessons move is planning or copying) no lesson is committed into the
    // lessons folder: a completion that reaches its commit is refused with MacStorage's moving
    // text, like one that finds the move flag set when it asks afresh. Any thread.
    void setQuiesced(bool quiesced) { m_quiesced = quiesced; }

    const UploadWorkerState& state() const { return m_state; }
    std::filesystem::path lessonsFolder() const;

private:
    // A completion is a step of this worker over its state and replies.
    friend class LessonCompletion;

    bool refreshStorage();
    std::optional<std::string> freeSpaceProblem(std::int64_t bytes, const std::filesystem::path& at) const;
    std::string notEnoughSpace(const std::filesystem::path& at) const;
    void publishReceiveSnapshot(const Uuid& lessonID);
    void publishReceiveComplete(const Uuid& lessonID, const std::filesystem::path& url);
    void note(const std::string& line, bool error = false);
    // Where a chunk of `path` is written for this lesson: the side folder for a repair path, the
    // staging folder otherwise; none when a repair does not take that path.
    std::optional<std::filesystem::path> chunkTarget(const Uuid& lessonID, const std::string& path) const;
    std::filesystem::path sideFolder(const std::filesystem::path& bundle) const;
    void writeChunk(const LessonChunkPayload& chunk, const std::filesystem::path& staging);

    IntakeEvents& m_events;
    std::function<bool()> m_readMoving;
    std::atomic<bool> m_quiesced { false };
    UploadStorageRefresh m_refresh;
    const Clock& m_clock;
    const Defaults& m_defaults;
    const MountTable& m_table;
    UploadWorkerState m_state;
    LessonChunkPayload m_chunk; // the chunk being handled; its data buffer is reused
};

// Forces a folder tree's files and folders to disk, deepest first (the folder itself last).
void syncTree(const std::filesystem::path& folder);

} // namespace glyphory
