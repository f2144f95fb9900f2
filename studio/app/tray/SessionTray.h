#pragma once
// The tray menu's view of the live session controller: its recording flag and elapsed time with
// their change signals, Stop through the recording's own stop, and Start through the request the
// application hands in (the recording's start request).
//
// Main thread. The session must outlive the adapter.

#include "studio/app/tray/TraySession.h"

#include <functional>

namespace glyphory {

class SessionController;

class SessionTray final : public TraySession {
    Q_OBJECT

public:
    SessionTray(SessionController& session, std::function<void()> requestStart, QObject* parent = nullptr);

    bool isRecording() const override;
    double elapsed() const override;
    void requestStartRecording() override;
    void stopRecording() override;

private:
    SessionController& m_session;
    std::function<void()> m_requestStart;
};

} // namespace glyphory
