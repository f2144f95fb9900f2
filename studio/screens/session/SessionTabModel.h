#pragma once
// What the Session tab shows and does, over the live session: the pairing code and the link's
// chips, the running time and Record/Stop, the open lesson's title and folder, the counts of the
// activity card, the banner for a lesson that just arrived, the offer to restore a recording cut
// off by a crash, and the photo drops. Every action is one call on the session (or on the
// injected photo import); the tab switches that follow Open and Stop are decided here.
//
// Main thread. Collaborators are passed in and must outlive the model; the link, the export
// service and the devices may be absent (the chips then read idle, the code is empty).

#include "studio/session/SessionController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace glyphory {

class CameraPreviewFeed;
class CaptureDevices;
class LinkManager;
class MacExportService;
class PhotoStripModel;

class SessionTabModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application over its session")
    // pairing card and link chips
    Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY linkChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY linkChanged)
    Q_PROPERTY(QString linkStateText READ linkStateText NOTIFY linkChanged)
    Q_PROPERTY(QString transportText READ transportText NOTIFY linkChanged)
    Q_PROPERTY(QString peerName READ peerName NOTIFY linkChanged)
    Q_PROPERTY(bool encrypted READ encrypted NOTIFY linkChanged)
    // header and project cards
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedTextChanged)
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    Q_PROPERTY(bool stopping READ stopping NOTIFY recordingChanged)
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY lessonChanged)
    Q_PROPERTY(QString titleText READ titleText NOTIFY lessonChanged)
    Q_PROPERTY(QString bundlePath READ bundlePath NOTIFY lessonChanged)
    Q_PROPERTY(bool canSendPhoto READ canSendPhoto NOTIFY lessonChanged)
    // activity card
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    Q_PROPERTY(bool microphoneRecording READ microphoneRecording NOTIFY levelChanged)
    Q_PROPERTY(int photoCount READ photoCount NOTIFY lessonChanged)
    Q_PROPERTY(int strokeCount READ strokeCount NOTIFY lessonChanged)
    Q_PROPERTY(int eventCount READ eventCount NOTIFY lessonChanged)
    Q_PROPERTY(int segmentCount READ segmentCount NOTIFY lessonChanged)
    Q_PROPERTY(int chapterCount READ chapterCount NOTIFY lessonChanged)
    // banner, restore offer, devices, panels
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY bannerChanged)
    Q_PROPERTY(bool restoreOffered READ restoreOffered NOTIFY restoreChanged)
    Q_PROPERTY(QString restoreMessage READ restoreMessage NOTIFY restoreChanged)
    Q_PROPERTY(QObject* devices READ devices CONSTANT)
    Q_PROPERTY(QObject* cameraSource READ cameraSource NOTIFY cameraSourceChanged)
    Q_PROPERTY(QStringList photoFilters READ photoFilters CONSTANT)
    Q_PROPERTY(QObject* photoStrip READ photoStrip CONSTANT)
    Q_PROPERTY(QObject* exportCard READ exportCard CONSTANT) // SessionExportCard

public:
    using Paths = std::vector<std::filesystem::path>;

    struct Collaborators {
        SessionController& session;
        LinkManager* link = nullptr;
        MacExportService* exports = nullptr;
        CaptureDevices* devices = nullptr;
        std::function<std::filesystem::path()> lessonsFolder; // where the open panel starts
        // Copies photos into the open lesson (a new one when none is open); failures reach the
        // session's lastError.
        std::function<void(Paths)> importPhotos;
        // Brings the Preview tab forward.
        std::function<void()> showPreview;
        // Sends the picture of the lesson's current source to the tablet.
        std::function<void()> sendCurrentSource;
    };

    explicit SessionTabModel(Collaborators collaborators, QObject* parent = nullptr);
    ~SessionTabModel() override;

    QString pairingCode() const;
    bool connected() const;
    QString linkStateText() const;
    QString transportText() const;
    QString peerName() const;
    bool encrypted() const;

    QString elapsedText() const { return m_elapsedText; }
    bool recording() const { return m_session.isRecording(); }
    bool stopping() const { return m_session.isStopping(); }
    bool hasProject() const { return m_session.hasProject(); }
    QString titleText() const;
    QString bundlePath() const { return m_session.bundlePath(); }
    bool canSendPhoto() const;

    double level() const;
    bool microphoneRecording() const;
    int photoCount() const;
    int strokeCount() const { return m_session.strokeCount(); }
    int eventCount() const;
    int segmentCount() const;
    int chapterCount() const;

    QString bannerText() const;
    bool restoreOffered() const { return m_session.hasRecoverable(); }
    QString restoreMessage() const;
    QObject* devices() const;
    QObject* cameraSource() const;
    Q_INVOKABLE QUrl lessonsFolder() const;
    QStringList photoFilters() const;
    QObject* photoStrip() const;
    QObject* exportCard() const;

    // Record when idle, Stop while recording (then Preview once the stop saved something);
    // nothing while stopping.
    Q_INVOKABLE void toggleRecording();
    Q_INVOKABLE void newProject();
    // A new code, different from the shown one; the link restarts (a connected tablet drops).
    Q_INVOKABLE void regeneratePairingCode();
    // A folder chosen in the open panel (a choice inside a lesson means that lesson).
    Q_INVOKABLE void openLesson(const QUrl& folder);
    Q_INVOKABLE void addPhotos(const QList<QUrl>& files);
    // The photos among dropped files, in one import; false (refused) when there are none.
    Q_INVOKABLE bool dropFiles(const QList<QUrl>& urls);
    Q_INVOKABLE bool acceptsDrop(const QList<QUrl>& urls) const;
    Q_INVOKABLE void sendPhoto();
    Q_INVOKABLE void openBanner();
    Q_INVOKABLE void dismissBanner();
    Q_INVOKABLE void restore();
    // Every way of closing the offer but Restore: the offer goes and the marker with it.
    Q_INVOKABLE void discardRestore();
    // The tab was shown, or the chosen camera changed while it shows.
    Q_INVOKABLE void refreshCameraPreview();

    // Waits for a stop's answer and brings Preview forward when the saved lesson holds strokes,
    // narration or a camera movie.
    QCoro::Task<void> showRecordingAfterStop(std::optional<QFuture<bool>> stop);

Q_SIGNALS:
    void linkChanged();
    void elapsedTextChanged();
    void recordingChanged();
    void lessonChanged();
    void levelChanged();
    void bannerChanged();
    void restoreChanged();
    void cameraSourceChanged();

private:
    void openAndMaybePreview(const std::filesystem::path& bundle);
    void updateElapsed();
    void watchAudio();

    SessionController& m_session;
    QPointer<LinkManager> m_link;
    QPointer<MacExportService> m_exports;
    CaptureDevices* m_devices;
    std::function<std::filesystem::path()> m_lessonsFolder;
    std::function<void(Paths)> m_importPhotos;
    std::function<void()> m_showPreview;
    std::function<void()> m_sendCurrentSource;
    CameraPreviewFeed* m_feed; // owned as a child
    PhotoStripModel* m_photoStrip; // owned as a child
    QObject* m_exportCard; // a SessionExportCard, owned as a child
    QPointer<CameraRecorder> m_tapped; // the recorder whose frames the feed shows
    QString m_elapsedText;
    QPointer<AudioRecorder> m_audio;
    // Set while the model lives; a stop's wait checks it before it touches anything.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// "A recording started <medium date, short time> ended unexpectedly.\n<folder name>", the date
// in the user's locale and time zone.
QString restoreMessageText(const RecoverableSession& offer);

} // namespace glyphory
