/*
 * Keeps the enabled state in step with the autostart entry on disk. The file is the source of
 * truth: setEnabled() writes or removes it and then lets refresh() derive m_isEnabled from what is
 * really there, so a failed change never shows as done. Failures end up as text in m_errorMessage.
 */
#include "studio/app/LoginItemSettings.h"

#include "core/support/AtomicFile.h"
#include "core/support/Defaults.h"
#include "core/support/SafeRead.h"
#include "studio/app/AutostartEntry.h"

#include <QStandardPaths>

#include <cerrno>

#include <unistd.h>

namespace glyphory {

namespace fs = std::filesystem;

LoginItemSettings::LoginItemSettings(Defaults& defaults, Options options, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_options(std::move(options))
{
    // Has to come first, because the first-launch rule below tests m_isEnabled.
    refresh();
    if (!m_defaults.loginItemDefaultsInitialized()) {
        m_defaults.setLoginItemDefaultsInitialized(true);
        if (!m_isEnabled)
            setEnabled(true);
    }
}

fs::path LoginItemSettings::defaultEntryFile()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return fs::path(config.toStdString()) / "autostart" / AutostartEntry::fileName;
}

void LoginItemSettings::refresh()
{
    bool enabled = false;
    std::error_code ec;
    // With the error code given, a failing lookup does not throw; it returns false and the entry
    // counts as absent.
    if (fs::exists(m_options.entryFile, ec)) {
        // An entry that cannot be read is still there for the desktop to start.
        try {
            enabled = AutostartEntry::startsAtLogin(readWholeFile(m_options.entryFile));
        } catch (const FileError&) {
            enabled = true;
        }
    }
    if (enabled != m_isEnabled) {
        m_isEnabled = enabled;
        Q_EMIT isEnabledChanged();
    }
}

void LoginItemSettings::setEnabled(bool on)
{
    // Clearing first means that the same failure twice in a row still notifies: once for the
    // cleared message, once for the new one.
    setErrorMessage(std::nullopt);
    try {
        if (on) {
            // Built before anything touches the disk, so a path that no entry can hold leaves no
            // new folder behind.
            const std::string entry = AutostartEntry::text(m_options.executable);
            const fs::path folder = m_options.entryFile.parent_path();
            std::error_code ec;
            fs::create_directories(folder, ec);
            // An existing folder is no error here; ec is set only when the folder could not be
            // made.
            if (ec)
                throw Error("Cannot create " + folder.string() + ": " + ec.message() + ".");
            writeFileAtomically(m_options.entryFile, entry, 0644);
        } else if (::unlink(m_options.entryFile.c_str()) != 0 && errno != ENOENT) {
            throw FileError("Cannot remove", m_options.entryFile, errno);
        }
    } catch (const std::exception& e) {
        setErrorMessage(std::string("Could not change Open at login: ") + e.what());
    }
    refresh();
}

void LoginItemSettings::setErrorMessage(std::optional<std::string> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

} // namespace glyphory
