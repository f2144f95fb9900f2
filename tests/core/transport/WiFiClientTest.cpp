// The client role and the glyphory-pad peer, against a host on 127.0.0.1.

#include "TransportTestSupport.h"

#include "tests/support/TestSupport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace glyphory::test {
namespace {

WiFiTransport::Options hostOptions(const std::shared_ptr<FakeServiceDirectory>& directory)
{
    WiFiTransport::Options options;
    // Port 0 lets the system choose a free port, so parallel runs do not collide; the real one is
    // read back once the listener is bound.
    options.port = 0;
    options.listenAddress = "127.0.0.1";
    options.advertiser = directory->makeAdvertiser();
    return options;
}

// A host and a client that share one service directory. The host runs on the system clock and the
// client on the manual one, so the client's waits end only when a test advances `clock`. The
// transports are declared last and therefore destroyed first: their sinks point into the SinkLines
// members, which must outlive them.
struct Pair {
    std::shared_ptr<FakeServiceDirectory> directory = std::make_shared<FakeServiceDirectory>();
    ManualClock clock;
    SinkLines hostLines, clientLines;
    std::unique_ptr<WiFiTransport> host;
    std::unique_ptr<WiFiTransport> client;
    std::uint16_t port = 0;

    void startHost()
    {
        host = std::make_unique<WiFiTransport>(LinkRole::host, Clock::system(), hostOptions(directory));
        // Set before start() so that the first lines are collected too.
        host->setEventSink(hostLines.sink());
        host->start();
        // Stays 0 when the listener was not bound in time, which tests check before they dial.
        port = waitListening(*host);
    }

    // With `manualHost` the client dials that address at `dialPort`. Without it the client browses
    // `directory`, and the port comes from the service it finds.
    void startClient(std::optional<std::string> manualHost, std::uint16_t dialPort)
    {
        WiFiTransport::Options options;
        options.port = dialPort;
        options.manualHost = std::move(manualHost);
        options.advertiser = directory->makeAdvertiser();
        client = std::make_unique<WiFiTransport>(LinkRole::client, clock, std::move(options));
        client->setEventSink(clientLines.sink());
        client->start();
    }
};

TEST(WiFiClient, dialsTheManualHostAndExchangesHellos)
{
    Pair pair;
    pair.startHost();
    ASSERT_NE(pair.port, 0);
    pair.startClient("127.0.0.1", pair.port);
    const std::string endpoint = "127.0.0.1:" + std::to_string(pair.port);
    EXPECT_EQ(pair.clientLines.waitFor("wifi-client dialing"), "wifi-client dialing " + endpoint);
    EXPECT_EQ(
        pair.clientLines.waitFor("wifi-client connection ready"), "wifi-client connection ready " + endpoint);
    EXPECT_EQ(waitForState(*pair.client, LinkState::connected), LinkState::connected);

    const Uuid padID = Uuid::random(), hostID = Uuid::random();
    pair.client->send(message(MessageType::strokeBegin, 1)); // held back: not admitted yet
    pair.client->send(helloMessage(padID));
    auto hello = nextIncoming(*pair.host);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->type, MessageType::hello);
    // Each side opens its own sending of sequenced messages by naming the instance ID from the
    // other's hello: the host names padID here, the client hostID further down.
    pair.host->markReliableReady(padID);
    pair.host->send(helloMessage(hostID, 1, "host"));
    auto answer = nextIncoming(*pair.client);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, MessageType::hello);

    pair.client->markReliableReady(hostID);
    pair.client->send(message(MessageType::strokeBegin, 2));
    auto stroke = nextIncoming(*pair.host);
    ASSERT_TRUE(stroke);
    // Sequence 2 directly after the hello shows that stroke 1 was discarded before admission, not
    // queued for later.
    EXPECT_EQ(stroke->seq, 2u);
    pair.host->send(message(MessageType::toolChange, 7));
    auto back = nextIncoming(*pair.client);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seq, 7u);
}

