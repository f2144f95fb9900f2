#pragma once
// One library lesson's screen: its preview model and look controller, the recorded preview and
// the export card, and the export settings the option sections edit. Made fresh for each lesson
// shown (and again when the user comes back), so nothing carries over between lessons.
//
// The project is read once (on a worker) to seed the video-sound switch and sharpening; the
// seeded value is no user change and writes nothing. A later video-sound change is queued on the
// controller: written into the lesson ({videoSound, videoSoundChosen}), then applied to the
// preview; a failed write shows its sentence and puts the switch back to the lesson's value.
// A pen-tap change only reaches the preview (and the next export, through the options).
//
// Main thread. Collaborators must outlive the screen.

#include "core/desktopexport/MacExportQueue.h"
#include "core/library/MacLesson.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace glyphory {
class ExportActivityCenter;
class FileRevealer;
} // namespace glyphory

namespace glyphory::preview {
class LessonPreviewModel;
class PlaybackRegistry;
} // namespace glyphory::preview

namespace glyphory::studio {

class FileSharing;
class LessonExportCard;
class LessonLookController;
class RecordedLessonPreviewModel;

class LessonScreen final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the lesson screens' host")
    Q_PROPERTY(QString bundlePath READ bundlePath CONSTANT)
    Q_PROPERTY(QObject* preview READ previewObject CONSTANT)
    Q_PROPERTY(QObject* exportCard READ exportCardObject CONSTANT)
    Q_PROPERTY(bool projectLoaded READ projectLoaded NOTIFY changed)
    Q_PROPERTY(QString projectError READ projectError NOTIFY changed)
    Q_PROPERTY(bool videoSound READ videoSound WRITE setVideoSound NOTIFY changed)
    Q_PROPERTY(bool removePenTaps READ removePenTaps WRITE setRemovePenTaps NOTIFY changed)
    Q_PROPERTY(bool sharpen READ sharpen WRITE setSharpen NOTIFY changed)
    Q_PROPERTY(int outputHeight READ outputHeight WRITE setOutputHeight NOTIFY changed)
    Q_PROPERTY(bool selfieDeclared READ selfieDeclared NOTIFY changed)
    Q_PROPERTY(bool isExportBusy READ isExportBusy NOTIFY changed)
    Q_PROPERTY(bool canExport READ canExport NOTIFY changed)
    Q_PROPERTY(bool tooShort READ tooShort CONSTANT)
    Q_PROPERTY(int savedFeedback READ savedFeedback NOTIFY savedFeedbackChanged)

public:
    static constexpr double kOptionsColumnWidth = 340;
    static constexpr double kShortestExport = 0.5;

    struct Collaborators {
        MacExportQueue& queue;
        ExportActivityCenter& activity;
        FileRevealer& revealer;
        FileSharing& sharing;
        preview::PlaybackRegistry& playback;
    };

    // `model` is the screen's own; `support` (the model's proxy movie, say) is destroyed after it.
    LessonScreen(Collaborators c, MacLesson lesson, std::unique_ptr<preview::LessonPreviewModel> model,
        std::unique_ptr<QObject> support = {}, QObject* parent = nullptr);
    ~LessonScreen() override;

    const MacLesson& lesson() const { return m_lesson; }
    QString bundlePath() const;
    preview::LessonPreviewModel& model() const { return *m_model; }
    LessonLookController& controller() const { return *m_controller; }
    RecordedLessonPreviewModel& preview() const { return *m_preview; }
    LessonExportCard& exportCard() const { return *m_card; }
    QObject* previewObject() const;
    QObject* exportCardObject() const;
    const MacExportOptions& options() const { return m_options; }

    bool projectLoaded() const { return m_projectLoaded; }
    QString projectError() const { return m_projectError; }
    bool videoSound() const { return m_videoSound; }
    void setVideoSound(bool value);
    bool removePenTaps() const { return m_options.removePenTaps; }
    void setRemovePenTaps(bool value);
    bool sharpen() const { return m_options.sharpen; }
    void setSharpen(bool value);
    int outputHeight() const { return m_options.outputHeight; }
    void setOutputHeight(int height);
    bool selfieDeclared() const;
    bool isExportBusy() const;
    bool canExport() const;
    bool tooShort() const { return !(m_lesson.duration >= kShortestExport); }
    int savedFeedback() const { return m_savedFeedback; }

    // Reads the project once it has been read successfully; each showing tries again until then.
    Q_INVOKABLE void loadProjectIfNeeded();
    // Pauses the preview, takes its aspect and tall look into the options and queues the export.
    Q_INVOKABLE void startExport();
    // The "Saved" mark came into view (the view does not call it with Reduce Motion on).
    Q_INVOKABLE void bumpSavedFeedback();
    // The user left the screen: the preview stops and its players pause.
    Q_INVOKABLE void leave();

Q_SIGNALS:
    void changed();
    void savedFeedbackChanged();
    // A project read ended (either way); for tests and the view.
    void projectReadEnded();

private:
    void setProjectError(const QString& error);

    Collaborators m_c;
    MacLesson m_lesson;
    std::unique_ptr<QObject> m_support;
    std::unique_ptr<preview::LessonPreviewModel> m_model;
    std::unique_ptr<LessonLookController> m_controller;
    std::unique_ptr<RecordedLessonPreviewModel> m_preview;
    std::unique_ptr<LessonExportCard> m_card;
    MacExportOptions m_options;
    bool m_projectLoaded = false;
    bool m_projectReading = false;
    QString m_projectError;
    bool m_videoSound = false;
    bool m_savedVideoSound = false; // what the lesson holds, as last read or written
    int m_savedFeedback = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace glyphory::studio
