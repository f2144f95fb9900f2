#pragma once
// A transport for link tests that records what it is asked to send and how often it is
// stopped; nothing goes anywhere.

#include "core/link/transport/StrokeTransport.h"
#include "core/wire/HandshakePayloads.h"

#include <vector>

namespace glyphory::test {

class RecordingTransport final : public StrokeTransport {
public:
    TransportKind kind() const override { return TransportKind::wifi; }
    LinkStream<LinkMessage>& incoming() override { return m_incoming; }
    LinkStream<LinkState>& stateUpdates() override { return m_states; }
    LinkState state() const override { return LinkState::connected; }
    EventSink eventSink() const override { return m_sink; }
    void setEventSink(EventSink sink) override { m_sink = std::move(sink); }
    void start() override { }
    void stop() override { ++stops; }
    void send(LinkMessage message) override { sent.push_back(std::move(message)); }
    void openAheadWith(std::shared_ptr<LinkCipher> cipher) override { openingAhead = std::move(cipher); }

    // The acknowledged numbers sent so far, then forgotten.
    std::vector<std::uint64_t> takeAcks()
    {
        std::vector<std::uint64_t> acks;
        for (const auto& m : sent)
            if (m.type == MessageType::ack)
                acks.push_back(*AckPayload::decode(m.payload));
        sent.clear();
        return acks;
    }

    std::vector<LinkMessage> sent;
    int stops = 0;
    std::shared_ptr<LinkCipher> openingAhead; // what the session lets it open as it reads

private:
    LinkStream<LinkMessage> m_incoming;
    LinkStream<LinkState> m_states;
    EventSink m_sink;
};

} // namespace glyphory::test
