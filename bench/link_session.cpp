// Link session set-up over loopback: from a paired tablet dialling to the host holding its first
// sealed application message (TCP connect, hellos, key agreement, key proof, admission),
// against what such a set-up cannot avoid, run in turn with ours: two loopback round trips of
// small frames plus two X25519 agreements. Building the tablet's session and tearing the
// connection down are left out of our time.

#include "core/link/crypto/LinkCrypto.h"

#include "bench/LoopbackSessions.h"
#include "bench/support/BenchSupport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace glyphory;

namespace {

constexpr int connectionsPerRun = 4;

void BM_ConnectToFirstSealedMessage_vs_RoundTripsAndAgreements(benchmark::State& state)
{
    static bench::LoopbackSessions sessions;
    auto connectRun = [] {
        double seconds = 0;
        for (int i = 0; i < connectionsPerRun; ++i) {
            std::chrono::steady_clock::time_point dialled;
            auto pad = sessions.connect(std::nullopt, [&] { dialled = std::chrono::steady_clock::now(); });
            seconds += bench::secondsSince(dialled);
            sessions.disconnect(*pad);
        }
        return seconds;
    };

    bench::LoopbackSocketPair pair;
    const auto ours = crypto::X25519PrivateKey::generate();
    const auto theirs = crypto::X25519PrivateKey::generate();
    const Bytes ourPublic = ours.publicKey(), theirPublic = theirs.publicKey();
    auto floorRun = bench::timed([&] {
        std::uint8_t buffer[32] = {};
        for (int i = 0; i < connectionsPerRun; ++i) {
            for (int trip = 0; trip < 2; ++trip) {
                bench::LoopbackSocketPair::sendAll(pair.a, buffer, sizeof buffer);
                bench::LoopbackSocketPair::receiveAll(pair.b, buffer, sizeof buffer);
                bench::LoopbackSocketPair::sendAll(pair.b, buffer, sizeof buffer);
                bench::LoopbackSocketPair::receiveAll(pair.a, buffer, sizeof buffer);
            }
            benchmark::DoNotOptimize(ours.sharedSecret(theirPublic));
            benchmark::DoNotOptimize(theirs.sharedSecret(ourPublic));
        }
    });
    bench::runPairs(state,
        { "connect to the first sealed message", "two loopback round trips + two X25519 agreements",
            bench::Ratio::cost },
        connectRun, floorRun);
}
BENCHMARK(BM_ConnectToFirstSealedMessage_vs_RoundTripsAndAgreements)->Apply([](auto* b) {
    bench::pairs(b, 7);
});

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
