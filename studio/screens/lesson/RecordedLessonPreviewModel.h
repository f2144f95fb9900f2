#pragma once
// What the recorded-lesson preview view shows and does: the preview model's state as QML reads
// it (times as text, the proxy progress, the messages), the transport's calls, the camera pan
// area and its drag, and the load task, which runs whenever the lesson, the background revision
// or the window's activity changes: active, it makes the model's players the playing ones and
// queues a load (or, for the lesson already loaded, a look reload) on the look controller;
// inactive, it stops the preview and pauses its players.
//
// Main thread. The model, the controller and the registry must outlive the object.

#include "core/lesson/LookSettings.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <optional>

namespace glyphory::preview {
class LessonPreviewModel;
class PlaybackRegistry;
} // namespace glyphory::preview

namespace glyphory::studio {

class LessonLookController;

class RecordedLessonPreviewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its lesson screen")
    // The LessonPreviewModel, for the layered picture.
    Q_PROPERTY(QObject* previewModel READ previewModel CONSTANT)
    Q_PROPERTY(double canvasWidth READ canvasWidth NOTIFY changed)
    Q_PROPERTY(double canvasHeight READ canvasHeight NOTIFY changed)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY changed)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY changed)
    Q_PROPERTY(QString loadError READ loadError NOTIFY changed)
    Q_PROPERTY(bool emptyRecording READ emptyRecording NOTIFY changed)
    Q_PROPERTY(double duration READ duration NOTIFY changed)
    Q_PROPERTY(double time READ time NOTIFY timeChanged)
    Q_PROPERTY(QString timeText READ timeText NOTIFY timeChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY changed)
    Q_PROPERTY(bool isApplying READ isApplying NOTIFY changed)
    Q_PROPERTY(bool hasProxyProgress READ hasProxyProgress NOTIFY changed)
    Q_PROPERTY(double proxyFraction READ proxyFraction NOTIFY changed)
    Q_PROPERTY(QString proxyError READ proxyError NOTIFY changed)
    Q_PROPERTY(QString saveError READ saveError NOTIFY changed)
    Q_PROPERTY(bool selfieMissing READ selfieMissing NOTIFY changed)
    Q_PROPERTY(bool selfieDeclared READ selfieDeclared NOTIFY changed)
    // Whether the window is active; a change runs the load task.
    // Changes whenever the shown frame or scene does (the pan area's place may move).
    Q_PROPERTY(int frameRevision READ frameRevision NOTIFY frameRevisionChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(
        int backgroundRevision READ backgroundRevision WRITE setBackgroundRevision NOTIFY activeChanged)

public:
    RecordedLessonPreviewModel(std::filesystem::path lessonURL, preview::LessonPreviewModel& model,
        LessonLookController& controller, preview::PlaybackRegistry& registry, QObject* parent = nullptr);

    QObject* previewModel() const;
    double canvasWidth() const;
    double canvasHeight() const;
    bool isLoaded() const;
    bool hasPicture() const;
    QString loadError() const;
    bool emptyRecording() const;
    double duration() const;
    double time() const;
    QString timeText() const;
    QString durationText() const;
    bool isPlaying() const;
    bool isApplying() const;
    bool hasProxyProgress() const;
    // 0…1; a missing progress reads 1 (the bar runs full as it fades).
    double proxyFraction() const;
    QString proxyError() const;
    QString saveError() const;
    bool selfieMissing() const;
    bool selfieDeclared() const;
    int frameRevision() const { return m_frameRevision; }
    bool active() const { return m_active; }
    void setActive(bool active);
    int backgroundRevision() const { return m_revision; }
    void setBackgroundRevision(int revision);

    // The view came into view: the load task's first run.
    Q_INVOKABLE void shown();
    // The view went away: the preview stops and its players pause.
    Q_INVOKABLE void disappeared();
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void seek(double time);
    Q_INVOKABLE void setScrubbing(bool scrubbing);
    // The camera pan area in a picture of `width` × `height` points; empty when there is none.
    Q_INVOKABLE QRectF panRect(double width, double height) const;
    // A drag over the pan area moved by (dx, dy) points in all over a spot of spotWidth ×
    // spotHeight points: the preview follows without saving.
    Q_INVOKABLE void dragMoved(double dx, double dy, double spotWidth, double spotHeight);
    // The drag ended: the crop shown is saved, queued behind every change before it.
    Q_INVOKABLE void dragEnded();

    // The load task itself, for each change of its identity.
    void runLoadTask();

Q_SIGNALS:
    void changed();
    void timeChanged();
    void activeChanged();
    void frameRevisionChanged();

private:
    std::filesystem::path m_url;
    QPointer<preview::LessonPreviewModel> m_model;
    LessonLookController& m_controller;
    preview::PlaybackRegistry& m_registry;
    bool m_active = false;
    bool m_shown = false;
    int m_revision = 0;
    int m_frameRevision = 0;
    std::optional<SelfieCrop> m_cropStart;
};

} // namespace glyphory::studio
