// glyphory-pad's session mode against a host link session on 127.0.0.1: pairing by code, then
// back in by pinned key with no code, and the clocks measured across an injected offset.

#include "SessionTestSupport.h"

#include "core/link/crypto/LinkPins.h"
#include "core/link/transport/Advertiser.h"
#include "core/link/transport/WiFiTransport.h"
#include "testing/FakeServiceDirectory.h"
#include "tests/support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace glyphory {
namespace {

std::string padPath()
{
    return (std::filesystem::path(GLYPHORY_CTL_PATH).parent_path() / "glyphory-pad").string();
}

struct PadRun {
    int exitCode = -1;
    std::string out;
};

// Runs glyphory-pad while this thread keeps serving the host session's events.
PadRun runPad(const QStringList& arguments)
{
    QProcess process;
    process.start(QString::fromStdString(padPath()), arguments);
    EXPECT_TRUE(process.waitForStarted(10'000));
    EXPECT_TRUE(test::runUntil([&] { return process.state() == QProcess::NotRunning; }));
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return { process.exitCode(), process.readAllStandardOutput().toStdString() };
}

TEST(PadSession, PairsByCodeComesBackByPinAndMeasuresTheClockOffset)
{
    test::TempDir dir;
    Defaults defaults(dir / "host.ini");
    defaults.setPairingCode("482913");
    LinkFileStore hostStore(dir / "host-keys");
    auto directory = std::make_shared<FakeServiceDirectory>();
    WiFiTransport::Options transportOptions;
    transportOptions.port = 0;
    transportOptions.listenAddress = "127.0.0.1";
    transportOptions.advertiser = directory->makeAdvertiser();
    auto transport
        = std::make_shared<WiFiTransport>(LinkRole::host, Clock::system(), std::move(transportOptions));
    LinkManager::Options options;
    options.deviceName = "Studio";
    LinkManager host(LinkRole::host, { transport },
        LinkManager::Environment { defaults, hostStore, Clock::system() }, std::move(options));
    host.start();
    ASSERT_TRUE(test::runUntil([&] { return transport->listeningPort() != 0; }));
    const QString port = QString::number(transport->listeningPort());
    const QString padKeys = QString::fromStdString((dir / "pad-keys").string());
    const QStringList common { QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
        QStringLiteral("--port"), port, QStringLiteral("--name"), QStringLiteral("Pad"),
        QStringLiteral("--key-store"), padKeys, QStringLiteral("--timeout"), QStringLiteral("30") };

    const PadRun first = runPad(common
        + QStringList { QStringLiteral("--pairing-token"), QStringLiteral("482913"), QStringLiteral("--sync"),
            QStringLiteral("--uptime-offset"), QStringLiteral("250") });
    ASSERT_EQ(first.exitCode, 0) << first.out;
    EXPECT_NE(first.out.find("paired encrypted=yes peer=\"Studio\""), std::string::npos) << first.out;
    EXPECT_EQ(host.peerName(), std::optional<std::string>("Pad"));
    // The pad's clock runs 250 s ahead: seen from the pad, the host is 250,000 ms behind.
    std::smatch last;
    const std::regex clockLine(R"(clock rtt_ms=(\S+) offset_ms=(\S+) readings=)");
    for (auto it = std::sregex_iterator(first.out.begin(), first.out.end(), clockLine);
         it != std::sregex_iterator(); ++it)
        last = *it;
    ASSERT_FALSE(last.empty()) << first.out;
    // A reading can be off by at most half its round trip (the two legs may differ that much);
    // a loaded machine stretches the round trip, so the bound follows it.
    EXPECT_NEAR(std::stod(last[2].str()), -250'000.0, 1.0 + std::stod(last[1].str()) / 2);

    ASSERT_TRUE(test::runUntil([&] { return !host.isEncrypted(); }));
    const PadRun second = runPad(common);
    ASSERT_EQ(second.exitCode, 0) << second.out;
    EXPECT_NE(second.out.find("paired encrypted=yes"), std::string::npos) << second.out;

    const PadRun wrong = runPad(QStringList(common)
        << QStringLiteral("--pairing-token") << QStringLiteral("000000") << QStringLiteral("--key-store")
        << QString::fromStdString((dir / "other-pad").string()));
    EXPECT_EQ(wrong.exitCode, 3) << wrong.out;
}

} // namespace
} // namespace glyphory
