#pragma once
// What the upload worker tells the rest of the application: the messages for the tablet, the
// progress and outcome of each upload for the activity list, and one line per notable event.
//
// The worker calls these on its own thread, in order; an implementation hands them to the
// main thread (LessonReceiver) or records them (tests). Only linkConnected() answers, so only
// it may wait for the main thread.

#include "core/support/Uuid.h"
#include "core/wire/LessonTransferPayloads.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace glyphory {

class IntakeEvents {
public:
    virtual ~IntakeEvents() = default;

    // lessonResumeInfo and lessonReceived for the tablet.
    virtual void sendResumeInfo(const LessonResumeInfoPayload& payload) = 0;
    virtual void sendReceived(const LessonReceivedPayload& payload) = 0;
    // Whether the link is connected now.
    virtual bool linkConnected() = 0;

    // The upload row: progress, arrival (library URL and the project's title) and failure.
    virtual void receiveProgress(
        const Uuid& lessonID, const std::string& name, std::int64_t bytes, std::int64_t total)
        = 0;
    virtual void receiveFinished(
        const Uuid& lessonID, const std::filesystem::path& url, const std::optional<std::string>& title)
        = 0;
    virtual void receiveFailed(const Uuid& lessonID, const std::string& message) = 0;

    // A line of the intake's log ("Lesson upload paused …", "Resume state …").
    virtual void note(const std::string& line) = 0;
};

} // namespace glyphory
