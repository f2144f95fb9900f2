#pragma once
// The exports pill's one line over the whole activity list: whether it shows at all, which
// indicator leads (a ring, a failure triangle or a checkmark), the ring's fraction and whether
// it waits, the summary text ("2 exporting · 37%", "1 ready", "1 failed"), and a `completed`
// signal when a row newly becomes done (one per change, however many rows finished in it).
//
// Main thread, as the activity centre it reads (passed in, not owned, must outlive this).

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

namespace glyphory {

class ExportActivityCenter;
struct ExportActivity;

// The summary of a list: n unfinished rows → "n Paused" when all are paused, else
// "n receiving · p%" or "n exporting · p%"; none unfinished → "f failed" or "r ready".
QString exportsSummaryText(const std::vector<ExportActivity>& activities, double overallFraction);

class ExportsSummary final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window over its activity centre")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString indicator READ indicator NOTIFY changed) // "ring", "failed", "done"
    Q_PROPERTY(bool indeterminate READ indeterminate NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)

public:
    explicit ExportsSummary(ExportActivityCenter& activity, QObject* parent = nullptr);

    bool shown() const { return m_state.shown; }
    QString indicator() const { return m_state.indicator; }
    bool indeterminate() const { return m_state.indeterminate; }
    double fraction() const { return m_state.fraction; }
    QString text() const { return m_state.text; }

Q_SIGNALS:
    void changed();
    // A row became done since the last change (the pill's tap and bounce).
    void completed();

private:
    struct State {
        bool shown = false;
        QString indicator;
        bool indeterminate = false;
        double fraction = 0;
        QString text;
        bool operator==(const State&) const = default;
    };
    void update();
    State read() const;

    ExportActivityCenter& m_activity;
    State m_state;
    std::vector<std::string> m_doneIds;
};

} // namespace glyphory
