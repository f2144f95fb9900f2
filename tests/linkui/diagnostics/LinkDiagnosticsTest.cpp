// The link diagnostics: what the snapshot keeps, how numbers and the last sync read, what the
// model shows of the live values, that an unchanged snapshot is not written again, what the four
// actions call on the link, and the slow first render's log line.

#include "linkui/LinkDiagnosticsModel.h"

#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace glyphory {
namespace {

// Stands in for the link: the getters return the public fields a test sets, and the actions add
// their names to `calls` in order. Changing a field tells nobody; a test has to call `onChange`
// itself.
class RecordingLink final : public LinkDiagnosticsLink {
public:
    LinkState state() const override { return liveState; }
    std::optional<TransportKind> activeTransport() const override { return transport; }
    std::optional<std::string> peerName() const override { return peer; }
    LinkRole role() const override { return linkRole; }
    std::map<TransportKind, LinkState> transportStates() const override { return transports; }
    LinkStats stats() const override { return linkStats; }
    std::deque<double> rttHistory() const override { return rtt; }
    std::deque<std::string> eventLog() const override { return log; }
    LinkManager::Mode mode() const override { return linkMode; }
    // Stores the mode as well as logging it, so the model can read its choice back. The log entry
    // carries no value, which is why the test checks `linkMode` separately.
    void setMode(LinkManager::Mode m) override
    {
        linkMode = m;
        calls.push_back("mode");
    }
    void stop() override { calls.push_back("stop"); }
    void start() override { calls.push_back("start"); }
    void runClockSync() override { calls.push_back("sync"); }
    void sendTestBurst(int count) override { calls.push_back("burst " + std::to_string(count)); }
    // Holds a single callback: a later registration replaces the earlier one.
    void setOnChange(std::function<void()> changed) override { onChange = std::move(changed); }

    LinkState liveState = LinkState::idle;
    std::optional<TransportKind> transport;
    std::optional<std::string> peer;
    LinkRole linkRole = LinkRole::host;
    std::map<TransportKind, LinkState> transports;
    LinkStats linkStats;
    std::deque<double> rtt;
    std::deque<std::string> log;
    LinkManager::Mode linkMode = LinkManager::Mode::automatic;
    std::vector<std::string> calls;
    std::function<void()> onChange;
};

// Each sample equals its index, so the first value kept tells how many older ones were dropped.
std::deque<double> samples(int n)
{
    std::deque<double> out;
    for (int i = 0; i < n; ++i)
        out.push_back(i);
    return out;
}

// The embedded form keeps the last 60 round-trip samples: of 120, the values 60 to 119 remain,
// still oldest first. Exactly 60 pass whole, and the full form keeps all 120. Events go the other
// way round, newest first.
TEST(LinkDiagnosticsSnapshot, KeepsTheNewestSamplesAndEventsNewestFirst)
{
    struct Case {
        int samples;
        bool embedded;
        std::size_t kept;
        double first;
    };
    for (const Case& c : { Case { 120, true, 60, 60 }, Case { 120, false, 120, 0 }, Case { 60, true, 60, 0 },
             Case { 3, true, 3, 0 }, Case { 0, true, 0, 0 } }) {
        const auto snapshot = takeLinkDiagnosticsSnapshot({}, samples(c.samples), {}, c.embedded);
        ASSERT_EQ(snapshot.rttHistory.size(), c.kept) << c.samples << " embedded=" << c.embedded;
        // An empty history has no front or back to read.
        if (c.kept > 0) {
            EXPECT_EQ(snapshot.rttHistory.front(), c.first);
            EXPECT_EQ(snapshot.rttHistory.back(), c.samples - 1);
        }
    }
    // Nine events for eight places: "event 1" falls out, and the reversed list runs from 9 down to
    // 2.
    std::deque<std::string> log;
    for (int i = 1; i <= 9; ++i)
        log.push_back("event " + std::to_string(i));
    const auto snapshot = takeLinkDiagnosticsSnapshot({}, {}, log, false);
    ASSERT_EQ(snapshot.events.size(), 8u);
    EXPECT_EQ(snapshot.events.front(), "event 9");
    EXPECT_EQ(snapshot.events.back(), "event 2");
    EXPECT_EQ(
        takeLinkDiagnosticsSnapshot({}, {}, { "only" }, true).events, std::vector<std::string> { "only" });
}

// Decimals take the locale's grouping and decimal point, and a NaN reads as zero. Plain integers
// are never grouped, whatever their size.
TEST(LinkDiagnosticsText, NumbersAndLastSyncReadInTheLocale)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    EXPECT_EQ(oneDecimal(1234.5, us), QStringLiteral("1,234.5"));
    EXPECT_EQ(oneDecimal(1234.5, de), QStringLiteral("1.234,5"));
    EXPECT_EQ(oneDecimal(0, us), QStringLiteral("0.0"));
    EXPECT_EQ(oneDecimal(12.34, us), QStringLiteral("12.3"));
    EXPECT_EQ(oneDecimal(std::nan(""), us), QStringLiteral("0.0"));
    EXPECT_EQ(plainInteger(1234567), QStringLiteral("1234567"));

