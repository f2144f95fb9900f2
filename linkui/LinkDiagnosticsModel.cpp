/*
 * Presents a link session to a diagnostics view from two cached copies: the live values, re-read
 * whenever the link reports a change, and the measured snapshot, taken only by refresh(). The
 * getters format what the caches hold and do not ask the link again. While the model is active, a
 * timer renews both copies, and a signal goes out only when a fresh copy differs from the stored
 * one. The last part opens the window and ties the model's lifetime to it.
 */
#include "linkui/LinkDiagnosticsModel.h"

#include "core/wire/LinkConstants.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>

#include <cmath>

Q_LOGGING_CATEGORY(lcLinkDiagnostics, "app.glyphory.studio.LinkDiagnostics")

namespace glyphory {

namespace {

QString manualHostKey()
{
    // Passed with its length, so the constant needs no terminating zero.
    return QString::fromUtf8(
        LinkConstants::manualHostKey.data(), static_cast<qsizetype>(LinkConstants::manualHostKey.size()));
}

// The position in this table is the index that modeIndex() and setModeIndex() exchange with the
// view, so 1 means wifiOnly. Both functions hold the length 3 as a literal; a new entry needs them
// changed too.
constexpr LinkManager::Mode modes[]
    = { LinkManager::Mode::automatic, LinkManager::Mode::wifiOnly, LinkManager::Mode::usbOnly };

QString transportWord(TransportKind kind)
{
    return kind == TransportKind::wifi ? QStringLiteral("Wi-Fi") : QStringLiteral("USB");
}

QVariantMap cell(const QString& label, const QString& value)
{
    return { { QStringLiteral("label"), label }, { QStringLiteral("value"), value } };
}

} // namespace

LinkDiagnosticsModel::LinkDiagnosticsModel(const Parts& parts, QObject* parent)
    : QObject(parent)
    , m_link(parts.link)
    , m_settings(parts.settings)
    , m_clock(parts.clock)
    , m_embedded(parts.embedded)
    , m_locale(parts.locale)
    , m_createdAt(parts.clock.uptime())
    , m_manualHost(m_settings.value(manualHostKey()).toString())
{
    // Fills the live cache before the constructor returns, so the getters have real values at
    // once. The measured snapshot stays empty until the first refresh().
    readLive();
    m_link.setOnChange([this] { readLive(); });
    m_timer.setInterval(refreshMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        readLive();
        refresh();
    });
}

LinkDiagnosticsModel::~LinkDiagnosticsModel()
{
    // The callback captures this model, and the link is only referenced and can live longer; an
    // empty function removes the callback.
    m_link.setOnChange({});
}

void LinkDiagnosticsModel::readLive()
{
    Live live {
        .state = m_link.state(),
        .transport = m_link.activeTransport(),
        .peer = m_link.peerName(),
        .role = m_link.role(),
        .transports = m_link.transportStates(),
        .mode = m_link.mode(),
    };
    if (live == m_live)
        return;
    // Stored before the signal, so a handler that calls a getter sees the new values.
    m_live = std::move(live);
    Q_EMIT liveChanged();
}

int LinkDiagnosticsModel::modeIndex() const
{
    for (int i = 0; i < 3; ++i)
        if (modes[i] == m_live.mode)
            return i;
    // A mode that is not in the table shows as index 0, automatic.
    return 0;
}

void LinkDiagnosticsModel::setModeIndex(int index)
{
    // An index outside the table, such as -1 for no selection, leaves the mode unchanged.
    if (index < 0 || index >= 3)
        return;
    m_link.setMode(modes[index]);
    // The adapter's callback follows only state and peer name changes, so the new mode is read
    // back here instead of waiting for the next tick.
    readLive();
}

QString LinkDiagnosticsModel::stateText() const
{
    return stateWord(m_live.state);
}

QString LinkDiagnosticsModel::stateToneText() const
{
    return stateTone(m_live.state);
}

QString LinkDiagnosticsModel::transportText() const
{
    return m_live.transport ? transportWord(*m_live.transport) : QStringLiteral("No transport");
}

