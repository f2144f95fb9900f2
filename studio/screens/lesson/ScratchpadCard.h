#pragma once
// The lesson screen's scratchpad card: hidden unless the lesson has note ink; then the lesson's
// up-to-date scratchpad picture (made and read off the main thread) with "Save…" (an atomic copy
// to the place chosen, off the main thread) and "Show in Files". A refresh runs when the lesson
// is set; a newer refresh makes an older one's results stale (its failures are still shown). The
// last failure's sentence shows under the buttons until a refresh or a save succeeds.
//
// Main thread. Made by QML with the desktop's parts, or by tests with their own.

#include "core/activity/DesktopIntegration.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace glyphory {

// True as soon as one stroke lies on a note page, is not a pointer stroke and was not removed.
// Reads the lesson's documents; throws what the read throws.
bool scratchpadHasInk(const std::filesystem::path& bundle);

// Not final: QML derives from a creatable type.
class ScratchpadCard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString lessonPath READ lessonPath WRITE setLessonPath NOTIFY lessonPathChanged)
    Q_PROPERTY(QString lessonName READ lessonName WRITE setLessonName NOTIFY lessonNameChanged)
    Q_PROPERTY(bool hasInk READ hasInk NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed) // the picture is known: Save and Show work
    Q_PROPERTY(QUrl thumbnailUrl READ thumbnailUrl NOTIFY changed) // empty until it decoded
    Q_PROPERTY(QString pngPath READ pngPath NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool saved READ saved NOTIFY changed)
    Q_PROPERTY(QString suggestedName READ suggestedName NOTIFY lessonNameChanged)
    Q_PROPERTY(QUrl saveFolder READ saveFolder CONSTANT) // where the save panel opens

public:
    struct Parts {
        std::function<bool(const std::filesystem::path&)> hasInk; // scratchpadHasInk when none
        // The up-to-date picture or none (ScratchpadSnapshot::url when none).
        std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> snapshot;
        std::shared_ptr<FileRevealer> revealer; // the desktop's file manager when none
    };

    explicit ScratchpadCard(QObject* parent = nullptr);
    ScratchpadCard(Parts parts, QObject* parent = nullptr);
    ~ScratchpadCard() override;

    QString lessonPath() const { return m_lessonPath; }
    void setLessonPath(const QString& path);
    QString lessonName() const { return m_lessonName; }
    void setLessonName(const QString& name);
    bool hasInk() const { return m_hasInk; }
    bool ready() const { return m_png.has_value(); }
    QUrl thumbnailUrl() const { return m_thumbnailUrl; }
    const QImage& thumbnail() const { return m_thumbnail; }
    QString pngPath() const { return m_png ? QString::fromStdString(m_png->string()) : QString(); }
    QString error() const { return m_error; }
    bool saved() const { return m_saved; }
    QString suggestedName() const;
    QUrl saveFolder() const;

    Q_INVOKABLE void refresh();
    // Copies the picture to the chosen file (replacing one there); nothing without a picture.
    Q_INVOKABLE void saveTo(const QUrl& destination);
    Q_INVOKABLE void reveal();

Q_SIGNALS:
    void lessonPathChanged();
    void lessonNameChanged();
    void changed();
    // A refresh or a save ended, whichever way; for tests and the view.
    void refreshEnded();
    void saveEnded();

private:
    void set(bool hasInk, std::optional<std::filesystem::path> png, QImage thumbnail);
    void setError(QString error);

    Parts m_parts;
    QString m_lessonPath;
    QString m_lessonName;
    bool m_hasInk = false;
    std::optional<std::filesystem::path> m_png;
    QImage m_thumbnail;
    QUrl m_thumbnailUrl;
    QString m_error;
    bool m_saved = false;
    std::uint64_t m_generation = 0;
};

} // namespace glyphory
