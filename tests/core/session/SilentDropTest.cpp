// A tablet whose connection vanished without a word (a Wi-Fi roam: no FIN, no reset) dials
// again. The test puts glyphory-pad in a network namespace of its own, pairs it, then drops
// every packet of that namespace with nftables and redials with the same tablet's keys from
// outside: the host must let go of the dead connection and serve the new one within seconds,
// not after TCP's quarter of an hour of retries. Skipped where namespaces cannot be made.

#include "SessionTestSupport.h"

#include "core/link/transport/Advertiser.h"
#include "core/link/transport/WiFiTransport.h"
#include "testing/FakeServiceDirectory.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace glyphory {
namespace {

std::string padPath()
{
    return (std::filesystem::path(GLYPHORY_CTL_PATH).parent_path() / "glyphory-pad").string();
}

// Runs a command to its end; its output when it failed, empty when it worked.
std::string run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10'000))
        return program.toStdString() + " could not be started";
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    process.waitForFinished(10'000);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    const QByteArray err = process.readAllStandardError();
    return (program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))).toStdString() + ": "
        + (err.isEmpty() ? std::string("failed") : err.trimmed().toStdString());
}

// A network namespace joined to ours by a veth pair, on a /30 of 10.0.0.0/8 picked by our process
// id (so that runs side by side do not meet): here() on our side, there() on the other.
class Namespace {
public:
    Namespace()
        : m_name(QStringLiteral("glyph%1").arg(::getpid()))
        , m_here(QStringLiteral("gh%1").arg(::getpid()))
        , m_there(QStringLiteral("gt%1").arg(::getpid()))
    {
        const auto pid = static_cast<unsigned>(::getpid());
        const QString net = QStringLiteral("10.%1.%2.").arg(100 + (pid >> 14) % 100).arg((pid >> 6) & 255);
        m_hereAddress = net + QString::number((pid & 63) * 4 + 1);
        m_thereAddress = net + QString::number((pid & 63) * 4 + 2);
        const QString ip = QStringLiteral("ip");
        const std::vector<QStringList> steps {
            { QStringLiteral("netns"), QStringLiteral("add"), m_name },
            { QStringLiteral("link"), QStringLiteral("add"), m_here, QStringLiteral("type"),
                QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), m_there },
            { QStringLiteral("link"), QStringLiteral("set"), m_there, QStringLiteral("netns"), m_name },
            { QStringLiteral("addr"), QStringLiteral("add"), m_hereAddress + QStringLiteral("/30"),
                QStringLiteral("dev"), m_here },
            { QStringLiteral("link"), QStringLiteral("set"), m_here, QStringLiteral("up") },
            { QStringLiteral("-n"), m_name, QStringLiteral("addr"), QStringLiteral("add"),
                m_thereAddress + QStringLiteral("/30"), QStringLiteral("dev"), m_there },
            { QStringLiteral("-n"), m_name, QStringLiteral("link"), QStringLiteral("set"), m_there,
                QStringLiteral("up") },
            { QStringLiteral("-n"), m_name, QStringLiteral("link"), QStringLiteral("set"),
                QStringLiteral("lo"), QStringLiteral("up") },
        };
        for (const auto& step : steps) {
            m_failure = run(ip, step);
            if (!m_failure.empty())
                return;
            m_made = true;
        }
        m_failure = run(QStringLiteral("nft"), { QStringLiteral("--version") });
    }
    ~Namespace()
    {
        if (m_made)
            run(QStringLiteral("ip"), { QStringLiteral("netns"), QStringLiteral("del"), m_name });
    }

    // Why the namespace could not be made; empty when it was.
    const std::string& failure() const { return m_failure; }
    const QString& name() const { return m_name; }
    const QString& here() const { return m_hereAddress; }

    // Every packet in or out of the namespace is dropped from now on, silently.
    std::string vanish() const
    {
        return run(QStringLiteral("ip"),
            { QStringLiteral("netns"), QStringLiteral("exec"), m_name, QStringLiteral("nft"),
                QStringLiteral("-f"), QStringLiteral("-") },
            "table inet vanish {\n"
            "  chain in { type filter hook input priority 0; policy drop; }\n"
            "  chain out { type filter hook output priority 0; policy drop; }\n"
            "}\n");
    }

private:
    QString m_name, m_here, m_there, m_hereAddress, m_thereAddress;
    std::string m_failure;
    bool m_made = false;
};