QString LinkDiagnosticsModel::peerText() const
{
    return m_live.peer ? QString::fromStdString(*m_live.peer) : QStringLiteral("No peer");
}

bool LinkDiagnosticsModel::showsHostSection() const
{
    return m_live.role == LinkRole::client;
}

QVariantList LinkDiagnosticsModel::transports() const
{
    QVariantList rows;
    for (TransportKind kind : { TransportKind::wifi, TransportKind::usb }) {
        QVariantMap row { { QStringLiteral("label"), transportWord(kind) },
            { QStringLiteral("icon"),
                kind == TransportKind::wifi ? QStringLiteral("network-wireless-symbolic")
                                            : QStringLiteral("drive-removable-media-symbolic") } };
        // A transport the link does not list still gets a row: Wi-Fi as "Idle", USB as "not
        // available yet", both with the secondary tone.
        if (const auto found = m_live.transports.find(kind); found != m_live.transports.end()) {
            row.insert(QStringLiteral("state"), stateWord(found->second));
            row.insert(QStringLiteral("tone"), stateTone(found->second));
        } else {
            row.insert(QStringLiteral("state"),
                kind == TransportKind::wifi ? QStringLiteral("Idle") : QStringLiteral("not available yet"));
            row.insert(QStringLiteral("tone"), QStringLiteral("secondary"));
        }
        rows.append(row);
    }
    return rows;
}

void LinkDiagnosticsModel::setManualHost(const QString& host)
{
    // An unchanged host causes neither a settings write nor a signal, which also stops a two-way
    // binding from looping.
    if (host == m_manualHost)
        return;
    m_manualHost = host;
    m_settings.setValue(manualHostKey(), host);
    m_settings.sync();
    Q_EMIT manualHostChanged();
}

QVariantList LinkDiagnosticsModel::statistics() const
{
    const LinkStats& s = m_snapshot.stats;
    // Seconds become whole milliseconds by rounding: 12.3456 s gives 12346. The clock is read on
    // each call, so the "Last sync" text can differ between two calls on the same snapshot.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::llround(m_clock.wallNow().unixSeconds() * 1000.0)), Qt::UTC);
    return {
        cell(QStringLiteral("RTT"), oneDecimal(s.rttMs, m_locale) + QStringLiteral(" ms")),
        cell(QStringLiteral("Jitter"), oneDecimal(s.jitterMs, m_locale) + QStringLiteral(" ms")),
        cell(QStringLiteral("Clock offset"), oneDecimal(s.clockOffsetMs, m_locale) + QStringLiteral(" ms")),
        cell(QStringLiteral("Drift"), oneDecimal(s.driftPPM, m_locale) + QStringLiteral(" ppm")),
        cell(QStringLiteral("Messages"), oneDecimal(s.messagesPerSec, m_locale) + QStringLiteral("/sec")),
        cell(QStringLiteral("Buffered"), plainInteger(s.bufferDepth)),
        cell(QStringLiteral("Received"), plainInteger(s.receivedCount)),
        cell(QStringLiteral("Duplicates"), plainInteger(s.duplicateCount)),
        cell(QStringLiteral("Transport switches"), plainInteger(s.switchCount)),
        cell(QStringLiteral("Last sync"), lastSyncText(s.lastSyncAt, now, m_locale)),
    };
}

QVariantList LinkDiagnosticsModel::rttHistory() const
{
    QVariantList values;
    values.reserve(static_cast<qsizetype>(m_snapshot.rttHistory.size()));
    // A sample that is NaN or infinite becomes 0 rather than being left out, so the list keeps its
    // length and order.
    for (double v : m_snapshot.rttHistory)
        values.append(std::isfinite(v) ? v : 0.0);
    return values;
}