    // A fixed moment serves as now, so the relative texts don't depend on when the test runs. The
    // 150 second case pins that part minutes are dropped: two and a half still read as 2.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    struct Case {
        std::optional<qint64> agoSeconds;
        QString text;
    };
    for (const Case& c : {
             Case { std::nullopt, QStringLiteral("never") },
             Case { 120, QStringLiteral("2 minutes ago") },
             Case { 150, QStringLiteral("2 minutes ago") },
             Case { 0, QStringLiteral("now") },
             Case { 5, QStringLiteral("5 seconds ago") },
             Case { 3 * 3600, QStringLiteral("3 hours ago") },
             Case { 86400, QStringLiteral("yesterday") },
             Case { -3600, QStringLiteral("in 1 hour") },
         }) {
        // The offset is subtracted, so a negative one lies ahead of now: -3600 gives a sync one
        // hour in the future, read as "in 1 hour". No offset gives no sync time at all, read as
        // "never".
        const auto at = c.agoSeconds ? std::optional(now.addSecs(-*c.agoSeconds)) : std::nullopt;
        EXPECT_EQ(lastSyncText(at, now, us), c.text) << c.agoSeconds.value_or(-1);
    }
}

// Each test gets its own settings file, clock and link. `dir` has to stay declared before
// `settings`, whose initialiser builds its path from it.
struct LinkDiagnosticsModelTest : ::testing::Test {
    test::TempDir dir;
    QSettings settings { QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat };
    test::FakeClock clock;
    RecordingLink link;
    // Models made in one test share the link, settings and clock, so a second model can show what
    // the first one stored. The locale is fixed so that the expected texts hold on a machine set
    // to another language.
    std::unique_ptr<LinkDiagnosticsModel> make(bool embedded = false)
    {
        return std::make_unique<LinkDiagnosticsModel>(LinkDiagnosticsModel::Parts {
            .link = link,
            .settings = settings,
            .clock = clock,
            .embedded = embedded,
            .locale = QLocale(QLocale::English, QLocale::UnitedStates),
        });
    }
    // Joins label and value into one string per cell, so a value under the wrong label fails the
    // comparison too.
    static QStringList values(const LinkDiagnosticsModel& model)
    {
        QStringList out;
        for (const QVariant& cell : model.statistics())
            out << cell.toMap().value(QStringLiteral("label")).toString() + QStringLiteral(": ")
                    + cell.toMap().value(QStringLiteral("value")).toString();
        return out;
    }
};