TEST(WiFiClient, aHostThatRefusesPairingPausesDialling)
{
    Pair pair;
    pair.startHost();
    // Installed before the client starts, so the test is in place when the hello arrives.
    pair.host->setPeerAcceptance([](const HelloPayload&) { return false; });
    pair.startClient("127.0.0.1", pair.port);
    // Connected means that the socket is up; the hello has not been sent yet.
    ASSERT_EQ(waitForState(*pair.client, LinkState::connected), LinkState::connected);
    pair.client->send(helloMessage(Uuid::random()));

    auto refusal = nextIncoming(*pair.client);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->type, MessageType::pairingRejected);
    // The client's clock never moves here, so all times read 0.0s. Both directions show a time
    // instead of "never" because a hello went out and a refusal came in; their few bytes round
    // down to 0KB.
    EXPECT_EQ(pair.clientLines.waitFor("drop "),
        "drop wifi-client pairing-rejected-by-host up=0.0s lastRx=0.0s ago lastTx=0.0s ago rx=0KB tx=0KB");
    // No redial of the cached endpoint within the 10 s pause: the client fails and waits.
    EXPECT_EQ(waitForState(*pair.client, LinkState::failed), LinkState::failed);
    for (const auto& line : pair.clientLines.drain())
        EXPECT_EQ(line.find("redialing"), std::string::npos) << line;
}

TEST(WiFiClient, aDropAfterReadyRedialsTheCachedEndpointAtOnce)
{
    // A bare TCP server is enough: the client counts as connected without any hello, and the test
    // can cut the connection itself.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    Pair pair;
    pair.startClient("127.0.0.1", server.serverPort());
    ASSERT_TRUE(server.waitForNewConnection(static_cast<int>(eventually.count())));
    ASSERT_EQ(waitForState(*pair.client, LinkState::connected), LinkState::connected);
    std::unique_ptr<QTcpSocket> first(server.nextPendingConnection());
    // Drops the connection at once instead of closing it in an orderly way. The drop line's reason
    // is left open below.
    first->abort();

    const std::string endpoint = "127.0.0.1:" + std::to_string(server.serverPort());
    EXPECT_EQ(pair.clientLines.waitFor("drop ").rfind("drop wifi-client ", 0), 0u);
    EXPECT_EQ(pair.clientLines.waitFor("wifi-client redialing"),
        "wifi-client redialing cached endpoint " + endpoint);
    // The second connection arrives without the manual clock being advanced, so this redial does
    // not depend on a timed wait.
    EXPECT_TRUE(server.waitForNewConnection(static_cast<int>(eventually.count())));
}

