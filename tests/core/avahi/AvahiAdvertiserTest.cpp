// The Avahi advertiser against a real avahi-daemon that runs only inside a network namespace
// of its own (its one multicast interface is a veth pair that leads nowhere), on a private
// D-Bus daemon. Skipped, saying why, where such a daemon cannot be started.

#include "core/link/transport/Advertiser.h"
#include "core/link/transport/LinkStream.h"
#include "core/wire/LinkConstants.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace glyphory::test {
namespace {

using namespace std::chrono_literals;
constexpr std::chrono::milliseconds eventually { 10'000 };

// This program's system bus is a socket in a folder of its own, set before anything talks
// D-Bus: the D-Bus library reads the address once per process. Nothing of these tests can reach
// the machine's real bus, and so never a daemon that speaks on a real network.
const TempDir& busFolder()
{
    static const TempDir folder;
    return folder;
}

std::string busAddress()
{
    return "unix:path=" + (busFolder() / "bus").string();
}

const bool busAddressSet = [] {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress().c_str(), 1);
    return true;
}();

TEST(AvahiAdvertiser, reportsAdvertisingOffWithoutADaemon)
{
    // Runs before the private daemon of the next test exists (tests run in file order).
    ASSERT_FALSE(std::filesystem::exists(busFolder() / "bus"));
    LinkStream<std::pair<bool, std::string>> status;
    auto advertiser = makeAvahiAdvertiser();
    advertiser->publish("Desk", std::string(LinkConstants::bonjourType), LinkConstants::wifiPort,
        [&](bool on, const std::string& detail) {
            status.push({ on, detail });
        });
    const auto got = status.next(eventually);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->first);
    EXPECT_EQ(got->second.rfind("avahi-daemon unavailable: ", 0), 0u) << got->second;
}

// A D-Bus daemon on a private socket and an avahi-daemon inside `unshare -n -m`, whose only
// multicast interface is one end of a veth pair inside that namespace.
class PrivateAvahi {
public:
    PrivateAvahi()
    {
        for (const char* tool : { "dbus-daemon", "avahi-daemon", "unshare", "ip" })
            if (QStandardPaths::findExecutable(QString::fromUtf8(tool)).isEmpty()
                && QStandardPaths::findExecutable(
                    QString::fromUtf8(tool), { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") })
                       .isEmpty()) {
                m_problem = std::string(tool) + " is not installed";
                return;
            }
        m_busAddress = busAddress();
        writeFile(m_dir / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>"
                + m_busAddress
                + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow "
                  "own=\"*\"/>"
                  "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/><allow "
                  "send_type=\"method_return\"/>"
                  "<allow send_type=\"error\"/><allow receive_type=\"method_call\"/><allow "
                  "receive_type=\"signal\"/>"
                  "<allow receive_type=\"method_return\"/><allow "
                  "receive_type=\"error\"/></policy></busconfig>\n");
        writeFile(m_dir / "avahi.conf",
            "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=gv0\nenable-dbus=yes\n"
            "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n");

        m_bus.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                QStringLiteral("--config-file=") + QString::fromStdString((m_dir / "bus.conf").string()) });
        if (!m_bus.waitForStarted(10'000)) {
            m_problem = "dbus-daemon did not start";
            return;
        }
        // The bus socket appears once the daemon listens.
        for (int i = 0; i < 500 && !std::filesystem::exists(busFolder() / "bus"); ++i)
            std::this_thread::sleep_for(10ms);

        // Everything after unshare happens only in the new namespaces: a private /run for the
        // daemon's pid file and socket, and a veth pair that leads nowhere outside.
        const std::string script
            = "mount -t tmpfs tmpfs /run && ip link set lo up"
              " && ip link add gv0 type veth peer name gv1 && ip addr add 10.77.0.1/24 dev gv0"
              " && ip link set gv1 up && ip link set gv0 up"
              " && exec avahi-daemon -f "
            + (m_dir / "avahi.conf").string() + " --no-drop-root --no-chroot --no-rlimits --no-proc-title";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromStdString(m_busAddress));
        env.insert(
            QStringLiteral("PATH"), env.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
        m_avahi.setProcessEnvironment(env);
        m_avahi.setProcessChannelMode(QProcess::MergedChannels);
        m_avahi.start(QStringLiteral("unshare"),
            { QStringLiteral("-n"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                QString::fromStdString(script) });
        if (!m_avahi.waitForStarted(10'000)) {
            m_problem = "unshare did not start";
            return;
        }
        QByteArray output;
        const auto deadline = std::chrono::steady_clock::now() + eventually;
        while (!output.contains("Server startup complete") && std::chrono::steady_clock::now() < deadline) {
            if (m_avahi.state() == QProcess::NotRunning || !m_avahi.waitForReadyRead(200))
                if (m_avahi.state() == QProcess::NotRunning)
                    break;
            output += m_avahi.readAll();
        }
        if (!output.contains("Server startup complete"))
            m_problem = "avahi-daemon could not be started in a private network namespace: "
                + output.trimmed().toStdString();
    }

    ~PrivateAvahi()
    {
        for (QProcess* process : { &m_avahi, &m_bus })
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5'000)) {
                    process->kill();
                    process->waitForFinished(5'000);
                }
            }
    }

    const std::string& problem() const { return m_problem; }

private:
    TempDir m_dir;
    std::string m_busAddress;
    std::string m_problem;
    QProcess m_bus;
    QProcess m_avahi;
};

TEST(AvahiAdvertiser, aPublishedServiceIsFoundByABrowse)
{
    PrivateAvahi avahi;
    if (!avahi.problem().empty())
        GTEST_SKIP() << avahi.problem();

    LinkStream<std::pair<bool, std::string>> published;
    auto publisher = makeAvahiAdvertiser();
    publisher->publish("Glyphory Test Desk", std::string(LinkConstants::bonjourType), LinkConstants::wifiPort,
        [&](bool on, const std::string& detail) {
            published.push({ on, detail });
        });
    const auto status = published.next(eventually);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, std::make_pair(true, std::string("Glyphory Test Desk")));

    LinkStream<std::vector<ServiceEndpoint>> found;
    auto browser = makeAvahiAdvertiser();
    browser->browse(
        std::string(LinkConstants::bonjourType),
        [&](const std::vector<ServiceEndpoint>& results) { found.push(results); },
        [](bool, const std::string&) {});
    std::vector<ServiceEndpoint> results;
    while (auto next = found.next(eventually)) {
        results = *next;
        if (!results.empty())
            break;
    }
    const std::vector<ServiceEndpoint> expected { { "Glyphory Test Desk", "10.77.0.1",
        LinkConstants::wifiPort } };
    EXPECT_EQ(results, expected);

    // Withdrawn, the service leaves the browse.
    publisher->withdraw();
    while (auto next = found.next(eventually)) {
        results = *next;
        if (results.empty())
            break;
    }
    EXPECT_TRUE(results.empty());
    browser->stopBrowsing();
}

} // namespace
} // namespace glyphory::test
