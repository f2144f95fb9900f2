// Link transport over loopback: the host and client roles carrying 1 MiB frames and round
// trips of 32-byte frames, against a raw TCP socket pair moving the same bytes in the same run.
// Goals: at least 70 % of raw throughput, at most 50 µs added to a round trip.

#include "core/link/WiFiTransport.h"
#include "core/wire/FrameCodec.h"
#include "core/wire/HandshakePayloads.h"

#include <QCoreApplication>

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <stdexcept>
#include <thread>

using namespace glyphory;

namespace {

constexpr std::size_t bigPayload = 1 << 20;
constexpr int framesPerBatch = 16;
constexpr std::size_t smallFrameBytes = 32;
constexpr auto patience = std::chrono::seconds(30);

LinkMessage make(MessageType type, std::uint64_t seq, Bytes payload)
{
    return LinkMessage { seq, type, 1.0, std::move(payload) };
}

// A connected host and client, each admitting the other.
struct Link {
    std::shared_ptr<FakeServiceDirectory> directory = std::make_shared<FakeServiceDirectory>();
    std::unique_ptr<WiFiTransport> host, client;
    std::uint64_t seq = 0;

    Link()
    {
        WiFiTransport::Options hostOptions;
        hostOptions.port = 0;
        hostOptions.listenAddress = "127.0.0.1";
        hostOptions.advertiser = directory->makeAdvertiser();
        host = std::make_unique<WiFiTransport>(LinkRole::host, std::move(hostOptions));
        host->start();
        while (host->listeningPort() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        WiFiTransport::Options clientOptions;
        clientOptions.port = host->listeningPort();
        clientOptions.manualHost = "127.0.0.1";
        clientOptions.advertiser = directory->makeAdvertiser();
        client = std::make_unique<WiFiTransport>(LinkRole::client, std::move(clientOptions));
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

Link& link()
{
    static Link l;
    return l;
}

// A connected pair of plain TCP sockets on loopback, no-delay like the transport's.
struct RawPair {
    int a = -1, b = -1;
    RawPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        a = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("loopback connect failed");
        b = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        int one = 1;
        ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawPair()
    {
        ::close(a);
        ::close(b);
    }
};

void sendAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send failed");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void receiveAll(int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, std::min<std::size_t>(size, 65536), 0);
        if (n <= 0)
            throw std::runtime_error("recv failed");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void BM_RawThroughputOneMiB(benchmark::State& state)
{
    RawPair pair;
    const Bytes frame = FrameCodec::encode(make(MessageType::lessonChunk, 1, Bytes(bigPayload, 'x')));
    for (auto _ : state) {
        // The reader takes every byte as a receiving transport would, 64 KiB at a time.
        std::thread reader([&] {
            Bytes in(frame.size() * framesPerBatch);
            receiveAll(pair.b, in.data(), in.size());
        });
        for (int i = 0; i < framesPerBatch; ++i)
            sendAll(pair.a, frame.data(), frame.size());
        reader.join();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * framesPerBatch * std::int64_t(frame.size()));
}
BENCHMARK(BM_RawThroughputOneMiB)->UseRealTime();

void BM_TransportThroughputOneMiB(benchmark::State& state)
{
    Link& l = link();
    const Bytes payload(bigPayload, 'x');
    for (auto _ : state) {
        for (int i = 0; i < framesPerBatch; ++i)
            l.client->send(make(MessageType::lessonChunk, ++l.seq, payload));
        for (int i = 0; i < framesPerBatch; ++i)
            benchmark::DoNotOptimize(Link::take(*l.host).payload.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * framesPerBatch
        * std::int64_t(payload.size() + FrameCodec::headerBytes));
}
BENCHMARK(BM_TransportThroughputOneMiB)->UseRealTime();

void BM_RawRoundTripSmall(benchmark::State& state)
{
    RawPair pair;
    std::atomic<bool> done { false };
    std::thread echo([&] {
        std::uint8_t buffer[smallFrameBytes];
        try {
            while (!done) {
                receiveAll(pair.b, buffer, sizeof buffer);
                sendAll(pair.b, buffer, sizeof buffer);
            }
        } catch (const std::exception&) { }
    });
    const Bytes frame
        = FrameCodec::encode(make(MessageType::strokePoint, 1, Bytes(smallFrameBytes - 22, 'x')));
    Bytes back(frame.size());
    for (auto _ : state) {
        sendAll(pair.a, frame.data(), frame.size());
        receiveAll(pair.a, back.data(), back.size());
    }
    done = true;
    ::shutdown(pair.a, SHUT_RDWR);
    echo.join();
}
BENCHMARK(BM_RawRoundTripSmall)->UseRealTime();

// The host side answers from this thread, as the session would from its receive loop.
void BM_TransportRoundTripSmall(benchmark::State& state)
{
    Link& l = link();
    const Bytes payload(smallFrameBytes - 22, 'x');
    for (auto _ : state) {
        l.client->send(make(MessageType::strokePoint, ++l.seq, payload));
        LinkMessage got = Link::take(*l.host);
        l.host->send(make(MessageType::strokePoint, got.seq, std::move(got.payload)));
        benchmark::DoNotOptimize(Link::take(*l.client).seq);
    }
}
BENCHMARK(BM_TransportRoundTripSmall)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    glyphory::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.secondsPerIteration;
    if (t.count("BM_RawThroughputOneMiB") && t.count("BM_TransportThroughputOneMiB"))
        std::cout << "1 MiB frames, transport vs raw TCP throughput: "
                  << 100.0 * t.at("BM_RawThroughputOneMiB") / t.at("BM_TransportThroughputOneMiB")
                  << " % (goal: at least 70 %)\n";
    if (t.count("BM_RawRoundTripSmall") && t.count("BM_TransportRoundTripSmall"))
        std::cout << "32-byte frames, round trip added by the transport: "
                  << 1e6 * (t.at("BM_TransportRoundTripSmall") - t.at("BM_RawRoundTripSmall")) << " µs (raw "
                  << 1e6 * t.at("BM_RawRoundTripSmall") << " µs; goal: at most 50 µs added)\n";
    return 0;
}