QVariantList LinkDiagnosticsModel::events() const
{
    QVariantList lines;
    // The test is a case-sensitive prefix: a line starting with "dropped" counts, one starting
    // with "Drop" does not.
    for (const std::string& line : m_snapshot.events)
        lines.append(QVariantMap { { QStringLiteral("text"), QString::fromStdString(line) },
            { QStringLiteral("isDrop"), line.starts_with("drop") } });
    return lines;
}

void LinkDiagnosticsModel::setActive(bool active)
{
    // The running timer is itself the active flag, so repeating a call neither restarts the
    // interval nor reads anything.
    if (active == m_timer.isActive())
        return;
    if (!active) {
        m_timer.stop();
        return;
    }
    // Both copies are renewed right away; otherwise the view would show old values until the first
    // tick.
    readLive();
    refresh();
    m_timer.start();
}

bool LinkDiagnosticsModel::refresh()
{
    auto next
        = takeLinkDiagnosticsSnapshot(m_link.stats(), m_link.rttHistory(), m_link.eventLog(), m_embedded);
    // An equal snapshot emits nothing, which spares the view a rebuild of its lists; the result
    // tells the caller whether anything changed.
    if (next == m_snapshot)
        return false;
    m_snapshot = std::move(next);
    Q_EMIT snapshotChanged();
    return true;
}

qint64 LinkDiagnosticsModel::firstShown()
{
    // Uptime is in seconds, so 0.25 s since construction gives 250; a negative difference is
    // raised to 0.
    const auto ms
        = static_cast<qint64>(std::llround(std::max(0.0, (m_clock.uptime() - m_createdAt) * 1000.0)));
    // Every call returns the time since construction, but only the first can log, and only above
    // the budget.
    if (m_shown)
        return ms;
    m_shown = true;
    if (ms > firstRenderBudgetMs)
        qCInfo(lcLinkDiagnostics, "Link diagnostics first render took %lld ms", static_cast<long long>(ms));
    return ms;
}

void LinkDiagnosticsModel::connectAgain()
{
    m_link.stop();
    m_link.start();
    // Picks up the state after the restart even if the link has not reported a change.
    readLive();
}

void LinkDiagnosticsModel::syncClock()
{
    m_link.runClockSync();
}

void LinkDiagnosticsModel::testLink()
{
    m_link.sendTestBurst(testBurstCount);
}

namespace {

// The window owns the adapter and the model through this holder, destroyed with it.
class DiagnosticsHolder final : public QObject {
public:
    DiagnosticsHolder(LinkManager& link, Clock& clock, QObject* parent)
        : QObject(parent)
        , adapter(link)
        , model({ .link = adapter, .settings = settings, .clock = clock, .embedded = false })
    { }
    // The user's settings of the application, where the link's other settings live too.
    QSettings settings { QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("app.glyphory.studio"),
        QStringLiteral("app.glyphory.studio") };
    // Member order matters: the model's constructor uses the settings and the adapter, and its
    // destructor calls the adapter again. Declared last, the model is built last and destroyed
    // first.
    LinkManagerDiagnostics adapter;
    LinkDiagnosticsModel model;
};

} // namespace

// Returns null when the window cannot be created. The link and the clock are kept by reference and
// must outlive the window, which the caller receives without a parent.
QObject* openLinkDiagnosticsWindow(QQmlEngine& engine, LinkManager& link, Clock& clock)
{
    auto holder = std::make_unique<DiagnosticsHolder>(link, clock, nullptr);
    QQmlComponent component(
        &engine, QUrl(QStringLiteral("qrc:/qt/qml/Glyphory/LinkUI/LinkDiagnosticsWindow.qml")));
    // The model is set during creation, so the window's bindings find it when they are first
    // evaluated.
    QObject* window = component.createWithInitialProperties(
        { { QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(&holder->model)) } });
    if (!window) {
        qCWarning(
            lcLinkDiagnostics, "Link diagnostics window failed: %s", qPrintable(component.errorString()));
        // The holder is still owned by the local pointer here, so the model and the adapter are
        // destroyed on return.
        return nullptr;
    }
    // The window owns the model from here on.
    holder.release()->setParent(window);
    return window;
}

} // namespace glyphory
