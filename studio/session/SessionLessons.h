#pragma once
// Which lesson is open in the live session, its one save, and the titles of lessons.
//
// Saving: save() checks storage and the bundle on the main thread, then hands a snapshot to the
// session's one writer (SessionWriter) and answers through a future; whatever failed is shown in
// lastError when the answer arrives. After a good save the journal gives up exactly the lines
// the snapshot held. A lesson is opened or made only once a running recording stopped with a
// good save.
//
// Main thread. The session and its parts must outlive this object; destroying it waits for the
// saves already queued.

#include "studio/session/SessionParts.h"
#include "studio/session/SessionWriter.h"

#include "core/lesson/ProjectBundle.h"
#include "core/wire/LessonTransferPayloads.h"

#include <QCoroTask>
#include <QFuture>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace glyphory {

class SessionController;

class SessionLessons final {
public:
    SessionLessons(SessionController& session, SessionParts& parts)
        : m_session(session)
        , m_parts(parts)
    { }

    // True once the open lesson is on disk; false with lastError set otherwise.
    QFuture<bool> save();
    void newProject();
    void open(const std::filesystem::path& bundle);
    // Throws the user sentence when the title could not be set.
    QCoro::Task<void> setTitle(std::optional<std::string> title, std::filesystem::path bundle);
    QCoro::Task<void> rename(LessonTitlePayload payload);
    // Saves the open lesson and waits for it (a move follows); throws on failure.
    void saveBeforeMove();
    // Shows `bundle` with `contents` as the open lesson.
    void makeOpen(const ProjectBundle& bundle, LessonContents contents);

private:
    // Runs `then` after the running recording stopped with a good save; at once when none runs.
    void afterStop(std::function<void()> then);

    SessionController& m_session;
    SessionParts& m_parts;
    // The open lesson's title set here and not yet written by a good save.
    std::optional<std::optional<std::string>> m_pendingTitle;
    SessionWriter m_writer; // last: waits for queued saves before the rest goes
};

} // namespace glyphory