// Default link values must read as zeros and words, not as blanks.
TEST_F(LinkDiagnosticsModelTest, ANewSessionReadsZeroNeverAndNoTransportOrPeer)
{
    auto model = make();
    model->setActive(true);
    EXPECT_EQ(values(*model),
        QStringLiteral("RTT: 0.0 ms|Jitter: 0.0 ms|Clock offset: 0.0 ms|Drift: 0.0 ppm|Messages: 0.0/sec|"
                       "Buffered: 0|Received: 0|Duplicates: 0|Transport switches: 0|Last sync: never")
            .split(QLatin1Char('|')));
    EXPECT_TRUE(model->rttHistory().isEmpty());
    EXPECT_TRUE(model->events().isEmpty());
    EXPECT_EQ(model->stateText(), QStringLiteral("Idle"));
    EXPECT_EQ(model->stateToneText(), QStringLiteral("grey"));
    EXPECT_EQ(model->transportText(), QStringLiteral("No transport"));
    EXPECT_EQ(model->peerText(), QStringLiteral("No peer"));
    EXPECT_FALSE(model->showsHostSection());
    // The link's transport map is empty here, yet both rows are present: the first falls back to
    // idle, the second to its own text, and neither takes an alarming tone.
    const QVariantList rows = model->transports();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value(QStringLiteral("label")), QStringLiteral("Wi-Fi"));
    EXPECT_EQ(rows[0].toMap().value(QStringLiteral("state")), QStringLiteral("Idle"));
    EXPECT_EQ(rows[0].toMap().value(QStringLiteral("tone")), QStringLiteral("secondary"));
    EXPECT_EQ(rows[1].toMap().value(QStringLiteral("state")), QStringLiteral("not available yet"));
    EXPECT_EQ(rows[1].toMap().value(QStringLiteral("tone")), QStringLiteral("secondary"));
}

TEST_F(LinkDiagnosticsModelTest, LiveValuesFollowTheLinkAndTheSnapshotIsWrittenOnlyWhenItChanged)
{
    link.linkStats.rttMs = 1234.5;
    link.linkStats.receivedCount = 12345;
    // The sync time is set back 120,000 ms from the fake clock's wall time, not the system's,
    // which gives exactly "2 minutes ago".
    link.linkStats.lastSyncAt = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(clock.wallNow().unixSeconds() * 1000) - 120'000, Qt::UTC);
    link.rtt = samples(120);
    for (int i = 0; i < 9; ++i)
        link.log.push_back(i == 8 ? "drop seq=9 stale" : "line " + std::to_string(i));
    // Embedded, so 60 of the 120 round-trip samples are expected below.
    auto model = make(true);
    int snapshots = 0, live = 0;
    QObject::connect(model.get(), &LinkDiagnosticsModel::snapshotChanged, [&] { ++snapshots; });
    QObject::connect(model.get(), &LinkDiagnosticsModel::liveChanged, [&] { ++live; });

    EXPECT_TRUE(model->refresh());
    EXPECT_FALSE(model->refresh()); // same values: nothing redraws
    EXPECT_EQ(snapshots, 1);
    EXPECT_TRUE(values(*model).contains(QStringLiteral("RTT: 1,234.5 ms")));
    EXPECT_TRUE(values(*model).contains(QStringLiteral("Received: 12345")));
    EXPECT_TRUE(values(*model).contains(QStringLiteral("Last sync: 2 minutes ago")));
    EXPECT_EQ(model->rttHistory().size(), 60);
    const QVariantList events = model->events();
    ASSERT_EQ(events.size(), 8);
    EXPECT_EQ(events[0].toMap().value(QStringLiteral("text")), QStringLiteral("drop seq=9 stale"));
    EXPECT_TRUE(events[0].toMap().value(QStringLiteral("isDrop")).toBool());
    EXPECT_FALSE(events[1].toMap().value(QStringLiteral("isDrop")).toBool());

    // One new log line is enough to make the snapshot differ, even with the statistics unchanged.
    link.log.push_back("line 10");
    EXPECT_TRUE(model->refresh());
    EXPECT_EQ(snapshots, 2);

    // State, transport, peer and transport rows all change before the callback runs, and together
    // they raise one `liveChanged`. The earlier refreshes raised none, or the count would already
    // be past 1.
    link.liveState = LinkState::connected;
    link.transport = TransportKind::wifi;
    link.peer = "Studio iPad";
    link.transports
        = { { TransportKind::wifi, LinkState::connected }, { TransportKind::usb, LinkState::failed } };
    link.onChange();
    EXPECT_EQ(live, 1);
    link.onChange(); // nothing new
    EXPECT_EQ(live, 1);
    EXPECT_EQ(model->stateText(), QStringLiteral("Connected"));
    EXPECT_EQ(model->stateToneText(), QStringLiteral("green"));
    EXPECT_EQ(model->transportText(), QStringLiteral("Wi-Fi"));
    EXPECT_EQ(model->peerText(), QStringLiteral("Studio iPad"));
    EXPECT_EQ(model->transports()[1].toMap().value(QStringLiteral("state")), QStringLiteral("Failed"));
    EXPECT_EQ(model->transports()[1].toMap().value(QStringLiteral("tone")), QStringLiteral("red"));
}

