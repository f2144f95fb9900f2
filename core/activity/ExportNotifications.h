#pragma once
// The activity list's desktop notifications: a failure message, and "… is ready" for a
// finished video, whose click shows the file in the file manager. Main thread only.

#include "core/activity/DesktopIntegration.h"

#include <string>

namespace glyphory {

class ExportNotifications {
public:
    // Neither is owned; both must outlive this object.
    ExportNotifications(NotificationSink& sink, FileRevealer& revealer);

    // Once per run, before the first notification. The freedesktop service has no permission to
    // ask for, so this only marks that the run has begun reporting.
    void requestAuthorization();
    bool requested() const { return m_requested; }

    void post(const std::string& title, const std::string& subtitle, const std::string& body);
    void postReady(const std::string& title, const std::string& detail, const std::string& path);
    void revealInFinder(const std::string& path);

private:
    NotificationSink& m_sink;
    FileRevealer& m_revealer;
    bool m_requested = false;
};

} // namespace glyphory
