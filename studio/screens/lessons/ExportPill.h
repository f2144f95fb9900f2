#pragma once
// The export pill of a lesson card over the activity centre's progress object of its lesson:
// whether it shows, the ring's share, the percentage and the one accessible name.
// Main thread; the progress object belongs to the centre, which outlives the cards.

#include "core/activity/ExportActivityCenter.h"
#include "studio/screens/lessons/LessonTexts.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace glyphory {

// Not final: QML derives from a registered type.
class ExportPill : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ExportPillModel)
    Q_PROPERTY(QObject* progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool paused READ paused NOTIFY changed)
    Q_PROPERTY(double ring READ ring NOTIFY changed)
    Q_PROPERTY(QString percent READ percent NOTIFY changed)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY changed)

public:
    explicit ExportPill(QObject* parent = nullptr);

    QObject* progress() const { return m_progress; }
    // An ExportActivityCenter::LessonProgress; anything else shows nothing.
    void setProgress(QObject* progress);

    const ExportPillState& state() const { return m_state; }
    bool shown() const { return m_state.visible; }
    bool failed() const { return m_state.failed; }
    bool paused() const { return m_state.paused; }
    double ring() const { return m_state.ring; }
    QString percent() const { return QString::fromStdString(m_state.percent); }
    QString accessibleName() const { return QString::fromStdString(m_state.accessibleName); }

Q_SIGNALS:
    void progressChanged();
    void changed();

private:
    void follow();

    QPointer<ExportLessonProgress> m_progress;
    QMetaObject::Connection m_connection;
    ExportPillState m_state;
};

} // namespace glyphory
