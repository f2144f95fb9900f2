#pragma once
// The link diagnostics screen's model over one link session: the live values (state, transport,
// peer, role, transport states, mode), a once-a-second snapshot of the measured ones (statistics,
// round trips, recent events) that is replaced only when something in it changed, the manual
// host of a client-role link, and the four actions. The refresh runs while the view is shown.
//
// Main thread. The link and the settings must outlive the model; the clock is read for the
// relative "Last sync" and the first-render time.

#include "linkui/LinkDiagnosticsLink.h"
#include "linkui/LinkDiagnosticsText.h"

#include "core/support/Clock.h"

#include <QLocale>
#include <QObject>
#include <QSettings>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;

namespace glyphory {

class LinkDiagnosticsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made over the application's link")
    Q_PROPERTY(bool embedded READ embedded CONSTANT)
    // live values
    Q_PROPERTY(int mode READ modeIndex WRITE setModeIndex NOTIFY liveChanged)
    Q_PROPERTY(QString stateText READ stateText NOTIFY liveChanged)
    Q_PROPERTY(QString stateTone READ stateToneText NOTIFY liveChanged)
    Q_PROPERTY(QString transportText READ transportText NOTIFY liveChanged)
    Q_PROPERTY(QString peerText READ peerText NOTIFY liveChanged)
    Q_PROPERTY(bool showsHostSection READ showsHostSection NOTIFY liveChanged)
    Q_PROPERTY(QVariantList transports READ transports NOTIFY liveChanged)
    Q_PROPERTY(QString manualHost READ manualHost WRITE setManualHost NOTIFY manualHostChanged)
    // the snapshot
    Q_PROPERTY(QVariantList statistics READ statistics NOTIFY snapshotChanged)
    Q_PROPERTY(QVariantList rttHistory READ rttHistory NOTIFY snapshotChanged)
    Q_PROPERTY(QVariantList events READ events NOTIFY snapshotChanged)

public:
    static constexpr int refreshMs = 1000;
    static constexpr std::int64_t firstRenderBudgetMs = 50;
    static constexpr int testBurstCount = 200;

    struct Parts {
        LinkDiagnosticsLink& link;
        QSettings& settings; // where the manual host is kept
        Clock& clock;
        bool embedded = false;
        QLocale locale = QLocale();
    };

    explicit LinkDiagnosticsModel(const Parts& parts, QObject* parent = nullptr);
    ~LinkDiagnosticsModel() override;

    bool embedded() const { return m_embedded; }
    int modeIndex() const;
    void setModeIndex(int index);
    QString stateText() const;
    QString stateToneText() const;
    QString transportText() const;
    QString peerText() const;
    bool showsHostSection() const;
    QVariantList transports() const;
    QString manualHost() const { return m_manualHost; }
    void setManualHost(const QString& host);

    const LinkDiagnosticsSnapshot& snapshot() const { return m_snapshot; }
    // Label and value of the ten statistics cells, row by row, left then right.
    QVariantList statistics() const;
    QVariantList rttHistory() const;
    // {text, isDrop} newest first.
    QVariantList events() const;

    // The refresh runs while active; becoming active takes a snapshot at once.
    Q_INVOKABLE void setActive(bool active);
    // Takes a snapshot now; true when it differed and replaced the shown one.
    Q_INVOKABLE bool refresh();
    // The view's first frame is on screen: a first render slower than the budget is logged.
    // Only the first call counts; gives the measured milliseconds.
    Q_INVOKABLE qint64 firstShown();

    Q_INVOKABLE void connectAgain(); // stop, then start
    Q_INVOKABLE void syncClock();
    Q_INVOKABLE void testLink();

Q_SIGNALS:
    void liveChanged();
    void snapshotChanged();
    void manualHostChanged();

private:
    struct Live {
        LinkState state = LinkState::idle;
        std::optional<TransportKind> transport;
        std::optional<std::string> peer;
        LinkRole role = LinkRole::host;
        std::map<TransportKind, LinkState> transports;
        LinkManager::Mode mode = LinkManager::Mode::automatic;
        bool operator==(const Live&) const = default;
    };
    void readLive();

    LinkDiagnosticsLink& m_link;
    QSettings& m_settings;
    Clock& m_clock;
    bool m_embedded;
    QLocale m_locale;
    double m_createdAt;
    bool m_shown = false;
    Live m_live;
    LinkDiagnosticsSnapshot m_snapshot;
    QString m_manualHost;
    QTimer m_timer;
};

// Builds the model over `link` (not embedded) and opens the diagnostics in a window of their own,
// which owns the model. None when the window could not be made.
QObject* openLinkDiagnosticsWindow(QQmlEngine& engine, LinkManager& link, Clock& clock);

} // namespace glyphory
