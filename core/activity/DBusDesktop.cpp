/*
 * Talks to the desktop over D-Bus: it broadcasts launcher updates, posts notifications and asks
 * the file manager to select a file. Method calls are asynchronous, and each reply lands in a
 * watcher owned by the calling object, so no reply handler runs after that object is gone. A
 * notification's path is stored once the server's reply gives its id, is looked up when an action
 * signal names that id, and is dropped when the notification closes. With no bus connection the
 * launcher and notification parts return early, while revealing falls back to opening the folder.
 */
#include "core/activity/DBusDesktop.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace glyphory {

namespace {
const QString kNotifyService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotifyPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kProductId = QStringLiteral("app.glyphory.studio");
// When a 65th id is remembered the oldest one is forgotten, and a later click on that notification
// finds no path and does nothing.
constexpr std::size_t kMaxRemembered = 64;
} // namespace

DBusLauncherEntry::DBusLauncherEntry(QDBusConnection bus)
    : m_bus(std::move(bus))
{ }

void DBusLauncherEntry::show(int count, double progress)
{
    // The cast to qint64 makes the count travel as a 64-bit D-Bus integer; a plain int would
    // change the type the receiver sees.
    emitUpdate({
        { QStringLiteral("count"), QVariant::fromValue(qint64(count)) },
        { QStringLiteral("count-visible"), true },
        { QStringLiteral("progress"), progress },
        { QStringLiteral("progress-visible"), true },
    });
}

void DBusLauncherEntry::clear()
{
    emitUpdate({
        { QStringLiteral("count"), QVariant::fromValue(qint64(0)) },
        { QStringLiteral("count-visible"), false },
        { QStringLiteral("progress"), 0.0 },
        { QStringLiteral("progress-visible"), false },
    });
}

void DBusLauncherEntry::emitUpdate(const QVariantMap& properties)
{
    if (!m_bus.isConnected())
        return;
    // A signal has no reply, so nothing here learns whether a dock was listening.
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(objectPath),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    signal << QString::fromLatin1(appUri) << properties;
    m_bus.send(signal);
}

DBusNotificationSink::DBusNotificationSink(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    // Subscribing by the service's name lets only its owner's signals through: another
    // program on the bus cannot make us open a file manager.
    m_bus.connect(kNotifyService, kNotifyPath, kNotifyService, QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kNotifyService, kNotifyPath, kNotifyService, QStringLiteral("NotificationClosed"), this,
        SLOT(onClosed(uint, uint)));
    // Asked without blocking the constructor. Until the answer arrives, and also when it is an
    // error, m_bodyMarkup keeps its default of true.
    auto* watcher
        = new QDBusPendingCallWatcher(m_bus.asyncCall(QDBusMessage::createMethodCall(kNotifyService,
                                          kNotifyPath, kNotifyService, QStringLiteral("GetCapabilities"))),
            this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        // Deleted later rather than at once because the watcher is still emitting the signal that
        // runs this lambda.
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError())
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
    });
}

void DBusNotificationSink::show(const DesktopNotification& n)
{
    if (!m_bus.isConnected())
        return;
    // A flat list of pairs, key then label. It stays empty without a path, so such a notification
    // offers no action.
    QStringList actions;
    if (n.path) {
        // "default" is a click on the notification itself; "show" is its button.
        actions << QStringLiteral("default") << QStringLiteral("Show in file manager")
                << QStringLiteral("show") << QStringLiteral("Show in file manager");
    }
    const QVariantMap hints {
        { QStringLiteral("desktop-entry"), kProductId },
        { QStringLiteral("sound-name"), QStringLiteral("message-new-instant") },
    };
    QDBusMessage call = QDBusMessage::createMethodCall(
        kNotifyService, kNotifyPath, kNotifyService, QStringLiteral("Notify"));
    // The arguments are positional and their D-Bus types count, hence the explicit uint and int.
    // Id 0 asks for a new notification instead of replacing one, and -1 leaves the display time to
    // the server. With markup on, a body of "a<b" is sent as "a&lt;b" so that it shows as written.
    call << QStringLiteral("GlyphoryStudio") << uint(0) << kProductId << QString::fromStdString(n.summary)
         << (m_bodyMarkup ? QString::fromStdString(n.body).toHtmlEscaped() : QString::fromStdString(n.body))
         << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // Copied because the reply arrives after this call has returned, when the caller's
    // notification may no longer exist.
    const std::optional<std::string> path = n.path;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError() || !path)
            return;
        const uint id = reply.value();
        // The id is queued only if the map took it as new, so m_paths and m_order hold the same
        // ids, each once. Trimming and closing rely on this.
        if (m_paths.emplace(id, *path).second)
            m_order.push_back(id);
        while (m_order.size() > kMaxRemembered) {
            m_paths.erase(m_order.front());
            m_order.pop_front();
        }
    });
}

void DBusNotificationSink::onActionInvoked(uint id, const QString& action)
{
    if (action != QStringLiteral("default") && action != QStringLiteral("show"))
        return;
    // An id that is not in the map, whether trimmed, closed or never ours, is ignored.
    const auto it = m_paths.find(id);
    if (it != m_paths.end())
        activated(it->second);
}

void DBusNotificationSink::onClosed(uint id, uint)
{
    // Both containers are changed together; the linear search through m_order is short because of
    // the bound on its size.
    if (m_paths.erase(id))
        std::erase(m_order, id);
}

DBusFileRevealer::DBusFileRevealer(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{ }

void DBusFileRevealer::reveal(const std::string& path)
{
    const QString file = QString::fromStdString(path);
    // Captures the path by value, since it may run only when the file manager's reply comes in.
    const auto openFolder = [file] {
        // The program gets the folder as one argument, never through a shell.
        QProcess::startDetached(QStringLiteral("xdg-open"), { QFileInfo(file).absolutePath() });
    };
    if (!m_bus.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList { QString::fromUtf8(QUrl::fromLocalFile(file).toEncoded()) } << QString();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // An absent file manager service also arrives here as an error, so the folder opens in that
    // case too.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [openFolder](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError())
            openFolder();
    });
}

} // namespace glyphory
