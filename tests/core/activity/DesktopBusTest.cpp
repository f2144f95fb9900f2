// The desktop integration on a real bus: the scripted run's launcher entry and notifications as
// dbus-monitor sees them under dbus-run-session, and a click on a ready notification reaching
// the file manager, with stand-ins for the notification server and the file manager (this
// machine has neither) on a private bus.

#include "core/activity/DBusDesktop.h"
#include "core/activity/ExportNotifications.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>

using namespace glyphory;

namespace {

// Runs the event loop in slices of up to 10 ms until the condition holds or the time is up. The
// last call of done() still counts a condition met in the final slice. With a condition that is
// never true it simply keeps events flowing for the given time.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Returns the logged messages whose member is exactly the given name, in log order, each flattened
// to one line.
std::vector<QString> messages(const QString& log, const QString& member)
{
    // dbus-monitor starts each message at the beginning of a line; its arguments are indented.
    std::vector<QString> out;
    // The lookahead leaves the first character of the next message in place, and a newline before
    // an indented argument does not split.
    const QStringList blocks = log.split(QRegularExpression(QStringLiteral("\n(?=\\S)")));
    // The space or newline after the name keeps a longer member that merely begins with it from
    // matching. simplified() then turns line breaks and runs of spaces into single spaces, so the
    // test can look for text such as a key and its variant value that the log spreads out.
    for (const QString& block : blocks)
        if (block.contains(QStringLiteral("member=") + member + QStringLiteral(" "))
            || block.contains(QStringLiteral("member=") + member + QStringLiteral("\n")))
            out.push_back(block.simplified());
    return out;
}

// Runs the scripted demo on a session bus of its own and checks what the monitor logged: launcher
// updates with rising progress and a final clear, and exactly one ready notification.
TEST(DesktopBus, LauncherEntryAndReadyNotificationOfAScriptedRun)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")).isEmpty())
        GTEST_SKIP() << "dbus-run-session or dbus-monitor is missing (package dbus-bin)";
    test::TempDir dir;
    // The script waits for the log to be non-empty before starting the demo, so the monitor is
    // already writing when the first message is sent. The wait for the marker is bounded: 500
    // rounds of 0.02 s, about 10 s. The third match rule is there so that the marker itself is
    // logged.
    test::writeFile(dir / "run.sh", R"(set -e
log="$1"; ctl="$2"
dbus-monitor "interface=com.canonical.Unity.LauncherEntry" "interface=org.freedesktop.Notifications" \
    "interface=app.glyphory.test" > "$log" 2>/dev/null &
until [ -s "$log" ]; do sleep 0.02; done
"$ctl" activity-demo --desktop > /dev/null
# A marker after the run: once the monitor wrote it, it wrote everything before it too.
dbus-send --session --type=signal /app/glyphory/test app.glyphory.test.Done
for i in $(seq 500); do grep -q member=Done "$log" && break; sleep 0.02; done
kill %1
)");
    const auto log = dir / "monitor.log";
    // The two arguments after the script become its $1, the log, and $2, the control program.
    const test::ProcessResult r = test::runProcess(
        "dbus-run-session", { "--", "bash", (dir / "run.sh").string(), log.string(), GLYPHORY_CTL_PATH });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QString text = QString::fromStdString(test::readFile(log));

    const auto updates = messages(text, QStringLiteral("Update"));
    ASSERT_GE(updates.size(), 10u);
    std::vector<double> progress;
    const QRegularExpression progressValue(QStringLiteral("string \"progress\" variant double ([0-9.e-]+)"));
    for (const QString& u : updates) {
        EXPECT_TRUE(u.contains(QStringLiteral("string \"application://app.glyphory.studio.desktop\"")))
            << u.toStdString();
        // Updates that hide the count carry no progress to check; the last of them is examined
        // after the loop.
        if (!u.contains(QStringLiteral("string \"count-visible\" variant boolean true")))
            continue;
        EXPECT_TRUE(u.contains(QStringLiteral("string \"count\" variant int64 1"))) << u.toStdString();
        EXPECT_TRUE(u.contains(QStringLiteral("string \"progress-visible\" variant boolean true")));
        const auto m = progressValue.match(u);
        ASSERT_TRUE(m.hasMatch()) << u.toStdString();
        progress.push_back(m.captured(1).toDouble());
    }
    ASSERT_GE(progress.size(), 10u);
    // Equal neighbours pass, but progress that goes back fails.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.back(), 0.5);
    // The last visible bar is expected short of full, since the run ends by clearing the entry.
    EXPECT_LT(progress.back(), 1.0);
    // The last one clears the badge and the bar.
    EXPECT_TRUE(updates.back().contains(QStringLiteral("string \"count-visible\" variant boolean false")));
    EXPECT_TRUE(updates.back().contains(QStringLiteral("string \"progress-visible\" variant boolean false")));

    const auto notes = messages(text, QStringLiteral("Notify"));
    ASSERT_EQ(notes.size(), 1u) << text.toStdString();
    EXPECT_TRUE(notes[0].contains(QStringLiteral("string \"Still life is ready\"")))
        << notes[0].toStdString();
    EXPECT_TRUE(
        notes[0].contains(QStringLiteral("string \"1080p · 2:05 · Click to show in the file manager\"")));
    EXPECT_TRUE(notes[0].contains(QStringLiteral("string \"show\"")));
}

// Stand-ins for the desktop's notification server and file manager: objects that answer the
// calls by hand, so the test needs no generated code.
class FakeDesktop : public QDBusVirtualObject {
public:
    std::vector<QStringList> notifications; // summary, body, then the actions
    std::vector<QStringList> shown; // the uris of each ShowItems

