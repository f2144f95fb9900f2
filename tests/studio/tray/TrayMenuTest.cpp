// The tray's menu and icon over a real activity centre, a real storage state and a session
// stand-in: the recording item, the elapsed time, the export entries, quitting, and the ring.

#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/storage/MacStorage.h"
#include "core/support/Defaults.h"
#include "studio/app/tray/MenuBarControls.h"
#include "studio/app/tray/MenuBarExportItems.h"
#include "studio/app/tray/MenuBarLabel.h"
#include "studio/app/tray/TraySession.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"
#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include <limits>

namespace glyphory {
namespace {

// Starts when asked, as the session does: a second start while one runs is ignored.
class FakeSession final : public TraySession {
public:
    bool isRecording() const override { return m_recording; }
    double elapsed() const override { return m_elapsed; }
    // `startRequests` counts each call and `starts` only those that took effect, so a test can
    // tell an ignored request from one never made. The flag changes before the signal, so a slot
    // that calls `isRecording()` reads the new state.
    void requestStartRecording() override
    {
        ++startRequests;
        if (m_recording)
            return;
        m_recording = true;
        ++starts;
        Q_EMIT isRecordingChanged();
    }
    // Counts each call, even with nothing running, so `stops` shows exactly how often the menu
    // asked.
    void stopRecording() override
    {
        ++stops;
        m_recording = false;
        Q_EMIT isRecordingChanged();
    }
    void setElapsed(double s)
    {
        m_elapsed = s;
        Q_EMIT elapsedChanged();
    }
    int startRequests = 0;
    int starts = 0;
    int stops = 0;

private:
    bool m_recording = false;
    double m_elapsed = 0;
};

// The members are declared in the order they depend on each other: the calibration and the storage
// take `defaults`, `clock` and `mounts`, and the centre takes the calibration, the clock and the
// desktop. Keep that order, since members are built from top to bottom and destroyed in reverse.
// Each test makes its controls or label as a local, so these go before the menu, session and
// centre they refer to.
class Tray : public ::testing::Test {
protected:
    Tray()
        : defaults(dir.path() / "settings.ini")
        , calibration({ defaults, clock })
        , storage(defaults, mounts)
    {
        activity = std::make_unique<ExportActivityCenter>(
            ExportActivityCenter::Environment { calibration, clock }, test::quietActivityOptions(desktop));
    }
    // The centre runs on this manual clock, so time passes only here. Call it after changing an
    // activity and before reading the menu or the icon.
    void settle() { clock.advance(1); }
    std::vector<QString> texts() const
    {
        std::vector<QString> t;
        // A separator without text becomes a dash, while one with text keeps it, so a titled
        // section can be looked up by its name.
        for (QAction* a : menu.actions())
            t.push_back(a->isSeparator() && a->text().isEmpty() ? QStringLiteral("—") : a->text());
        return t;
    }
    // The cancel handler marks the row failed, which lets a test see in the row's stage that the
    // cancel entry reached it. With `cancellable` false the handler is empty and the menu offers
    // no cancel entry.
    void queue(const std::string& id, const std::string& title, bool cancellable = true)
    {
        activity->begin(id, ExportActivity::Source::mac, Uuid::random(), std::nullopt, title,
            cancellable ? ExportActivityCenter::Handler([this, id] { activity->markFailed(id, "Cancelled"); })
                        : ExportActivityCenter::Handler());
        settle();
    }

