// Advertising the listener, through the in-memory directory.

#include "TransportTestSupport.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace glyphory::test {
namespace {

// An advertiser that never gets a daemon.
class AbsentDaemon final : public Advertiser {
public:
    void publish(const std::string&, const std::string&, std::uint16_t, StatusHandler status) override
    {
        // Answers before publish returns. The host is expected to quote this reason in its event
        // log.
        status(false, "avahi-daemon unavailable: Daemon not running");
    }
    void withdraw() override { }
    void browse(const std::string&, ResultsHandler, StatusHandler status) override
    {
        status(false, "no daemon");
    }
    void stopBrowsing() override { }
};

// Tries to bind the port on the same loopback address the hosts use. The probe closes on return,
// leaving the port for the host, so the answer holds only for that moment.
bool standardPortFree()
{
    QTcpServer probe;
    return probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), LinkConstants::wifiPort);
}

std::unique_ptr<WiFiTransport> startHost(
    std::uint16_t port, std::shared_ptr<Advertiser> advertiser, SinkLines& lines)
{
    WiFiTransport::Options options;
    options.port = port;
    options.listenAddress = "127.0.0.1";
    options.advertiser = std::move(advertiser);
    auto host = std::make_unique<WiFiTransport>(LinkRole::host, Clock::system(), std::move(options));
    // The sink goes in before start, so the first event lines are caught too. Callers declare
    // lines before the host, which makes it outlive the host.
    host->setEventSink(lines.sink());
    host->start();
    return host;
}

TEST(Advertising, onlyTheStandardPortIsAdvertisedAndStopWithdrawsIt)
{
    auto directory = std::make_shared<FakeServiceDirectory>();
    SinkLines lines;
    // Port 0 lets the system pick a free port, which is then read back for the expected text.
    auto other = startHost(0, directory->makeAdvertiser(), lines);
    const auto otherPort = waitListening(*other);
    ASSERT_NE(otherPort, 0);
    EXPECT_EQ(lines.waitFor("wifi-host advertising off"),
        "wifi-host advertising off (port " + std::to_string(otherPort)
            + " is not the standard port 47821); the listener accepts connections dialled to it");
    EXPECT_TRUE(directory->services(std::string(LinkConstants::bonjourType)).empty());
    other.reset();

    // By now the non-standard port has been checked, so only the second half is skipped.
    if (!standardPortFree())
        GTEST_SKIP()
            << "port 47821 is in use on this machine; the standard-port advertisement is not checked";
    auto host = startHost(LinkConstants::wifiPort, directory->makeAdvertiser(), lines);
    ASSERT_EQ(waitListening(*host), LinkConstants::wifiPort);
    // The underscore matters: lines still holds the first host's "advertising off" entry, which
    // this text cannot match.
    EXPECT_EQ(lines.waitFor("wifi-host advertising _"),
        "wifi-host advertising _glyphorystudio._tcp on port 47821 as \"" + WiFiTransport::localDeviceName()
            + "\"");
    const std::vector<ServiceEndpoint> expected { { WiFiTransport::localDeviceName(), "127.0.0.1",
        LinkConstants::wifiPort } };
    EXPECT_EQ(directory->services(std::string(LinkConstants::bonjourType)), expected);

    host->stop();
    // Waits for the stop to finish before looking in the directory.
    EXPECT_EQ(waitForState(*host, LinkState::idle), LinkState::idle);
    EXPECT_TRUE(directory->services(std::string(LinkConstants::bonjourType)).empty());
}

TEST(Advertising, withoutADaemonTheEventLogSaysSoAndTheListenerStillWorks)
{
    // The standard port is needed here: on another one the log would give the port as the reason,
    // not the absent daemon.
    if (!standardPortFree())
        GTEST_SKIP() << "port 47821 is in use on this machine";
    SinkLines lines;
    auto host = startHost(LinkConstants::wifiPort, std::make_shared<AbsentDaemon>(), lines);
    EXPECT_EQ(lines.waitFor("wifi-host advertising"),
        "wifi-host advertising off (avahi-daemon unavailable: Daemon not running); the listener still "
        "accepts connections on port 47821");
    // A peer that dials the port directly and says hello shows that listening does not depend on
    // advertising.
    RawPeer tablet(LinkConstants::wifiPort);
    tablet.send(helloMessage(Uuid::random()));
    EXPECT_EQ(waitForState(*host, LinkState::connected), LinkState::connected);
}

} // namespace
} // namespace glyphory::test
