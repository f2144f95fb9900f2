#pragma once
// Handing a finished file to the rest of the desktop: the portal's "open with" chooser
// (org.freedesktop.portal.OpenURI.OpenFile with ask set) where a portal runs on the session bus,
// else opening it with its default application, and copying its path to the clipboard.
//
// Main thread. Calls never fail visibly: a desktop that cannot do one does nothing.

#include <QDBusConnection>

#include <filesystem>

namespace glyphory::studio {

class FileSharing {
public:
    explicit FileSharing(QDBusConnection bus = QDBusConnection::sessionBus());
    virtual ~FileSharing() = default;

    // A portal answers on the bus.
    virtual bool canShare() const;
    virtual void share(const std::filesystem::path& file);
    virtual void openWith(const std::filesystem::path& file);
    virtual void copyPath(const std::filesystem::path& file);

private:
    QDBusConnection m_bus;
};

} // namespace glyphory::studio
