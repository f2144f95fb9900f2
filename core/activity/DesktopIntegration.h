#pragma once
// What the activity list tells the desktop, behind small interfaces so tests can hand in
// fakes: the launcher entry's badge and progress bar (the docks of KDE and GNOME read it), the
// desktop's notifications, and showing a file in the file manager. The D-Bus implementations
// are in DBusDesktop.h.
//
// Threads: the centre calls these on the main thread; an implementation calls its activation
// handler on the main thread too.

#include <functional>
#include <optional>
#include <string>

namespace glyphory {

class LauncherEntry {
public:
    virtual ~LauncherEntry() = default;
    // Badge `count` and a bar at `progress` (0 … 1).
    virtual void show(int count, double progress) = 0;
    // The plain icon: no badge, no bar.
    virtual void clear() = 0;
};

struct DesktopNotification {
    std::string summary;
    std::string body;
    // A file the notification can show; such a notification offers the "show" action.
    std::optional<std::string> path;
    bool operator==(const DesktopNotification&) const = default;
};

class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    // Posts at once; a desktop without a notification service simply shows nothing.
    virtual void show(const DesktopNotification& notification) = 0;
    // Told the file path when the user clicks a notification that carries one.
    void setActivationHandler(std::function<void(const std::string& path)> handler)
    {
        m_activated = std::move(handler);
    }

protected:
    void activated(const std::string& path)
    {
        if (m_activated)
            m_activated(path);
    }

private:
    std::function<void(const std::string&)> m_activated;
};

class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // Opens the file manager with the file selected; no result, no failure.
    virtual void reveal(const std::string& path) = 0;
};

} // namespace glyphory
