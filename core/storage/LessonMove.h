#pragma once
// Moving the whole lesson library to another folder (`moveLessons(to:)`): the refusals, the
// settings keys, the observable counters and texts of MacStorage, and re-opening the lesson
// that was open. The copy work itself is LessonMigration, run off the main thread.
//
// Main thread. Refusals and stops are reported only through MacStorage's `error`.
#include "core/storage/LessonIntakeQuiesce.h"
#include "core/storage/MacStorage.h"
#include "core/support/Uuid.h"

#include <QCoroTask>

#include <filesystem>
#include <optional>
#include <string>

namespace glyphory {

// What the move needs of the live session (the application's session controller implements it).
class LessonMoveSession {
public:
    virtual ~LessonMoveSession() = default;
    // Recording, stopping a recording, rendering or exporting, an export queued or running, or a
    // library job running or queued: the move is refused.
    virtual bool isBusy() const = 0;
    // The id of the lesson open in the session, if any.
    virtual std::optional<Uuid> openProjectID() const = 0;
    // Writes the open lesson into its bundle; throws with a user-facing sentence.
    virtual void saveOpenProjectBeforeMove() = 0;
    // The reopening hook: opens the lesson at `bundle` again.
    virtual void openLesson(const std::filesystem::path& bundle) = 0;
    virtual void clearLastReceivedLesson() = 0;
};

class LessonMove {
public:
    static constexpr std::string_view busyText = "Finish recording or exporting before moving lessons.";
    static constexpr std::string_view insideText
        = "Choose a lessons folder outside the current lessons folder.";

    static std::string interruptedText(const std::string& storedDestination);
    static std::string stoppedText(const std::string& description);
    static std::string movedText(std::int64_t skipped);

    // Moves the library to `chosen`. `intake` may be null (no intake running).
    static QCoro::Task<void> moveLessons(MacStorage& storage, std::filesystem::path chosen,
        LessonMoveSession& session, LessonIntakeQuiesce* intake);

    // Ends an interrupted move without finishing it: the library stays in the lessons folder and
    // the destination is forgotten. Allowed only while every lesson of the destination is still
    // in the lessons folder too (a move removes each original once its copy is verified, so a
    // lesson found only in the destination has already moved and would drop out of the library);
    // copies already made stay where they are. Sweeps the move's temporaries from both folders.
    // Answers the sentence to show; throws Error with the refusal. Reads every lesson's project
    // on the caller's thread: the command line calls it, not the main thread of the application.
    static std::string abandonInterruptedMove(MacStorage& storage);

    // Whether `bundle` is a lesson bundle whose project has the id.
    static bool bundleMatches(const std::filesystem::path& bundle, const Uuid& projectID);
    // Opens again, from the lesson roots as they are now, the lesson with the id.
    static void reopenLesson(const Uuid& projectID, LessonMoveSession& session, const Defaults& defaults);
};

} // namespace glyphory
