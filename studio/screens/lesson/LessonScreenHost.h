#pragma once
// Keeps the lesson screen the Preview tab shows: a screen exists exactly while `shownLesson`
// names a library lesson; a different lesson, or the same one after it was left, gets a new
// screen with a new preview model, and a screen that goes is told to leave first (its preview
// stops, its players pause). The application's screens are built over one preview engine (the
// mixer and its sound output, the clock, the audio cache) made on first use.
//
// Main thread. Collaborators must outlive the host.

#include "core/library/MacLesson.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace glyphory {
class ExportActivityCenter;
class FileRevealer;
class MacExportQueue;
} // namespace glyphory

namespace glyphory::preview {
class PlaybackRegistry;
}

namespace glyphory::studio {

class FileSharing;
class LessonScreen;

class LessonScreenHost final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QObject* screen READ screenObject NOTIFY screenChanged)

public:
    struct Collaborators {
        MacExportQueue& queue;
        ExportActivityCenter& activity;
        FileRevealer& revealer;
        preview::PlaybackRegistry& playback;
        // The lesson the Preview tab shows now; none off that tab, while recording, or when the
        // open lesson is not in the library.
        std::function<std::optional<MacLesson>()> shownLesson;
    };

    explicit LessonScreenHost(Collaborators c, QObject* parent = nullptr);
    ~LessonScreenHost() override;

    LessonScreen* screen() const;
    QObject* screenObject() const;

    // Something `shownLesson` reads may have changed.
    void refresh();

Q_SIGNALS:
    void screenChanged();

private:
    struct Engine;
    std::unique_ptr<LessonScreen> makeScreen(const MacLesson& lesson);

    Collaborators m_c;
    std::unique_ptr<FileSharing> m_sharing;
    std::unique_ptr<Engine> m_engine;
    QPointer<LessonScreen> m_screen;
};

} // namespace glyphory::studio
