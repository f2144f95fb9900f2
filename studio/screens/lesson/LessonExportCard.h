#pragma once
// The lesson screen's export card: what it shows of the lesson's activity row (any row of the
// lesson, a tablet's included) and of the lesson's desktop export job, and the row's Resume,
// Pause and Cancel through the activity centre's stored hooks. The finished file is revealed in
// the file manager or handed to the desktop's share chooser.
//
// Main thread. The centre, the queue and the file actions must outlive the card.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace glyphory {
struct ExportActivity;
struct Uuid;
class ExportActivityCenter;
class ExportLessonProgress;
class FileRevealer;
class MacExportQueue;
} // namespace glyphory

namespace glyphory::studio {

class FileSharing;

class LessonExportCard final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its lesson screen")
    Q_PROPERTY(bool hasRow READ hasRow NOTIFY changed)
    // "queued", "receiving", "rendering", "sending", "paused", "done", "failed"; empty without a row.
    Q_PROPERTY(QString stage READ stage NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QVariantList lines READ lines NOTIFY changed)
    Q_PROPERTY(QString filePath READ filePath NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    Q_PROPERTY(bool showResume READ showResume NOTIFY changed)
    Q_PROPERTY(bool showPause READ showPause NOTIFY changed)
    Q_PROPERTY(bool showCancel READ showCancel NOTIFY changed)
    Q_PROPERTY(bool isExportBusy READ isExportBusy NOTIFY changed)
    Q_PROPERTY(bool canShare READ canShare CONSTANT)

public:
    struct Collaborators {
        ExportActivityCenter& activity;
        MacExportQueue& queue;
        FileRevealer& revealer;
        FileSharing& sharing;
    };

    LessonExportCard(
        Collaborators c, Uuid lessonID, std::filesystem::path lessonURL, QObject* parent = nullptr);

    const std::optional<ExportActivity>& row() const;
    bool hasRow() const;
    QString stage() const;
    QString statusText() const;
    QVariantList lines() const;
    // The finished video of a done row; empty otherwise.
    QString filePath() const;
    QString fileName() const;
    bool showResume() const;
    bool showPause() const;
    bool showCancel() const;
    // A row of the lesson not yet finished, else the lesson's job running or queued.
    bool isExportBusy() const;
    bool canShare() const;

    Q_INVOKABLE void resume();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void reveal();
    // The desktop's share chooser (where there is one) for the finished video.
    Q_INVOKABLE void share();
    Q_INVOKABLE void openWith();
    Q_INVOKABLE void copyPath();

Q_SIGNALS:
    void changed();

private:
    bool unfinishedRow() const;

    Collaborators m_c;
    std::filesystem::path m_url;
    QPointer<ExportLessonProgress> m_progress;
};

} // namespace glyphory::studio
