#pragma once
// "Save Scratchpad as PNG…" of the lesson menus: the lesson's scratchpad picture is brought up to
// date off the main thread; without one the view shows "This lesson's Scratchpad is empty.";
// with one it asks for a place (a PNG named after the lesson) and the picture is copied there
// atomically, off the main thread. A failure to make the picture or to copy it is shown as an
// alert with its sentence.
//
// Main thread. The snapshot step is a parameter so tests can fail it.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace glyphory {

// Not final: QML derives from a registered type.
class ScratchpadSave : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QUrl folder READ folder CONSTANT)

public:
    static constexpr const char* emptyText = "This lesson's Scratchpad is empty.";

    // The up-to-date picture of a bundle, or none without note ink; throws a user sentence.
    using Snapshot = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& bundle)>;

    // `snapshot` none: ScratchpadSnapshot::url.
    explicit ScratchpadSave(Snapshot snapshot = {}, QObject* parent = nullptr);
    ~ScratchpadSave() override;

    // saveScratchpadAsPNG: answers with chooseDestination or alert.
    Q_INVOKABLE void save(const QString& bundlePath, const QString& title);
    // The place the user chose: answers with saved or alert.
    Q_INVOKABLE void copyTo(const QString& picture, const QUrl& destination);

    // Where the save panel opens: the user's pictures folder, else the home folder.
    QUrl folder() const;

    // " Scratchpad.png" after the title made safe as a file name.
    static QString suggestedName(const QString& title);

Q_SIGNALS:
    void chooseDestination(const QString& picture, const QString& suggestedName);
    void alert(const QString& text);
    void saved(const QString& path);

private:
    Snapshot m_snapshot;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace glyphory
