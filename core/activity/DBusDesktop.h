#pragma once
// The desktop integration over the session bus: the launcher entry signal
// (com.canonical.Unity.LauncherEntry), notifications (org.freedesktop.Notifications) and the
// file manager's ShowItems (org.freedesktop.FileManager1). Without a session bus or a service
// every call quietly does nothing: the activity rows never depend on the desktop.
//
// Threads: main thread only (the bus replies and signals arrive there).

#include "core/activity/DesktopIntegration.h"

#include <QDBusConnection>
#include <QObject>

#include <deque>
#include <map>

namespace glyphory {

class DBusLauncherEntry final : public LauncherEntry {
public:
    explicit DBusLauncherEntry(QDBusConnection bus = QDBusConnection::sessionBus());
    void show(int count, double progress) override;
    void clear() override;

    // The application the docks match the entry to, and where the signal comes from.
    static constexpr const char* appUri = "application://app.glyphory.studio.desktop";
    static constexpr const char* objectPath = "/app/glyphory/studio/LauncherEntry";

private:
    void emitUpdate(const QVariantMap& properties);
    QDBusConnection m_bus;
};

class DBusNotificationSink final : public QObject, public NotificationSink {
    Q_OBJECT
public:
    explicit DBusNotificationSink(
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    void show(const DesktopNotification& notification) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    // Files of our notifications still on screen, by the server's id; bounded so a server that
    // never reports closing cannot make it grow without end.
    std::map<uint, std::string> m_paths;
    std::deque<uint> m_order;
    // Whether the server reads the body as markup; assumed until it says otherwise, since most
    // do and plain text must then be escaped to show as written.
    bool m_bodyMarkup = true;
};

class DBusFileRevealer final : public QObject, public FileRevealer {
    Q_OBJECT
public:
    explicit DBusFileRevealer(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    // Asks the file manager to select the file; without one, opens its folder with xdg-open.
    void reveal(const std::string& path) override;

private:
    QDBusConnection m_bus;
};

} // namespace glyphory
