#pragma once
// "Open at login": the application's XDG autostart entry
// ("$XDG_CONFIG_HOME/autostart/app.glyphory.studio.desktop"). Enabled while the entry exists and
// does not turn itself off; the desktop never asks for approval, so `needsApproval` stays false.
// On the first launch (setting "loginItemDefaultsInitialized" unset) the entry is made unless it
// is there already; the setting is written before the attempt, so a failure is not retried.
//
// Main thread only. Every setter compares first and notifies only a real change.

#include <QObject>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>

namespace glyphory {

class Defaults;

class LoginItemSettings final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool needsApproval READ needsApproval CONSTANT)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    struct Options {
        std::filesystem::path entryFile = defaultEntryFile();
        std::filesystem::path executable; // what the entry runs
    };

    // Refreshes, then applies the first-launch rule. `defaults` must outlive the object.
    LoginItemSettings(Defaults& defaults, Options options, QObject* parent = nullptr);

    // The entry in the user's autostart folder.
    static std::filesystem::path defaultEntryFile();

    bool isEnabled() const { return m_isEnabled; }
    bool needsApproval() const { return false; }
    // The text of the last failed change: "Could not change Open at login: …".
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const
    {
        return QString::fromStdString(m_errorMessage.value_or(std::string()));
    }

    // Reads the entry again (also when the application becomes active).
    Q_INVOKABLE void refresh();
    // Writes or removes the entry; a failure becomes errorMessage. Always ends with refresh().
    Q_INVOKABLE void setEnabled(bool on);

Q_SIGNALS:
    void isEnabledChanged();
    void errorMessageChanged();

private:
    void setErrorMessage(std::optional<std::string> message);

    Defaults& m_defaults;
    Options m_options;
    bool m_isEnabled = false;
    std::optional<std::string> m_errorMessage;
};

} // namespace glyphory
