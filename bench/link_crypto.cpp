// Session cipher throughput on the path every sealed frame takes: the sending transport writes
// the frame header and seals the payload straight behind it into its reused frame buffer
// (FrameCodec::writeHeader, LinkCipher::sealTo); the receiving session opens the decoded
// message through its frame security (LinkFrameSecurity::open). Measured at a lesson-chunk
// size (16 KiB) and at the largest video chunk (1 MiB).
//
// The anchor is `openssl speed -evp chacha20-poly1305` at the same block size, run in turn with
// ours (it reports a rate, so its start-up is not counted), with -elapsed: by default it
// divides by its user CPU time, which on a loaded machine is far below the wall time that
// ours is measured in. openssl measures one encryption
// pass; a seal plus an open is two passes over the payload, so the anchor is charged the time
// it needs for two passes over the same bytes. Copying the sealed bytes out of the frame (the
// decoder's work, measured by bench_wire_frames) is left out of our time.

#include "core/link/session/LinkFrameSecurity.h"
#include "core/wire/FrameCodec.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

using namespace glyphory;

// A transport the frame security can key its session on; nothing is sent through it here.
class Unused final : public StrokeTransport {
public:
    TransportKind kind() const override { return TransportKind::wifi; }
    LinkStream<LinkMessage>& incoming() override { return m_incoming; }
    LinkStream<LinkState>& stateUpdates() override { return m_states; }
    LinkState state() const override { return LinkState::connected; }
    EventSink eventSink() const override { return {}; }
    void setEventSink(EventSink) override { }
    void start() override { }
    void stop() override { }
    void send(LinkMessage) override { }

private:
    LinkStream<LinkMessage> m_incoming;
    LinkStream<LinkState> m_states;
};

struct Session {
    crypto::X25519PrivateKey clientKey = crypto::X25519PrivateKey::generate();
    crypto::X25519PrivateKey hostKey = crypto::X25519PrivateKey::generate();
    Bytes clientNonce = crypto::randomBytes(32);
    Bytes hostNonce = crypto::randomBytes(32);
    LinkCipher sender { clientKey, hostKey.publicKey(), clientNonce, hostNonce, true };
    Unused receiverTransport;
    LinkFrameSecurity receiver;

    Session()
    {
        receiver.install(
            std::make_shared<LinkCipher>(hostKey, clientKey.publicKey(), clientNonce, hostNonce, false),
            receiverTransport);
    }
};

using Clock = std::chrono::steady_clock;

// Seals and opens `frames` messages of `size` bytes; returns the seconds spent sealing and
// opening.
class SealOpen {
public:
    explicit SealOpen(std::size_t size)
        : m_outgoing { 0, MessageType::videoChunk, 1.0, Bytes(size, 0x5a) }
    { }

    double run(int frames)
    {
        const std::size_t sealedSize = m_outgoing.payload.size() + LinkCipher::sealOverhead;
        double seconds = 0;
        for (int i = 0; i < frames; ++i) {
            m_outgoing.seq = ++m_seq;
            const auto start = Clock::now();
            if (m_frame.size() < FrameCodec::headerBytes + sealedSize)
                m_frame.resize(FrameCodec::headerBytes + sealedSize);
            FrameCodec::writeHeader(m_frame.data(), m_outgoing, sealedSize);
            m_session.sender.sealTo(m_outgoing.payload, m_outgoing.wireType(), m_outgoing.seq,
                m_frame.data() + FrameCodec::headerBytes);
            const auto sealed = Clock::now();

            m_incoming.seq = m_outgoing.seq;
            m_incoming.type = m_outgoing.type;
            m_incoming.payload.assign(m_frame.begin() + FrameCodec::headerBytes,
                m_frame.begin() + std::ptrdiff_t(FrameCodec::headerBytes + sealedSize));

            const auto opening = Clock::now();
            auto opened = m_session.receiver.open(std::move(m_incoming), m_session.receiverTransport);
            benchmark::DoNotOptimize(opened->payload.data());
            seconds += std::chrono::duration<double>(sealed - start).count()
                + std::chrono::duration<double>(Clock::now() - opening).count();
            // The plaintext's buffer carries the next sealed payload, as the decoder's would.
            m_incoming = std::move(*opened);
        }
        return seconds;
    }

private:
    Session m_session;
    LinkMessage m_outgoing;
    LinkMessage m_incoming;
    Bytes m_frame;
    std::uint64_t m_seq = 0;
};

// Bytes per second of `openssl speed` for one block size, or 0 when it could not be run.
double opensslBytesPerSecond(long blockSize)
{
    const std::string command = "openssl speed -elapsed -evp chacha20-poly1305 -seconds 1 -bytes "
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

void BM_SealOpen_vs_OpensslSpeed(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    // About 32 MiB of payload per run.
    const int frames = static_cast<int>(std::max<std::size_t>(1, (32u << 20) / size));
    SealOpen ours(size);
    const double passBytes = 2.0 * double(size) * frames;
    const std::string what
        = "seal+open of " + std::to_string(size / 1024) + " KiB frames (bytes counted twice)";
    bench::runPairs(
        state, { what, "openssl speed -elapsed -evp chacha20-poly1305", bench::Ratio::speed, 0.8, passBytes },
        [&] { return ours.run(frames); },
        [&] {
            const double rate = opensslBytesPerSecond(static_cast<long>(size));
            return rate > 0 ? passBytes / rate : -1.0;
        });
}
BENCHMARK(BM_SealOpen_vs_OpensslSpeed)->Arg(16 * 1024)->Arg(1024 * 1024)->Apply([](auto* b) {
    bench::pairs(b, 5);
});

} // namespace

int main(int argc, char** argv)
{
    return glyphory::bench::runBenchmarks(argc, argv);
}
