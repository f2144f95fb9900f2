// The link over loopback TCP, against a raw TCP socket pair moving the same bytes, run in turn.
//
// The product's path: a tablet session (LinkManager over a client WiFiTransport) streams 1 MiB
// lessonChunk bodies through its windowed send, sealed, and the host session's reader takes them
// as they arrive and hands their memory back, as the lesson intake does; and
// 32-byte messages go there and back. The raw anchor is a tuned socket pair: one reader
// thread that lives across runs and reads into the same buffer every time, and, for the round
// trip, an echo thread. Goals: at least half the raw throughput, at most 50 µs added to a round
// trip. The same two measures are shown for the transports alone (unsealed frames, no session)
// to tell the transport's share from the session's.

#include "core/wire/FrameCodec.h"
#include "core/wire/HandshakePayloads.h"
#include "core/wire/ReceiveBuffers.h"

#include "bench/LoopbackSessions.h"
#include "bench/support/BenchSupport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace glyphory;

namespace {

constexpr std::size_t bigPayload = 1 << 20;
constexpr int framesPerRun = 32;
constexpr std::size_t smallPayload = 32 - FrameCodec::headerBytes;
constexpr int roundTripsPerRun = 300;
constexpr double maxAddedRoundTripSeconds = 50e-6;
constexpr auto patience = std::chrono::seconds(30);

LinkMessage make(MessageType type, std::uint64_t seq, Bytes payload)
{
    return LinkMessage { seq, type, 1.0, std::move(payload) };
}

// --- the raw anchor ---

// A socket pair whose reading end is drained by one thread for the pair's whole life, into
// one buffer it reuses.
class RawStream {
public:
    RawStream()
        : m_reader([this] { read(); })
    { }
    ~RawStream()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        ::shutdown(m_pair.a, SHUT_RDWR);
        m_reader.join();
    }

    // Seconds to send `count` copies of `frame` and have the reader hold every byte.
    double run(const Bytes& frame, int count)
    {
        const auto start = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(m_mutex);
            m_expected = frame.size() * std::size_t(count);
            m_done = false;
        }
        m_wake.notify_all();
        for (int i = 0; i < count; ++i)
            bench::LoopbackSocketPair::sendAll(m_pair.a, frame.data(), frame.size());
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_done; });
        return bench::secondsSince(start);
    }

private:
    void read()
    {
        for (;;) {
            std::size_t expected = 0;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_quit || m_expected > 0; });
                if (m_quit)
                    return;
                expected = std::exchange(m_expected, 0);
            }
            while (expected > 0) {
                const ssize_t n = ::recv(m_pair.b, m_buffer.data(), std::min(expected, m_buffer.size()), 0);
                if (n <= 0)
                    return;
                expected -= static_cast<std::size_t>(n);
            }
            {
                std::lock_guard lock(m_mutex);
                m_done = true;
            }
            m_wake.notify_all();
        }
    }

    bench::LoopbackSocketPair m_pair;
    Bytes m_buffer = Bytes(bigPayload);
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::size_t m_expected = 0; // guarded by m_mutex
    bool m_done = false; // guarded by m_mutex
    bool m_quit = false; // guarded by m_mutex
    std::thread m_reader; // last: starts once the rest exists
};

// A socket pair with an echo thread on one end; run() times round trips from the other.
class RawEcho {
public:
    RawEcho()
        : m_echo([this] {
            std::uint8_t buffer[32];
            try {
                for (;;) {
                    bench::LoopbackSocketPair::receiveAll(m_pair.b, buffer, sizeof buffer);
                    bench::LoopbackSocketPair::sendAll(m_pair.b, buffer, sizeof buffer);
                }
            } catch (const std::exception&) { }
        })
    { }
    ~RawEcho()
    {
        ::shutdown(m_pair.a, SHUT_RDWR);
        m_echo.join();
    }

    double run(int trips)
    {
        std::uint8_t frame[32] = {};
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < trips; ++i) {
            bench::LoopbackSocketPair::sendAll(m_pair.a, frame, sizeof frame);
            bench::LoopbackSocketPair::receiveAll(m_pair.a, frame, sizeof frame);
        }
        return bench::secondsSince(start);
    }

private:
    bench::LoopbackSocketPair m_pair;
    std::thread m_echo; // last
};

// --- the sealed sessions ---

struct Sessions {
    bench::LoopbackSessions loopback;
    std::unique_ptr<bench::LoopbackSessions::Pad> pad = loopback.connect();

    LinkManager& tablet() { return *pad->session; }
    LinkManager& host() { return loopback.host(); }
};

