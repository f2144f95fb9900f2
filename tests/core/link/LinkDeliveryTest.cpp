// Two wire states talking over the in-memory transport pair, with lost and reordered frames:
// everything arrives once and in order, moved only by acknowledgements and the stall resends.

#include "core/link/session/LinkWireState.h"
#include "core/wire/HandshakePayloads.h"
#include "testing/InMemoryTransport.h"
#include "testing/ManualClock.h"

#include <gtest/gtest.h>

#include <deque>

namespace glyphory {
namespace {

// One side of the link as its receive loop and its reader would drive it.
struct Endpoint {
    Endpoint(const Clock& clock, std::shared_ptr<InMemoryTransport> t)
        : wire(clock, [](const std::function<void()>& block) { block(); })
        , transport(std::move(t))
    {
        wire.setRunning(true);
        wire.setRoute(transport);
    }

    void handleArrivals()
    {
        for (const auto& frame : transport->takeArrived()) {
            std::optional<LinkMessage> message;
            try {
                message = wire.frames().open(frame, *transport);
            } catch (const LinkCryptoError&) {
                ++rejected; // the session would react; for delivery it is a lost frame
                continue;
            }
            if (!message)
                continue;
            if (message->type == MessageType::ack) {
                if (const auto seq = AckPayload::decode(message->payload))
                    wire.acknowledge(*seq);
                continue;
            }
            if (message->type == MessageType::heartbeat)
                continue;
            const bool ok
                = wire.receive(*message, *transport, [this](const LinkMessage& m) { inbox.push_back(m); });
            ASSERT_TRUE(ok) << "reorder buffer overflow";
        }
    }

    // The reader takes up to `count` messages from the inbound stream.
    void read(int count)
    {
        for (; count > 0 && !inbox.empty(); --count) {
            wire.messageConsumed(inbox.front());
            taken.push_back(inbox.front());
            inbox.pop_front();
        }
    }

    LinkWireState wire;
    std::shared_ptr<InMemoryTransport> transport;
    std::deque<LinkMessage> inbox;
    std::vector<LinkMessage> taken;
    int rejected = 0;
};

struct Scenario {
    const char* name;
    double loss;
    double reorder;
    bool sealed;
    std::size_t window; // messages a sender lets be outstanding
    int readEvery; // the reader takes one message every this many steps
};

MessageType kindFor(int i)
{
    // Mostly bulk, with ordinary reliable messages between them.
    return i % 5 == 4 ? MessageType::lessonTitle
                      : (i % 2 ? MessageType::videoChunk : MessageType::lessonChunk);
}

TEST(LinkDelivery, EveryMessageArrivesOnceInOrderDespiteLossAndReordering)
{
    const Scenario scenarios[] = {
        { "clean", 0, 0, false, 8, 1 },
        { "lossy and reordering", 0.15, 0.3, false, 8, 1 },
        { "lossy, reordering, slow reader, wide window", 0.1, 0.3, false, 48, 3 },
        { "sealed, lossy and reordering", 0.1, 0.2, true, 8, 1 },
        { "sealed, slow reader, wide window", 0.05, 0.1, true, 48, 2 },
    };
    constexpr int messages = 300;
    constexpr double step = 0.05; // seconds of the injected clock per step

    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        test::ManualClock clock { 1000 };
        auto [a, b] = InMemoryTransport::makePair(42);
        a->setFaults({ s.loss, s.reorder, 4 });
        b->setFaults({ s.loss, s.reorder, 4 });
        Endpoint host(clock, a);
        Endpoint client(clock, b);
        if (s.sealed) {
            const auto hostKey = crypto::X25519PrivateKey::generate();
            const auto clientKey = crypto::X25519PrivateKey::generate();
            const Bytes nonce(32, 7);
            host.wire.frames().install(
                std::make_shared<LinkCipher>(hostKey, clientKey.publicKey(), nonce, nonce, false), *a);
            client.wire.frames().install(
                std::make_shared<LinkCipher>(clientKey, hostKey.publicKey(), nonce, nonce, true), *b);
        }

        int sentByHost = 0;
        int sentByClient = 0;
        int steps = 0;
        const auto done = [&] {
            return static_cast<int>(host.taken.size()) == messages
                && static_cast<int>(client.taken.size()) == messages && host.wire.unacknowledgedCount() == 0
                && client.wire.unacknowledgedCount() == 0;
        };
        for (; steps < 100000 && !done(); ++steps) {
            // Each side sends like the windowed send: only while fewer than `window` are outstanding.
            if (sentByHost < messages && host.wire.unacknowledgedCount() < s.window) {
                host.wire.send(kindFor(sentByHost), { static_cast<std::uint8_t>(sentByHost), 0xa1 });
                ++sentByHost;
            }
            if (sentByClient < messages && client.wire.unacknowledgedCount() < s.window) {
                client.wire.send(kindFor(sentByClient), { static_cast<std::uint8_t>(sentByClient), 0xc1 });
                ++sentByClient;
            }
            for (int i = 0; i < 3; ++i) {
                a->deliverOne();
                b->deliverOne();
            }
            host.handleArrivals();
            client.handleArrivals();
            if (steps % s.readEvery == 0) {
                host.read(1);
                client.read(1);
            }
            clock.advance(step);
            if (steps % 10 == 0) { // the heartbeat's half-second check
                host.wire.resendIfStalled();
                client.wire.resendIfStalled();
            }
        }
        ASSERT_TRUE(done()) << "not finished after " << steps << " steps";

        // Once each, in the order sent, with the kinds sent.
        for (auto* side : { &host, &client }) {
            const std::uint8_t from = side == &host ? 0xc1 : 0xa1;
            ASSERT_EQ(side->taken.size(), static_cast<std::size_t>(messages));
            for (int i = 0; i < messages; ++i) {
                EXPECT_EQ(side->taken[i].seq, static_cast<std::uint64_t>(i + 1));
                EXPECT_EQ(side->taken[i].type, kindFor(i));
                EXPECT_EQ(side->taken[i].payload, (Bytes { static_cast<std::uint8_t>(i), from }));
            }
            EXPECT_LE(side->wire.takeCounters().peakBulk, LinkWireState::maxQueuedBulk + 1);
        }
        if (s.loss > 0) {
            EXPECT_GT(a->framesLost() + b->framesLost(), 0u);
        }
        if (s.sealed && s.reorder > 0) {
            EXPECT_GT(host.rejected + client.rejected, 0) << "reordered sealed frames must be refused";
        }
        if (!s.sealed) {
            EXPECT_EQ(host.rejected + client.rejected, 0);
        }
    }
}

} // namespace
} // namespace glyphory