// Connecting again is a stop followed by a start, in that order. Index 7 is ignored: `calls` holds
// a single "mode", and the index stays at 2.
TEST_F(LinkDiagnosticsModelTest, ActionsCallTheLinkAndTheHostIsStoredForAClientOnly)
{
    auto model = make();
    model->connectAgain();
    model->syncClock();
    model->testLink();
    model->setModeIndex(2);
    model->setModeIndex(7); // not a mode
    EXPECT_EQ(link.calls, (std::vector<std::string> { "stop", "start", "sync", "burst 200", "mode" }));
    EXPECT_EQ(link.linkMode, LinkManager::Mode::usbOnly);
    EXPECT_EQ(model->modeIndex(), 2);

    // The role is switched before the second model is made, so that model starts out as a client
    // and shows the host section.
    link.linkRole = LinkRole::client;
    auto client = make();
    EXPECT_TRUE(client->showsHostSection());
    client->setManualHost(QStringLiteral("192.168.1.20"));
    // A separate QSettings object on the same file reads the value back, which checks the key
    // itself and not just the model's own copy.
    EXPECT_EQ(QSettings(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat)
                  .value(QStringLiteral("GlyphoryLinkManualHost")),
        QStringLiteral("192.168.1.20"));
    // A newly made model picks the host up from the shared settings.
    EXPECT_EQ(make()->manualHost(), QStringLiteral("192.168.1.20"));
}

// Everything is static because Qt's message handler is a plain function pointer and can carry no
// state of its own.
struct LogCapture {
    static inline std::mutex lock;
    static inline std::vector<std::pair<std::string, std::string>> lines; // category, text
    static void handler(QtMsgType, const QMessageLogContext& context, const QString& text)
    {
        // Qt may call the handler from whichever thread logs, so the list is guarded.
        std::lock_guard guard(lock);
        // The category can be null, and a std::string must not be built from a null pointer.
        lines.emplace_back(context.category ? context.category : "", text.toStdString());
    }
};

// The limit is exclusive: exactly 50 ms stays quiet, 120 ms is logged.
TEST_F(LinkDiagnosticsModelTest, OnlyAFirstRenderOverFiftyMillisecondsIsLogged)
{
    struct Case {
        double seconds;
        qint64 ms;
        bool logged;
    };
    for (const Case& c :
        { Case { 0.040, 40, false }, Case { 0.050, 50, false }, Case { 0.120, 120, true } }) {
        // The list is static and outlives each case, so it is emptied before the next one.
        LogCapture::lines.clear();
        auto model = make();
        clock.advance(c.seconds);
        // Installed after the model is made, so messages from its construction are not captured.
        // The previous handler is put back before the checks.
        const QtMessageHandler previous = qInstallMessageHandler(LogCapture::handler);
        const qint64 ms = model->firstShown();
        // A further second passes before the second call. If that call were measured too, it would
        // be far over the limit and add a line, failing the quiet cases.
        clock.advance(1);
        model->firstShown(); // only the first counts
        qInstallMessageHandler(previous);
        EXPECT_EQ(ms, c.ms);
        if (c.logged) {
            ASSERT_EQ(LogCapture::lines.size(), 1u);
            EXPECT_EQ(LogCapture::lines[0].first, "app.glyphory.studio.LinkDiagnostics");
            EXPECT_EQ(LogCapture::lines[0].second, "Link diagnostics first render took 120 ms");
        } else {
            EXPECT_TRUE(LogCapture::lines.empty()) << c.ms;
        }
    }
}

} // namespace
} // namespace glyphory
