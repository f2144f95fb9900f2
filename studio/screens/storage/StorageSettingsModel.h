#pragma once
// The storage sheet's state and actions: the lessons folder chosen in the sheet (not in effect
// until a move), both folders' usage lines, whether their drives are there, whether the move is
// offered and may start now, and the move's progress and outcome as the storage state reports.
//
// Main thread. Usage lines are measured on the thread pool; each refresh takes a new
// generation and a line is stored only while its generation is the latest, so the last refresh
// wins however the measurements finish. Collaborators are passed in and must outlive the model;
// the model's destruction stops the measurements still running and waits for them, since they
// read the settings and the mount table.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace glyphory {

class Defaults;
class MacStorage;
class MountTable;

// What keeps a lessons move from starting, besides a move already running.
struct MoveBlockers {
    bool recording = false;
    bool stoppingRecording = false;
    bool renderingOpenLesson = false;
    bool structuredExport = false;
    bool tabletExportWorking = false; // the export service's worker, or a non-empty queue
    bool libraryJobsUnfinished = false; // a desktop export queued or running
    bool operator==(const MoveBlockers&) const = default;
};

// The six conditions, in order: a move running, recording or stopping, a render of the open
// lesson, a structured export, a tablet export worked on or queued, a desktop export unfinished.
bool moveAllowed(bool isMoving, const MoveBlockers& blockers);

class StorageSettingsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window with its storage state")
    Q_PROPERTY(QString chosenLessons READ chosenLessons NOTIFY chosenLessonsChanged)
    Q_PROPERTY(QString currentLessons READ currentLessons NOTIFY foldersChanged)
    Q_PROPERTY(QString exports READ exports NOTIFY foldersChanged)
    Q_PROPERTY(QString lessonUsage READ lessonUsage NOTIFY usageChanged)
    Q_PROPERTY(QString exportUsage READ exportUsage NOTIFY usageChanged)
    Q_PROPERTY(bool lessonDriveConnected READ lessonDriveConnected NOTIFY usageChanged)
    Q_PROPERTY(bool exportDriveConnected READ exportDriveConnected NOTIFY usageChanged)
    Q_PROPERTY(bool moveOffered READ moveOffered NOTIFY chosenLessonsChanged)
    Q_PROPERTY(bool moveEnabled READ moveEnabled NOTIFY moveStateChanged)
    Q_PROPERTY(bool isMoving READ isMoving NOTIFY moveStateChanged)
    Q_PROPERTY(double moveCompleted READ moveCompleted NOTIFY moveStateChanged)
    Q_PROPERTY(double moveTotal READ moveTotal NOTIFY moveStateChanged)
    Q_PROPERTY(QString moveProgressText READ moveProgressText NOTIFY moveStateChanged)
    Q_PROPERTY(QString error READ error NOTIFY moveStateChanged)
    Q_PROPERTY(QString message READ message NOTIFY moveStateChanged)
    Q_PROPERTY(int usageGeneration READ usageGeneration NOTIFY usageChanged)

public:
    struct Collaborators {
        MacStorage& storage;
        Defaults& defaults;
        const MountTable& mounts;
        std::function<MoveBlockers()> blockers; // none: nothing blocks
        // Starts the move to the folder (LessonMove::moveLessons with the session).
        std::function<void(const std::filesystem::path&)> moveLessons;
    };

    // Picks the unfinished move's destination when one is recorded, else the lessons folder,
    // and starts the first usage refresh.
    explicit StorageSettingsModel(Collaborators collaborators, QObject* parent = nullptr);
    ~StorageSettingsModel() override;

    QString chosenLessons() const;
    QString currentLessons() const;
    QString exports() const;
    QString lessonUsage() const { return m_lessonUsage; }
    QString exportUsage() const { return m_exportUsage; }
    bool lessonDriveConnected() const { return m_lessonDriveConnected; }
    bool exportDriveConnected() const { return m_exportDriveConnected; }
    bool moveOffered() const;
    bool moveEnabled() const;
    bool isMoving() const;
    double moveCompleted() const;
    double moveTotal() const;
    QString moveProgressText() const;
    QString error() const;
    QString message() const;
    int usageGeneration() const { return m_generation; }

    // Where a folder dialog for the lessons (or exports) folder opens: the folder when its drive
    // is there, otherwise nothing (the dialog's own default).
    Q_INVOKABLE QUrl dialogFolder(bool lessons) const;
    // A folder picked for the lessons: becomes the choice (nothing moves yet). Ignored while moving.
    Q_INVOKABLE void chooseLessons(const QUrl& folder);
    // A folder picked for the exports: takes effect at once. Ignored while moving.
    Q_INVOKABLE void chooseExports(const QUrl& folder);
    Q_INVOKABLE void moveLessons();
    Q_INVOKABLE void refreshUsage();
    // The session's state changed: the move button is judged again.
    Q_INVOKABLE void refreshConditions();

Q_SIGNALS:
    void chosenLessonsChanged();
    void foldersChanged();
    void usageChanged();
    void moveStateChanged();

private:
    void setChosen(std::filesystem::path folder);

    Collaborators m_c;
    std::filesystem::path m_chosen;
    QString m_lessonUsage;
    QString m_exportUsage;
    bool m_lessonDriveConnected = true;
    bool m_exportDriveConnected = true;
    int m_generation = 0;
    bool m_moveEnabled = false;
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    std::vector<QFuture<void>> m_measuring;
};

} // namespace glyphory
