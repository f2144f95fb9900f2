#pragma once
// Two link transports joined in memory, so that two link sessions can talk in a test or a demo
// without a network, deterministically. Every message really goes through the frame codec:
// send() encodes a frame and puts it in flight; the owner moves frames across with
// deliverOne(), which can lose them or take them out of order as the injected faults say
// (driven by a seeded generator, so a run repeats exactly); the peer decodes them and hands
// them out with takeArrived().
//
// Thread safety: any thread. Each end has its own lock, and no operation holds both, so the ends
// may be driven from different threads; send() only queues, as a transport must.

#include "core/link/transport/StrokeTransport.h"
#include "core/wire/FrameCodec.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace glyphory {

class InMemoryTransport final : public StrokeTransport {
public:
    // Faults applied to the frames one end sends.
    struct Faults {
        double loss = 0; // chance that a frame is lost, 0 to 1
        double reorder = 0; // chance that a delivery takes a later frame first, 0 to 1
        std::size_t reorderWindow = 4; // how far ahead a reordered delivery may reach
    };

    using Pair = std::pair<std::shared_ptr<InMemoryTransport>, std::shared_ptr<InMemoryTransport>>;
    // Two connected ends; `seed` fixes the sequence of losses and reorderings.
    static Pair makePair(std::uint64_t seed = 1);

    // A wifi transport, as far as the link session can tell.
    TransportKind kind() const override { return TransportKind::wifi; }
    // Arrived messages, oldest first (also taken by takeArrived()).
    LinkStream<LinkMessage>& incoming() override { return m_incoming; }
    LinkStream<LinkState>& stateUpdates() override { return m_states; }
    // Connected while started, idle once stopped.
    LinkState state() const override;
    EventSink eventSink() const override;
    void setEventSink(EventSink sink) override;

    void send(LinkMessage message) override;
    // Drops everything in flight either way and every later send, until start().
    void stop() override;
    void start() override;
    bool stopped() const;

    // Faults for what this end sends. Rates outside 0 to 1 are clamped; a window of 0 is 1.
    void setFaults(Faults faults);

    // Moves one frame this end has in flight to its peer. False when nothing is in flight.
    bool deliverOne();
    std::size_t inFlight() const;
    // Messages that have arrived at this end and were not yet taken, oldest first.
    std::vector<LinkMessage> takeArrived();

    std::size_t framesSent() const;
    std::size_t framesLost() const;

private:
    explicit InMemoryTransport(std::uint64_t seed)
        : m_random(seed)
    { }
    void arrive(const Bytes& frame);

    mutable std::mutex m_lock;
    // Guarded by m_lock:
    std::weak_ptr<InMemoryTransport> m_peer;
    std::deque<Bytes> m_inFlight;
    FrameDecoder m_decoder;
    EventSink m_sink;
    std::mt19937_64 m_random;
    Faults m_faults;
    bool m_stopped = false;
    std::size_t m_sent = 0;
    std::size_t m_lost = 0;
    // Thread-safe on their own:
    LinkStream<LinkMessage> m_incoming;
    LinkStream<LinkState> m_states;
};

} // namespace glyphory
