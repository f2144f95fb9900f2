/*
 * Passes a file on in three separate ways: over D-Bus to the desktop portal, to the default
 * application, or as a path on the clipboard. Only canShare() and share() use the bus, and share()
 * does not check for a portal itself, so callers ask canShare() first.
 */
#include "studio/screens/lesson/FileSharing.h"

#include <QClipboard>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace glyphory::studio {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");

} // namespace

FileSharing::FileSharing(QDBusConnection bus)
    : m_bus(std::move(bus))
{ }

bool FileSharing::canShare() const
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    QDBusConnectionInterface* bus = m_bus.interface();
    // A portal that is not running yet counts too, as long as the bus can start it on demand. A
    // failed reply yields false or an empty list, so it reads as no portal.
    return bus->isServiceRegistered(kPortal).value()
        || bus->activatableServiceNames().value().contains(kPortal);
}

void FileSharing::share(const std::filesystem::path& file)
{
    // The portal takes the file itself, not its name, so it cannot be pointed elsewhere.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Besides a missing or unreadable file, this catches a path whose last part is a symbolic
    // link, which O_NOFOLLOW refuses to open.
    if (fd < 0)
        return;
    QDBusMessage call
        = QDBusMessage::createMethodCall(kPortal, QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    // The order and types of these arguments make up the D-Bus signature OpenFile is called with:
    // string, descriptor, map.
    call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(fd))
         << QVariantMap { { QStringLiteral("ask"), true } };
    ::close(fd); // the descriptor above holds its own copy
    // The reply is not waited for, so the interface does not block while the user chooses.
    m_bus.asyncCall(call);
}

void FileSharing::openWith(const std::filesystem::path& file)
{
    // fromLocalFile() keeps characters such as # and % as part of the name, where parsing the path
    // as a URL would give them a meaning.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

void FileSharing::copyPath(const std::filesystem::path& file)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QString::fromStdString(file.string()));
}

} // namespace glyphory::studio
