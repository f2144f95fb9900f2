/*
 * Turns failure and completion messages into desktop notifications and routes a click on one back
 * to the file revealer through the handler set in the constructor.
 */
#include "core/activity/ExportNotifications.h"

namespace glyphory {

ExportNotifications::ExportNotifications(NotificationSink& sink, FileRevealer& revealer)
    : m_sink(sink)
    , m_revealer(revealer)
{
    m_sink.setActivationHandler([this](const std::string& path) { revealInFinder(path); });
}

void ExportNotifications::requestAuthorization()
{
    m_requested = true;
}

void ExportNotifications::post(const std::string& title, const std::string& subtitle, const std::string& body)
{
    // A freedesktop notification has a summary and a body only: the subtitle leads the body.
    m_sink.show({ title, subtitle + "\n" + body, std::nullopt });
}

// The path travels with the notification and comes back to revealInFinder on a click; `post` sends
// none.
void ExportNotifications::postReady(
    const std::string& title, const std::string& detail, const std::string& path)
{
    m_sink.show({ title + " is ready", detail + " · Click to show in the file manager", path });
}

void ExportNotifications::revealInFinder(const std::string& path)
{
    // An empty path names no file, so the click does nothing.
    if (!path.empty())
        m_revealer.reveal(path);
}

} // namespace glyphory