    test::TempDir dir;
    Defaults defaults;
    test::ManualClock clock { 100 };
    ExportCalibration calibration;
    test::FakeMountTable mounts;
    MacStorage storage;
    test::QuietDesktop desktop;
    std::unique_ptr<ExportActivityCenter> activity;
    QMenu menu;
    FakeSession session;
    int quits = 0;
};

TEST(FormatElapsed, MinutesSecondsTenths)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // Tenths are cut, not rounded: 75.06 s gives 01:15.0, and 59.99 s stays at 00:59.9 instead of
    // showing 60 seconds. Minutes do not roll over into hours, so 6000.25 s gives 100:00.2.
    // Negative and non-finite values read as zero.
    for (const Case c : { Case { 0, "00:00.0" }, Case { 75.06, "01:15.0" }, Case { 3600, "60:00.0" },
             Case { 59.99, "00:59.9" }, Case { -1, "00:00.0" },
             Case { std::numeric_limits<double>::quiet_NaN(), "00:00.0" },
             Case { std::numeric_limits<double>::infinity(), "00:00.0" }, Case { 6000.25, "100:00.2" } })
        EXPECT_EQ(formatElapsed(c.seconds).toStdString(), c.text) << c.seconds;
}

TEST_F(Tray, MenuItemsFollowTheSessionAndQuitCallsTheQuitFunction)
{
    MenuBarControls controls(menu, session, storage, *activity, [this] { ++quits; });
    EXPECT_EQ(texts(),
        (std::vector<QString> { QStringLiteral("Start Recording"), QStringLiteral("—"),
            QStringLiteral("Elapsed: 00:00.0"), QStringLiteral("—"),
            QStringLiteral("Quit GlyphoryStudio") }));
    EXPECT_FALSE(controls.elapsedAction()->isEnabled());
    EXPECT_EQ(controls.quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    // One action both starts and stops, depending on the session's state when it is triggered. The
    // first two triggers make a full start and stop, and the third leaves a recording running for
    // the checks below.
    controls.recordAction()->trigger();
    controls.recordAction()->trigger(); // now a stop: the item reads "Stop Recording"
    EXPECT_EQ(session.starts, 1);
    EXPECT_EQ(session.stops, 1);
    controls.recordAction()->trigger();
    EXPECT_EQ(controls.recordAction()->text(), QStringLiteral("Stop Recording"));
    session.setElapsed(75.06);
    EXPECT_EQ(controls.elapsedAction()->text(), QStringLiteral("Elapsed: 01:15.0"));

    // While lessons move the item is inactive in both states, and a stale click does nothing.
    storage.setMoving(true);
    EXPECT_FALSE(controls.recordAction()->isEnabled());
    // Qt ignores `trigger()` on a disabled action. The session is still recording here, so a click
    // that got through would raise `stops` to 2.
    controls.recordAction()->trigger();
    EXPECT_EQ(session.stops, 1);
    storage.setMoving(false);
    EXPECT_TRUE(controls.recordAction()->isEnabled());

    controls.quitAction()->trigger();
    EXPECT_EQ(quits, 1);
}

TEST_F(Tray, ExportEntriesForEachKindOfRow)
{
    MenuBarControls controls(menu, session, storage, *activity, [] {});
    // Four rows, one each for done, paused, failed and queued, so that the menu shows the entries
    // of each kind side by side. The clock is stepped between the changes.
    queue("mac:done", "Backlight");
    activity->markDone("mac:done", (dir.path() / "b.mp4").string(), 1080, 65);
    queue("mac:paused", "Rim light", false);
    activity->markRendering("mac:paused", std::nullopt, 0.3);
    settle();
    // The handler given here is what the "Resume" entry runs. It calls the centre back, so the row
    // leaves Paused only if the entry is wired to it.
    activity->markPaused("mac:paused", [this] { activity->markResumed("mac:paused"); });
    settle();
    queue("mac:failed", "Key light");
    activity->markFailed("mac:failed", "Export drive not connected: /media/me/X");
    settle();
    queue("mac:queued", "Fill light");

    // A copy of the texts at this moment. `has` and `reveal` search this copy, so they do not see
    // what the choices further down change.
    const auto items = texts();
    const auto has
        = [&](const QString& t) { return std::find(items.begin(), items.end(), t) != items.end(); };
    EXPECT_TRUE(has(QStringLiteral("Exports")));
    EXPECT_TRUE(std::any_of(items.begin(), items.end(),
        [](const QString& t) { return t.startsWith(QStringLiteral("Fill light: Queued")); }));
    EXPECT_TRUE(has(QStringLiteral("Cancel — Fill light")));
    EXPECT_TRUE(has(QStringLiteral("Rim light: Paused")));
    EXPECT_TRUE(has(QStringLiteral("Resume — Rim light")));
    EXPECT_FALSE(has(QStringLiteral("Cancel — Rim light"))); // no cancel handler
    EXPECT_TRUE(has(QStringLiteral("Key light: failed — Export drive not connected: /media/me/X")));
    const auto reveal = std::find_if(items.begin(), items.end(),
        [](const QString& t) { return t.startsWith(QStringLiteral("Show in Files — Backlight")); });
    // Must hold before `reveal` is dereferenced on the next line.
    ASSERT_NE(reveal, items.end());
    EXPECT_TRUE(reveal->contains(QStringLiteral(" · "))) << reveal->toStdString(); // the done row's detail
    EXPECT_TRUE(has(QStringLiteral("Clear Finished")));
    EXPECT_EQ(items.back(), QStringLiteral("Quit GlyphoryStudio"));

    // Choosing entries goes through the centre (each rebuilds the entries it belongs to).
    const auto choose = [this](const QString& prefix) {
        for (QAction* a : menu.actions())
            if (a->text().startsWith(prefix)) {
                a->trigger();
                // Return straight after the trigger: it can rebuild the export entries, and the
                // remaining pointers in the list being walked may then be stale.
                return true;
            }
        return false;
    };
    ASSERT_TRUE(choose(QStringLiteral("Resume — Rim light")));
    EXPECT_FALSE(std::holds_alternative<ExportActivity::Paused>(activity->activity("mac:paused")->stage));
    ASSERT_TRUE(choose(QStringLiteral("Show in Files — ")));
    ASSERT_EQ(desktop.revealed.size(), 1u);
    ASSERT_TRUE(choose(QStringLiteral("Clear Finished")));
    // Failed rows count as finished too, so one "Clear Finished" removes both this row and the
    // done one.
    EXPECT_FALSE(activity->activity("mac:failed"));
    EXPECT_FALSE(activity->activity("mac:done"));

    // A progress tick that leaves every text alike touches no action.
    const std::vector<QAction*> before = controls.exportItems().actions();
    settle();
    EXPECT_EQ(controls.exportItems().actions(), before);
}

TEST_F(Tray, ProgressRetitlesEntriesInPlace)
{
    MenuBarControls controls(menu, session, storage, *activity, [] {});
    queue("mac:a", "Backlight");
    activity->markRendering("mac:a", std::nullopt, 0.2);
    settle();
    // The pointers are kept across the progress change from 0.2 to 0.6. In this list index 1 is
    // the status entry and index 2 the cancel entry. Rebuilding the entries instead of retitling
    // them would change the pointers and could close or disturb an open menu.
    const std::vector<QAction*> before = controls.exportItems().actions();
    const QString statusBefore = before[1]->text();
    activity->markRendering("mac:a", std::nullopt, 0.6);
    settle();
    EXPECT_EQ(controls.exportItems().actions(), before);
    EXPECT_NE(before[1]->text(), statusBefore);
    EXPECT_TRUE(before[1]->text().startsWith(QStringLiteral("Backlight: ")))
        << before[1]->text().toStdString();
    // The cancel entry kept its row.
    before[2]->trigger();
    // The kept cancel action still runs the handler from `queue`, which marks this row failed.
    EXPECT_TRUE(std::holds_alternative<ExportActivity::Failed>(activity->activity("mac:a")->stage));
}

TEST_F(Tray, EmptyListHasNoEntries)
{
    MenuBarControls controls(menu, session, storage, *activity, [] {});
    EXPECT_TRUE(controls.exportItems().actions().empty());
    // The five are the record item, the elapsed time, the quit item and the two separators between
    // them.
    EXPECT_EQ(menu.actions().size(), 5);
}

TEST_F(Tray, RingPerPercentAndTooltip)
{
    QSystemTrayIcon icon;
    MenuBarLabel label(icon, *activity);
    // With no exports the tooltip is a fixed text, and the label has already given the icon a
    // picture when it is built.
    EXPECT_EQ(icon.toolTip(), QStringLiteral("Quillivant!"));
    EXPECT_FALSE(icon.icon().isNull());

    // Rounds to the nearest percent, with halves going up: 0.499 gives 50 and 0.005 gives 1.
    // Values outside 0 to 1 are clamped and NaN counts as 0, so the result can serve as a cache
    // key from 0 to 100.
    EXPECT_EQ(MenuBarLabel::ringPercent(0.004), 0);
    EXPECT_EQ(MenuBarLabel::ringPercent(0.499), 50);
    EXPECT_EQ(MenuBarLabel::ringPercent(0.005), 1);
    EXPECT_EQ(MenuBarLabel::ringPercent(1.7), 100);
    EXPECT_EQ(MenuBarLabel::ringPercent(-0.3), 0);
    EXPECT_EQ(MenuBarLabel::ringPercent(std::numeric_limits<double>::quiet_NaN()), 0);
    // Equal cache keys mean the same stored icon. 0.42 and 0.4201 both round to 42 and share one,
    // while 0.43 needs its own.
    const qint64 first = label.ringImage(0.42).cacheKey();
    EXPECT_EQ(label.ringImage(0.4201).cacheKey(), first);
    EXPECT_NE(label.ringImage(0.43).cacheKey(), first);
    for (int p = 0; p <= 120; ++p)
        label.ringImage(p / 100.0);
    // The loop asks for 121 values, but 101 to 120 clamp to 100, leaving one ring for each percent
    // from 0 to 100.
    EXPECT_EQ(label.cachedRings(), 101u);

    // A short arc at 0 %, a closed ring at 100 %: at the top-left of the circle, only 100 % has ink.
    const QImage none = label.ringImage(0).pixmap(QSize(36, 36)).toImage();
    const QImage full = label.ringImage(1).pixmap(QSize(36, 36)).toImage();
    const auto alphaAt = [](const QImage& i, int x, int y) { return qAlpha(i.pixel(x, y)); };
    // The margin of 60 alpha steps keeps a faint track or a smoothed edge from passing for a drawn
    // arc.
    EXPECT_GT(alphaAt(full, 10, 10), alphaAt(none, 10, 10) + 60);

    queue("mac:a", "Backlight");
    activity->markRendering("mac:a", std::nullopt, 0.5);
    settle();
    EXPECT_TRUE(icon.toolTip().endsWith(QLatin1Char('%'))) << icon.toolTip().toStdString();
    // While an export runs the tooltip is the centre's overall share, written by the same function
    // as here, so the expected text need not be spelled out.
    EXPECT_EQ(icon.toolTip().toStdString(), percentText(activity->overallFraction()));
}

} // namespace
} // namespace glyphory
