#pragma once
// Completing an upload: the checks against the final file list, the lesson document and its
// media, then the durable move into the library (or, for a repair, the resent files put in
// place), and only then the acknowledgement.
//
// Threads: the upload worker's, as a step of it: made for one lessonComplete and dropped after
// it. It works on the worker's state and answers the tablet through the worker's own replies
// (pause, reject, acknowledge), so a completion ends the way every other upload failure does.

#include "core/wire/LessonTransferPayloads.h"

#include <exception>
#include <filesystem>

namespace glyphory {

class LessonReceiveWorker;
struct UploadWorkerState;

class LessonCompletion {
public:
    explicit LessonCompletion(LessonReceiveWorker& worker);

    // Acknowledges a lesson already in the library, else checks and commits the staged upload.
    // Never throws: a failure ends as a paused or rejected upload.
    void complete(const LessonCompletePayload& complete);

private:
    void checkAndFinish(const LessonCompletePayload& complete, const std::filesystem::path& staging);
    void finishRepair(const Uuid& lessonID, const std::filesystem::path& bundle);
    void finishNewLesson(const LessonCompletePayload& complete, const std::filesystem::path& staging);
    // Refuses the commit of `lessonID` while the lessons are about to move or moving.
    bool commitRefused(const Uuid& lessonID);
    void completionFailed(
        const Uuid& lessonID, const std::filesystem::path& staging, const std::exception_ptr& error);

    LessonReceiveWorker& m_worker;
    UploadWorkerState& m_state; // the worker's
};

} // namespace glyphory