    // Nothing is described here; calls are recognised in handleMessage() by member name and
    // argument count alone.
    QString introspect(const QString&) const override { return {}; }
    // Returning true tells Qt the call was dealt with, so each such branch sends its own reply
    // first. On false Qt answers the caller with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QList<QVariant> args = message.arguments();
        if (message.member() == QStringLiteral("Notify") && args.size() == 8) {
            // Arguments 3, 4 and 5 of Notify are the summary, the body and the action list. Joined
            // into one list, a notification without actions has exactly two items.
            notifications.push_back(
                QStringList { args[3].toString(), args[4].toString() } + args[5].toStringList());
            // Every notification gets the id 42, which the test later names in its clicks.
            connection.send(message.createReply(QVariant::fromValue(uint(42))));
            return true;
        }
        if (message.member() == QStringLiteral("GetCapabilities")) {
            // Announcing body-markup is what makes the test's expectation of escaped body text
            // apply.
            connection.send(message.createReply(QStringList {
                QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions") }));
            return true;
        }
        if (message.member() == QStringLiteral("ShowItems") && args.size() == 2) {
            shown.push_back(args[0].toStringList());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
};

// A dbus-daemon of the test's own, apart from the user's session bus. The address stays empty if
// the daemon does not start or prints nothing within 5 seconds, so a test must check it before
// connecting.
class PrivateBus {
public:
    PrivateBus()
    {
        // Without forking the daemon stays the direct child of this process object, so the
        // destructor's kill() reaches it. The address is printed to standard output, where the
        // constructor reads it.
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        if (m_daemon.waitForStarted() && m_daemon.waitForReadyRead(5000))
            address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps connections by name beyond the QDBusConnection objects, so they are closed by
        // name, before the daemon goes away.
        for (const QString& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    QDBusConnection connect(const QString& name)
    {
        m_names << name;
        // Each distinct name opens a separate connection, which the bus sees as a separate
        // program. That is how one process can play server, app and stranger.
        return QDBusConnection::connectToBus(address, name);
    }
    QString address;

private:
    QProcess m_daemon;
    QStringList m_names;
};

// Sends the signal of a clicked action from the given connection, so the caller chooses who
// appears to have sent it.
void sendActionInvoked(QDBusConnection& from, uint id, const QString& action)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    signal << id << action;
    from.send(signal);
    // A round trip, so the bus has routed the signal before anything sent later.
    from.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"),
        QStringLiteral("Ping")));
}

// Plays a notification server, the app and an unrelated program on one private bus. It checks the
// text the server receives, then that a click opens the file manager only when it comes from the
// server.
TEST(DesktopBus, ClickingTheReadyNotificationShowsTheVideoAndStrangersCannot)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "dbus-daemon is missing (package dbus)";
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    QDBusConnection server = bus.connect(QStringLiteral("desktop"));
    QDBusConnection app = bus.connect(QStringLiteral("app"));
    QDBusConnection stranger = bus.connect(QStringLiteral("stranger"));
    ASSERT_TRUE(server.isConnected() && app.isConnected() && stranger.isConnected());
    FakeDesktop desktop;
    // One object serves both paths on the connection that also takes both service names, so
    // notifications and file manager calls end up in the same recorder.
    ASSERT_TRUE(server.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &desktop));
    ASSERT_TRUE(server.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &desktop));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    auto& notifications = desktop.notifications;

    DBusNotificationSink sink(app);
    DBusFileRevealer revealer(app);
    ExportNotifications center(sink, revealer);
    // A server that reads markup gets text that stays text.
    center.post("B <i>", "Export failed", "Could not write <img src=x> & more.");
    center.postReady("Still life", "1080p · 2:05", "/exports/Still life.mp4");
    // Both calls are answered only while the event loop runs, so the test has to wait here before
    // reading the list.
    ASSERT_TRUE(waitFor([&] { return notifications.size() == 2; }));
    // The heading and the detail arrive as one body joined by a newline, with markup characters
    // escaped there but not in the summary. Equality with two items also shows that a failure
    // offers no action.
    EXPECT_EQ(notifications[0],
        (QStringList { QStringLiteral("B <i>"),
            QStringLiteral("Export failed\nCould not write &lt;img src=x&gt; &amp; more.") }));
    EXPECT_EQ(notifications[1].mid(0, 2),
        (QStringList { QStringLiteral("Still life is ready"),
            QStringLiteral("1080p · 2:05 · Click to show in the file manager") }));
    EXPECT_TRUE(notifications[1].contains(QStringLiteral("show")));
    // Let the sink take in the server's answers (the ids) before anything is clicked.
    waitFor([] { return false; }, 200);

    // The stranger sends the right id and action, so only the sender differs from the real click.
    // It goes first, and the round trip has it routed before the server's signal.
    sendActionInvoked(stranger, 42, QStringLiteral("show"));
    sendActionInvoked(server, 42, QStringLiteral("show"));
    ASSERT_TRUE(waitFor([&] { return !desktop.shown.empty(); }));
    // Leaves time for a second, unwanted call to arrive; without it the count of one could be read
    // too early.
    waitFor([] { return false; }, 200);
    ASSERT_EQ(desktop.shown.size(), 1u) << "a signal from another program must not open the file manager";
    // The path is handed over as a file URI, so the space in "Still life" becomes %20.
    EXPECT_EQ(desktop.shown[0], QStringList { QStringLiteral("file:///exports/Still%20life.mp4") });
}

} // namespace
