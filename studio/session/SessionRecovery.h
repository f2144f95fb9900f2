#pragma once
// The offer of a recording cut off by a crash (the recovery marker), its restore into the open
// lesson with the journal replayed, its discard, and the rebuild of a bundle that still holds
// the marker of its own recording.
//
// Main thread. The session, its parts and its lessons must outlive this object.

#include "studio/session/SessionParts.h"

#include "core/lesson/ProjectBundle.h"

#include <QFuture>

namespace glyphory {

class SessionController;
class SessionLessons;

class SessionRecovery final {
public:
    SessionRecovery(SessionController& session, SessionParts& parts, SessionLessons& lessons)
        : m_session(session)
        , m_parts(parts)
        , m_lessons(lessons)
    { }

    // Offers the marker's recording; silent while recording or stopping.
    RecoveryMarker::Check check();
    // Restores the offered recording and saves it; false when nothing was restored or the save
    // failed. Refused while recording or stopping.
    QFuture<bool> restore();
    void discard();
    void rebuildIfAbandoned(const ProjectBundle& bundle);

private:
    SessionController& m_session;
    SessionParts& m_parts;
    SessionLessons& m_lessons;
};

} // namespace glyphory
