// Link session set-up over loopback: from a paired tablet dialing to the host holding its first
// sealed application message (TCP connect, hellos, key agreement, key proof, admission), against
// what such a set-up cannot avoid, measured in the same run: two loopback round trips of small
// frames plus two X25519 agreements.

#include "core/link/Advertiser.h"
#include "core/link/LinkCrypto.h"
#include "core/link/LinkManager.h"
#include "core/link/WiFiTransport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>

using namespace glyphory;

namespace {

void runUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 30'000)
            throw std::runtime_error("the link session did not get there");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

// A host session with a tablet identity it has already paired (so each connection is the usual
// reconnection by pinned key).
struct Bench {
    std::filesystem::path root;
    std::unique_ptr<Defaults> hostDefaults, padDefaults;
    std::unique_ptr<LinkFileStore> hostStore, padStore;
    std::shared_ptr<FakeServiceDirectory> directory = std::make_shared<FakeServiceDirectory>();
    std::shared_ptr<WiFiTransport> hostTransport;
    std::unique_ptr<LinkManager> host;

    Bench()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "glyphory-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        root = pattern;
        hostDefaults = std::make_unique<Defaults>(root / "host.ini");
        padDefaults = std::make_unique<Defaults>(root / "pad.ini");
        hostStore = std::make_unique<LinkFileStore>(root / "host-keys");
        padStore = std::make_unique<LinkFileStore>(root / "pad-keys");
        hostDefaults->setPairingCode("314159");

        WiFiTransport::Options options;
        options.port = 0;
        options.listenAddress = "127.0.0.1";
        options.advertiser = directory->makeAdvertiser();
        hostTransport = std::make_shared<WiFiTransport>(LinkRole::host, std::move(options));
        LinkManager::Options hostOptions;
        hostOptions.runTimers = false;
        hostOptions.defaults = hostDefaults.get();
        hostOptions.crypto = LinkCryptoProvider::standard(*hostStore);
        hostOptions.deviceName = "Studio";
        host = std::make_unique<LinkManager>(LinkRole::host,
            std::vector<std::shared_ptr<StrokeTransport>> { hostTransport }, std::move(hostOptions));
        host->start();
        runUntil([&] { return hostTransport->listeningPort() != 0; });
        connectOnce("314159"); // pairs by code; later connections come back by pin
    }

    ~Bench()
    {
        host.reset();
        hostTransport.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Dials, sends one application message once admitted, and waits until the host holds it;
    // returns the seconds from the dial to the host holding it.
    double connectOnce(std::optional<std::string> code = std::nullopt)
    {
        WiFiTransport::Options options;
        options.port = hostTransport->listeningPort();
        options.manualHost = "127.0.0.1";
        options.advertiser = directory->makeAdvertiser();
        auto transport = std::make_shared<WiFiTransport>(LinkRole::client, std::move(options));
        LinkManager::Options padOptions;
        padOptions.runTimers = false;
        padOptions.defaults = padDefaults.get();
        padOptions.crypto = LinkCryptoProvider::standard(*padStore);
        padOptions.deviceName = "Pad";
        LinkManager pad(LinkRole::client, std::vector<std::shared_ptr<StrokeTransport>> { transport },
            std::move(padOptions));
        pad.setEncryptionEnabled(true);
        pad.setPairingToken(std::move(code));
        QObject::connect(&pad, &LinkManager::admitted, [&pad] {
            pad.sendData(MessageType::lessonTitle, Bytes { '{', '}' });
        });
        const auto started = std::chrono::steady_clock::now();
        pad.start();
        bool arrived = false;
        runUntil([&] {
            while (auto m = host->takeReceived())
                arrived = arrived || m->type == MessageType::lessonTitle;
            return arrived;
        });
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        if (!host->isEncrypted())
            throw std::runtime_error("the session is not sealed");
        pad.stop();
        runUntil([&] { return host->state() != LinkState::connected; });
        return elapsed.count();
    }
};

void BM_SessionConnectToFirstSealedMessage(benchmark::State& state)
{
    static Bench bench;
    for (auto _ : state)
        state.SetIterationTime(bench.connectOnce());
}
// Timed by hand: building the pad's transport and tearing the connection down are left out.
BENCHMARK(BM_SessionConnectToFirstSealedMessage)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Two round trips of 32-byte messages on a plain loopback TCP pair, and two X25519 agreements.
void BM_TwoRoundTripsAndTwoAgreements(benchmark::State& state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int a = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("loopback connect failed");
    const int b = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    int one = 1;
    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto ours = crypto::X25519PrivateKey::generate();
    const auto theirs = crypto::X25519PrivateKey::generate();
    const Bytes ourPublic = ours.publicKey(), theirPublic = theirs.publicKey();
    std::uint8_t buffer[32] = {};
    auto exchange = [&](int from, int to) {
        if (::send(from, buffer, sizeof buffer, MSG_NOSIGNAL) != sizeof buffer)
            throw std::runtime_error("send failed");
        std::size_t got = 0;
        while (got < sizeof buffer) {
            const ssize_t n = ::recv(to, buffer + got, sizeof buffer - got, 0);
            if (n <= 0)
                throw std::runtime_error("recv failed");
            got += static_cast<std::size_t>(n);
        }
    };
    for (auto _ : state) {
        for (int trip = 0; trip < 2; ++trip) {
            exchange(a, b);
            exchange(b, a);
        }
        benchmark::DoNotOptimize(ours.sharedSecret(theirPublic));
        benchmark::DoNotOptimize(theirs.sharedSecret(ourPublic));
    }
    ::close(a);
    ::close(b);
}
BENCHMARK(BM_TwoRoundTripsAndTwoAgreements)->UseRealTime()->Unit(benchmark::kMicrosecond);

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> secondsPerIteration;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                secondsPerIteration[run.run_name.function_name]
                    = run.real_accumulated_time / double(run.iterations); // the manual time where used
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.secondsPerIteration;
    if (t.count("BM_SessionConnectToFirstSealedMessage") && t.count("BM_TwoRoundTripsAndTwoAgreements"))
        std::cout << "Connect to first sealed message: "
                  << 1e6 * t.at("BM_SessionConnectToFirstSealedMessage") << " µs, "
                  << t.at("BM_SessionConnectToFirstSealedMessage") / t.at("BM_TwoRoundTripsAndTwoAgreements")
                  << "x two loopback round trips plus two X25519 agreements ("
                  << 1e6 * t.at("BM_TwoRoundTripsAndTwoAgreements") << " µs)\n";
    return 0;
}