Sessions& sessions()
{
    static Sessions s;
    return s;
}

// The tablet streams its bodies as a file transfer does: each through the windowed send, which
// waits while the peer has not acknowledged a window's worth.
QCoro::Task<void> sendChunks(LinkManager& session, std::vector<Bytes> bodies)
{
    for (auto& body : bodies)
        co_await session.sendWindowedBody(MessageType::lessonChunk, std::move(body), {});
}

// Each session's reader takes its messages as the application's does: when the session says
// they arrived (messagesReceived), not on a poll of its own.
double sessionThroughputRun(const Bytes& payload)
{
    Sessions& s = sessions();
    std::vector<Bytes> bodies(framesPerRun, payload);
    int taken = 0;
    const auto buffers = s.host().receiveBuffers();
    const auto reading = QObject::connect(&s.host(), &LinkManager::messagesReceived, [&] {
        while (auto m = s.host().takeReceived()) {
            taken += m->type == MessageType::lessonChunk;
            buffers->giveBack(std::move(m->payload));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    auto sending = sendChunks(s.tablet(), std::move(bodies));
    bench::runUntil([&] { return taken == framesPerRun && sending.isReady(); });
    const double seconds = bench::secondsSince(start);
    QObject::disconnect(reading);
    return seconds;
}

// The host answers each message from its reader, at once; the tablet counts the answers.
double sessionRoundTripRun()
{
    Sessions& s = sessions();
    const Bytes payload(smallPayload, 'x');
    int back = 0;
    const auto answering = QObject::connect(&s.host(), &LinkManager::messagesReceived, [&] {
        while (auto m = s.host().takeReceived())
            s.host().sendData(MessageType::strokePoint, std::move(m->payload));
    });
    const auto counting = QObject::connect(&s.tablet(), &LinkManager::messagesReceived, [&] {
        while (auto m = s.tablet().takeReceived())
            back += m->type == MessageType::strokePoint;
    });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < roundTripsPerRun; ++i) {
        s.tablet().sendData(MessageType::strokePoint, payload);
        bench::runUntil([&] { return back == i + 1; });
    }
    const double seconds = bench::secondsSince(start);
    QObject::disconnect(answering);
    QObject::disconnect(counting);
    return seconds;
}

// --- the transports alone ---

// A connected host and client transport, each admitting the other; frames go unsealed.
struct Transports {
    std::shared_ptr<FakeServiceDirectory> directory = std::make_shared<FakeServiceDirectory>();
    std::unique_ptr<WiFiTransport> host, client;
    std::uint64_t seq = 0;

    Transports()
    {
        WiFiTransport::Options hostOptions;
        hostOptions.port = 0;
        hostOptions.listenAddress = "127.0.0.1";
        hostOptions.advertiser = directory->makeAdvertiser();
        host = std::make_unique<WiFiTransport>(LinkRole::host, Clock::system(), std::move(hostOptions));
        host->start();
        while (host->listeningPort() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        WiFiTransport::Options clientOptions;
        clientOptions.port = host->listeningPort();
        clientOptions.manualHost = "127.0.0.1";
        clientOptions.advertiser = directory->makeAdvertiser();
        client = std::make_unique<WiFiTransport>(LinkRole::client, Clock::system(), std::move(clientOptions));
        client->start();
        while (client->state() != LinkState::connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        HelloPayload hello;
        hello.role = "client";
        hello.instanceID = Uuid::random();
        const std::string clientHello = json::encodeCompact(hello);
        client->send(make(MessageType::hello, 0, Bytes(clientHello.begin(), clientHello.end())));
        take(*host);
        host->markReliableReady(hello.instanceID);
        hello.role = "host";
        hello.instanceID = Uuid::random();
        const std::string hostHello = json::encodeCompact(hello);
        host->send(make(MessageType::hello, 0, Bytes(hostHello.begin(), hostHello.end())));
        take(*client);
        client->markReliableReady(hello.instanceID);
    }

    static LinkMessage take(WiFiTransport& transport)
    {
        auto m = transport.incoming().next(patience);
        if (!m)
            throw std::runtime_error("the link stopped delivering");
        return std::move(*m);
    }
};

Transports& transports()
{
    static Transports t;
    return t;
}

double transportThroughputRun(const Bytes& payload)
{
    Transports& t = transports();
    std::vector<LinkMessage> messages;
    messages.reserve(std::size_t(framesPerRun));
    for (int i = 0; i < framesPerRun; ++i)
        messages.push_back(make(MessageType::lessonChunk, ++t.seq, payload));
    const auto start = std::chrono::steady_clock::now();
    for (auto& message : messages)
        t.client->send(std::move(message));
    for (int i = 0; i < framesPerRun; ++i) {
        LinkMessage m = Transports::take(*t.host);
        benchmark::DoNotOptimize(m.payload.data());
        t.host->receiveBuffers()->giveBack(std::move(m.payload));
    }
    return bench::secondsSince(start);
}

double transportRoundTripRun()
{
    Transports& t = transports();
    const Bytes payload(smallPayload, 'x');
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < roundTripsPerRun; ++i) {
        t.client->send(make(MessageType::strokePoint, ++t.seq, payload));
        LinkMessage got = Transports::take(*t.host);
        t.host->send(make(MessageType::strokePoint, got.seq, std::move(got.payload)));
        benchmark::DoNotOptimize(Transports::take(*t.client).seq);
    }
    return bench::secondsSince(start);
}

// --- the comparisons ---

RawStream& rawStream()
{
    static RawStream raw;
    return raw;
}

RawEcho& rawEcho()
{
    static RawEcho raw;
    return raw;
}

double rawThroughputRun(std::size_t payloadBytes)
{
    static const Bytes frame
        = FrameCodec::encode(make(MessageType::lessonChunk, 1, Bytes(payloadBytes, 'x')));
    return rawStream().run(frame, framesPerRun);
}

void throughput(benchmark::State& state, const std::string& what, double goal, double (*ours)(const Bytes&))
{
    const Bytes payload(bigPayload, 'x');
    bench::runPairs(
        state,
        { what, "raw TCP pair, one reader thread reusing its buffer", bench::Ratio::speed, goal,
            double(framesPerRun) * double(bigPayload + FrameCodec::headerBytes) },
        [&] { return ours(payload); }, [] { return rawThroughputRun(bigPayload); });
}

void BM_SessionThroughputOneMiB_vs_Raw(benchmark::State& state)
{
    throughput(state, "1 MiB sealed messages, session to session", 0.5, &sessionThroughputRun);
}
BENCHMARK(BM_SessionThroughputOneMiB_vs_Raw)->Apply([](auto* b) { bench::pairs(b, 7); });

void BM_TransportThroughputOneMiB_vs_Raw(benchmark::State& state)
{
    throughput(state, "1 MiB frames, transports alone (unsealed)", 0, &transportThroughputRun);
}
BENCHMARK(BM_TransportThroughputOneMiB_vs_Raw)->Apply([](auto* b) { bench::pairs(b, 7); });

void roundTrip(benchmark::State& state, const std::string& what, double (*ours)())
{
    bench::Comparison comparison { what, "raw TCP pair with an echo thread", bench::Ratio::cost };
    comparison.items = roundTripsPerRun;
    comparison.itemsName = "round trips";
    bench::runPairs(state, comparison, ours, [] { return rawEcho().run(roundTripsPerRun); });
}

void BM_SessionRoundTripSmall_vs_Raw(benchmark::State& state)
{
    roundTrip(state, "32-byte sealed message round trip, session to session", &sessionRoundTripRun);
}
BENCHMARK(BM_SessionRoundTripSmall_vs_Raw)->Apply([](auto* b) { bench::pairs(b, 7); });

void BM_TransportRoundTripSmall_vs_Raw(benchmark::State& state)
{
    roundTrip(state, "32-byte frame round trip, transports alone", &transportRoundTripRun);
}
BENCHMARK(BM_TransportRoundTripSmall_vs_Raw)->Apply([](auto* b) { bench::pairs(b, 7); });

// The round-trip goal is a time added, not a ratio: per pair, (ours - raw) / trips.
void printAddedRoundTrips()
{
    for (const auto& summary : bench::summaries()) {
        if (summary.comparison.itemsName != "round trips")
            continue;
        std::vector<double> added;
        for (std::size_t i = 0; i < summary.ours.size(); ++i)
            added.push_back((summary.ours[i] - summary.anchor[i]) / roundTripsPerRun);
        std::sort(added.begin(), added.end());
        const double median = added[added.size() / 2];
        std::printf(
            "%s: added per round trip min %.1f µs, median %.1f µs (raw %.1f µs)\n  goal: at most %.0f µs "
            "added -> %s\n",
            summary.comparison.what.c_str(), added.front() * 1e6, median * 1e6,
            summary.medianAnchor() / roundTripsPerRun * 1e6, maxAddedRoundTripSeconds * 1e6,
            median <= maxAddedRoundTripSeconds ? "met" : "MISSED");
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int result = bench::runBenchmarks(argc, argv);
    printAddedRoundTrips();
    return result;
}
