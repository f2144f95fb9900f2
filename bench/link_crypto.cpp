// Session cipher throughput: seal then open one payload, at a lesson-chunk size (16 KiB) and at
// the largest video chunk (1 MiB), against `openssl speed -evp chacha20-poly1305` run by this
// program at the same block sizes. openssl measures one encryption pass; a seal plus an open is
// two passes over the payload, so the ratio compares bytes passed per second (2 × payload).

#include "core/link/LinkCipher.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace {

using namespace glyphory;

struct Peers {
    crypto::X25519PrivateKey clientKey = crypto::X25519PrivateKey::generate();
    crypto::X25519PrivateKey hostKey = crypto::X25519PrivateKey::generate();
    Bytes clientNonce = crypto::randomBytes(32);
    Bytes hostNonce = crypto::randomBytes(32);
    LinkCipher client { clientKey, hostKey.publicKey(), clientNonce, hostNonce, true };
    LinkCipher host { hostKey, clientKey.publicKey(), clientNonce, hostNonce, false };
};

// The cipher's own cost: sealing and opening into buffers that are reused, as openssl speed
// reuses its buffer.
void BM_SealOpen(benchmark::State& state)
{
    Peers peers;
    const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5a);
    Bytes sealed;
    Bytes opened;
    std::uint64_t seq = 1;
    for (auto _ : state) {
        peers.client.seal(payload, 62, seq, sealed);
        peers.host.open(sealed, 62, seq, opened);
        benchmark::DoNotOptimize(opened.data());
        ++seq;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_SealOpen)->Arg(16 * 1024)->Arg(1024 * 1024);

// The same with a fresh buffer per result. glibc serves same-size 1 MiB blocks with a new
// mapping each time, so this also measures first-touch page faults; shown for comparison.
void BM_SealOpenFreshBuffers(benchmark::State& state)
{
    Peers peers;
    const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5a);
    std::uint64_t seq = 1;
    for (auto _ : state) {
        const Bytes sealed = peers.client.seal(payload, 62, seq);
        const Bytes opened = peers.host.open(sealed, 62, seq);
        benchmark::DoNotOptimize(opened.data());
        ++seq;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_SealOpenFreshBuffers)->Arg(16 * 1024)->Arg(1024 * 1024);

// Bytes per second of `openssl speed` for one block size, or 0 when it could not be run.
double opensslBytesPerSecond(long blockSize)
{
    const std::string command = "openssl speed -evp chacha20-poly1305 -seconds 2 -bytes "
        + std::to_string(blockSize) + " 2>/dev/null";
    std::istringstream lines(bench::shellOutput(command));
    double rate = 0;
    for (std::string line; std::getline(lines, line);) {
        double thousands = 0;
        // The result line: "ChaCha20-Poly1305  3956981.76k".
        if (std::sscanf(line.c_str(), "ChaCha20-Poly1305 %lfk", &thousands) == 1)
            rate = thousands * 1000.0;
    }
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    glyphory::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (long size : { 16L * 1024, 1024L * 1024 }) {
        const double anchor = opensslBytesPerSecond(size);
        for (const char* form : { "BM_SealOpen/", "BM_SealOpenFreshBuffers/" }) {
            const std::string name = form + std::to_string(size);
            const auto ours = reporter.bytesPerSecond.find(name);
            if (ours == reporter.bytesPerSecond.end() || anchor <= 0) {
                std::printf("%s: no comparison (openssl speed unavailable or benchmark filtered out)\n",
                    name.c_str());
                continue;
            }
            std::printf("%s: seal+open %.0f MB/s per pass, openssl speed %.0f MB/s, ratio %.2f (goal 0.80)\n",
                name.c_str(), ours->second / 1e6, anchor / 1e6, ours->second / anchor);
        }
    }
    benchmark::Shutdown();
    return 0;
}