// A loopback port nobody listens on: one the system just handed out and closed again (0 when
// none could be had).
std::uint16_t closedLocalPort()
{
    QTcpServer closed;
    if (!closed.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return 0;
    // The port is read while the server still listens; the server closes when it goes out of scope
    // on return.
    return closed.serverPort();
}

TEST(WiFiClient, aRefusedManualHostFailsWithTheNetworkError)
{
    const std::uint16_t port = closedLocalPort();
    ASSERT_NE(port, 0);
    Pair pair;
    pair.startClient("127.0.0.1", port);
    const std::string drop = pair.clientLines.waitFor("drop ");
    // The error text comes from the network layer, so only the part before it is fixed. The rest
    // of the line is searched for separately, and "never" there shows that no byte passed in
    // either direction.
    EXPECT_EQ(drop.rfind("drop wifi-client nw-failed error=", 0), 0u) << drop;
    EXPECT_NE(drop.find(" lastRx=never ago lastTx=never ago rx=0KB tx=0KB"), std::string::npos) << drop;
    EXPECT_EQ(waitForState(*pair.client, LinkState::failed), LinkState::failed);
}

TEST(WiFiClient, browsingDialsTheAdvertisedHostAndSkipsTestServices)
{
    Pair pair;
    pair.startHost();
    // A test service advertised first, pointing nowhere, is never chosen by the browse.
    auto decoy = pair.directory->makeAdvertiser();
    decoy->publish(
        "Glyphory E2E decoy", std::string(LinkConstants::bonjourType), 1, [](bool, const std::string&) {});
    // Advertises the running host by hand, under the port the system gave it.
    auto desk = pair.directory->makeAdvertiser();
    desk->publish(
        "Desk", std::string(LinkConstants::bonjourType), pair.port, [](bool, const std::string&) {});

    // The port passed here differs from the one expected in the dialing line, which shows that the
    // advertised port is used.
    pair.startClient(std::nullopt, LinkConstants::wifiPort);
    EXPECT_EQ(pair.clientLines.waitFor("wifi-client dialing"),
        "wifi-client dialing 127.0.0.1:" + std::to_string(pair.port));
    EXPECT_EQ(waitForState(*pair.client, LinkState::connected), LinkState::connected);
    pair.client->send(helloMessage(Uuid::random()));
    // The hello reaching this host confirms that the connection went to "Desk" and not to the
    // decoy.
    EXPECT_TRUE(nextIncoming(*pair.host));
}

TEST(WiFiClient, aBrowsedHostThatCannotBeReachedIsDialledAgainWhenTheClocksWaitIsOver)
{
    const std::uint16_t port = closedLocalPort();
    ASSERT_NE(port, 0);
    Pair pair;
    auto desk = pair.directory->makeAdvertiser();
    desk->publish("Desk", std::string(LinkConstants::bonjourType), port, [](bool, const std::string&) {});

    pair.startClient(std::nullopt, LinkConstants::wifiPort);
    const std::string dialling = "wifi-client dialing 127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(pair.clientLines.waitFor("wifi-client dialing"), dialling);
    EXPECT_EQ(pair.clientLines.waitFor("drop ").rfind("drop wifi-client nw-failed", 0), 0u);
    // Both timers must be armed before the clock moves. A redial armed after the advance would
    // count its wait from the new time and not fall due in this test.
    ASSERT_TRUE(waitForTimers(pair.clock, 2)); // the 1 s tick and the redial
    // Shows that no second dial happened while the clock stood still, and empties the sink so that
    // the dialing line awaited below is a new one.
    for (const auto& line : pair.clientLines.drain())
        EXPECT_EQ(line.find("dialing"), std::string::npos) << line;
    pair.clock.advance(1.0);
    EXPECT_EQ(pair.clientLines.waitFor("wifi-client dialing"), dialling);
}

std::string padPath()
{
    // The pad program is expected beside the file GLYPHORY_CTL_PATH names: bin/ctl gives
    // bin/glyphory-pad.
    return (std::filesystem::path(GLYPHORY_CTL_PATH).parent_path() / "glyphory-pad").string();
}

TEST(GlyphoryPad, saysHelloSendsWhatItIsGivenAndReportsWhatItReceives)
{
    Pair pair;
    pair.startHost();
    // runProcess gives its result when the program has ended, so it runs on another thread while
    // this one plays the host. Should an assertion leave the test early, the future's destructor
    // still waits for that thread.
    auto run = std::async(std::launch::async, [port = pair.port] {
        return runProcess(padPath(),
            { "--host", "127.0.0.1", "--port", std::to_string(port), "--name", "Pad One", "--send",
                R"(strokeBegin:{"id":1})", "--count", "2", "--timeout", "30" });
    });

    auto hello = nextIncoming(*pair.host);
    ASSERT_TRUE(hello);
    ASSERT_EQ(hello->type, MessageType::hello);
    // The view borrows the payload, which `hello` keeps alive during decoding.
    const auto padHello = json::decode<HelloPayload>(
        std::string_view(reinterpret_cast<const char*>(hello->payload.data()), hello->payload.size()));
    EXPECT_EQ(padHello.deviceName, "Pad One");
    EXPECT_EQ(padHello.role, "client");
    // Without this admission the host would drop the sequenced toolChange sent below, and the pad
    // would have nothing to report.
    pair.host->markReliableReady(padHello.instanceID);
    pair.host->send(helloMessage(Uuid::random(), 1, "host"));
    auto stroke = nextIncoming(*pair.host);
    ASSERT_TRUE(stroke);
    EXPECT_EQ(stroke->type, MessageType::strokeBegin);
    EXPECT_EQ(stroke->seq, 1u);
    EXPECT_EQ(stroke->payload, message(MessageType::strokeBegin, 1, R"({"id":1})").payload);
    pair.host->send(message(MessageType::toolChange, 1, R"({"tool":"pen"})"));

    const ProcessResult result = run.get();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The byte counts are payload lengths: {"id":1} has 8 characters and {"tool":"pen"} has 14.
    // The hello's count is left open. Each text is searched for on its own, so their order is not
    // checked.
    for (const std::string expected : { "state connected\n", "sent hello seq=0", "recv hello seq=0 bytes=",
             "sent strokeBegin seq=1 bytes=8\n", "recv toolChange seq=1 bytes=14\n" })
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
}

TEST(GlyphoryPad, refusesUnclearArguments)
{
    // The cases are a port without a host, a host together with browsing, a port above 65535, an
    // unknown message kind and a count of zero. Each must end with exit code 2 and a message on
    // the error output; no host is started for them.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>> { { "--port", "1" },
             { "--host", "127.0.0.1", "--browse" }, { "--host", "127.0.0.1", "--port", "70000" },
             { "--host", "127.0.0.1", "--send", "noSuchKind" }, { "--host", "127.0.0.1", "--count", "0" } }) {
        const ProcessResult result = runProcess(padPath(), args);
        EXPECT_EQ(result.exitCode, 2) << args.back();
        EXPECT_NE(result.err.find("glyphory-pad: "), std::string::npos);
    }
}

} // namespace
} // namespace glyphory::test
