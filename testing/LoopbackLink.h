#pragma once
// An in-process link for tests and benches: the desktop end of a link whose peer is code in the
// same process. Messages are numbered by a real ReliableSender; the peer sees each message as it
// is sent and acknowledges when it chooses. Every wait of the windowed send and of the
// acknowledgement wait is one "step": a turn of the event loop (never a wall-clock sleep), after
// which the peer's step handler runs, so a test decides exactly how late acknowledgements come.
//
// Main thread only, like the link session it stands in for.

#include "core/wire/LinkServices.h"
#include "core/wire/ReliableDelivery.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace glyphory {

class LoopbackLink final : public LinkServices {
public:
    using Clock = std::function<double()>;

    explicit LoopbackLink(Clock clock);

    // Called with every message as it is sent.
    std::function<void(const LinkMessage&)> onMessage;
    // Called after every wait step, with the number of steps so far.
    std::function<void(std::uint64_t step)> onStep;

    QCoro::Task<void> sendWindowedBody(MessageType type, Bytes body, std::stop_token stop) override;
    QCoro::Task<void> waitForAcknowledgements(std::stop_token stop) override;

    // The peer acknowledges every sequenced message up to `seq`.
    void acknowledge(std::uint64_t seq) { m_sender.acknowledge(seq); }
    // Acknowledges the oldest unacknowledged message, if any.
    void acknowledgeOldest();
    // Without a connection every operation fails with TransferCancelledError.
    void setConnected(bool connected) { m_connected = connected; }

    std::size_t unacknowledged() const { return m_sender.unacked.size(); }
    // The most sequenced messages ever unacknowledged at once.
    std::size_t mostInFlight() const { return m_mostInFlight; }
    std::uint64_t steps() const { return m_steps; }

private:
    void throwUnlessSendable(const std::stop_token& stop) const;
    QCoro::Task<void> step();

    Clock m_clock;
    ReliableSender m_sender;
    bool m_connected = true;
    std::size_t m_mostInFlight = 0;
    std::uint64_t m_steps = 0;
};

} // namespace glyphory