TEST(SilentDrop, ATabletWhoseOldConnectionVanishedIsServedAgainWithinSecondsOfRedialling)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a network namespace needs root";
    Namespace ns;
    if (!ns.failure().empty())
        GTEST_SKIP() << "no network namespace with nftables here: " << ns.failure();

    test::TempDir dir;
    Defaults defaults(dir / "host.ini");
    defaults.setPairingCode("482913");
    LinkFileStore hostStore(dir / "host-keys");
    WiFiTransport::Options transportOptions;
    transportOptions.port = 0;
    transportOptions.listenAddress = ns.here().toStdString();
    transportOptions.advertiser = std::make_shared<FakeServiceDirectory>()->makeAdvertiser();
    auto transport
        = std::make_shared<WiFiTransport>(LinkRole::host, Clock::system(), std::move(transportOptions));
    // Real clocks and timers: the heartbeats are what leave data unacknowledged on the dead
    // connection, and only the kernel can tell that nothing comes back.
    LinkManager::Options options;
    options.deviceName = "Studio";
    LinkManager host(LinkRole::host, { transport },
        LinkManager::Environment { defaults, hostStore, Clock::system() }, std::move(options));
    host.start();
    ASSERT_TRUE(test::runUntil([&] { return transport->listeningPort() != 0; }));
    const QString port = QString::number(transport->listeningPort());
    const auto padKeys = dir / "pad-keys";

    // The tablet pairs from inside the namespace and stays.
    QProcess pad;
    pad.start(QStringLiteral("ip"),
        { QStringLiteral("netns"), QStringLiteral("exec"), ns.name(), QString::fromStdString(padPath()),
            QStringLiteral("--host"), ns.here(), QStringLiteral("--port"), port, QStringLiteral("--name"),
            QStringLiteral("Pad"), QStringLiteral("--key-store"), QString::fromStdString(padKeys.string()),
            QStringLiteral("--pairing-token"), QStringLiteral("482913"), QStringLiteral("--count"),
            QStringLiteral("1000000"), QStringLiteral("--timeout"), QStringLiteral("60") });
    ASSERT_TRUE(pad.waitForStarted(10'000));
    struct Kill {
        QProcess& p;
        ~Kill()
        {
            p.kill();
            p.waitForFinished(10'000);
        }
    } kill { pad };
    ASSERT_TRUE(test::runUntil([&] { return host.isEncrypted(); }))
        << pad.readAllStandardOutput().toStdString();
    const auto first = host.lastPeerInstanceID();

    // Its connection vanishes: nothing in or out of the namespace any more, not even a reset.
    ASSERT_EQ(ns.vanish(), "");

    // The same tablet (its keys) dials again from outside.
    LinkFileStore padStore(padKeys);
    Defaults padDefaults(dir / "pad-again.ini");
    WiFiTransport::Options padTransport;
    padTransport.port = transport->listeningPort();
    padTransport.manualHost = ns.here().toStdString();
    padTransport.advertiser = std::make_shared<FakeServiceDirectory>()->makeAdvertiser();
    LinkManager::Options padOptions;
    padOptions.deviceName = "Pad";
    LinkManager again(LinkRole::client,
        { std::make_shared<WiFiTransport>(LinkRole::client, Clock::system(), std::move(padTransport)) },
        LinkManager::Environment { padDefaults, padStore, Clock::system() }, std::move(padOptions));
    again.setEncryptionEnabled(true);
    QElapsedTimer timer;
    timer.start();
    again.start();

    // Served within seconds: a bound far below TCP's own give-up time, never a timing claim.
    while (!(host.isEncrypted() && again.isEncrypted() && host.lastPeerInstanceID() == again.instanceID())
        && timer.elapsed() < 25'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(host.lastPeerInstanceID(), again.instanceID()) << "still held by the vanished connection";
    EXPECT_NE(host.lastPeerInstanceID(), first);
    EXPECT_TRUE(again.isEncrypted());
    EXPECT_LT(timer.elapsed(), 25'000);
    // It proved its key on the new connection, which replaced the vanished one (or that one's
    // silence ended it first).
    bool sawReplaced = false;
    std::string log;
    for (const auto& line : host.eventLog()) {
        log += line + "\n";
        sawReplaced = sawReplaced || line.rfind("drop wifi-host", 0) == 0
            || line.find("replacing live connection") != std::string::npos
            || line.find("replaced the connected one") != std::string::npos;
    }
    EXPECT_TRUE(sawReplaced) << log;
    again.stop();
    host.stop();
}

} // namespace
} // namespace glyphory
