#pragma once
// What a quit waits for, read from the live session: idle while it neither records nor stops;
// otherwise the recording's own stop (a stop under way is awaited, never started twice).
//
// Main thread. The session must outlive the object.

#include "studio/app/QuitCoordinator.h"

namespace glyphory {

class SessionController;

class SessionQuitDeferral final : public QuitDeferral {
public:
    explicit SessionQuitDeferral(SessionController& session)
        : m_session(session)
    { }
    bool isIdle() const override;
    QCoro::Task<bool> stopForQuit() override;

private:
    SessionController& m_session;
};

} // namespace glyphory
