#pragma once
// The interface every link transport offers; the link session holds its transports only
// through it.
//
// Every member may be called from any thread. The operations only enqueue work on the
// transport's own thread and return at once; no failure ever reaches the caller: failures
// become log lines, event-sink lines and state changes. The two streams live as long as the
// transport and are meant for one reader each.

#include "core/link/transport/LinkStream.h"
#include "core/wire/LinkConstants.h"
#include "core/wire/LinkMessage.h"

#include <functional>
#include <memory>
#include <string>

namespace glyphory {

class LinkCipher;
class ReceiveBuffers;

class StrokeTransport {
public:
    using EventSink = std::function<void(const std::string& line)>;

    virtual ~StrokeTransport() = default;

    virtual TransportKind kind() const = 0;
    // Received messages, in arrival order.
    virtual LinkStream<LinkMessage>& incoming() = 0;
    // One value per change of state; equal consecutive values are never repeated.
    virtual LinkStream<LinkState>& stateUpdates() = 0;
    virtual LinkState state() const = 0;

    // Receives each diagnostic line the transport logs, on the transport's thread; a sink that
    // touches main-thread state hops there itself.
    virtual EventSink eventSink() const = 0;
    virtual void setEventSink(EventSink sink) = 0;

    // Begin work (listen or dial).
    virtual void start() = 0;
    // End all connections and work.
    virtual void stop() = 0;
    // Queue one message; a message that cannot go out now is dropped silently.
    virtual void send(LinkMessage message) = 0;
    // Queue one message whose payload `cipher` seals on its way out. Sealing takes the
    // cipher's next counter, so calls must come in the order the frames are to leave. This
    // default seals at once and sends the sealed message; a transport with its own thread may
    // seal there instead, straight into the frame it writes. When the seal fails, the failure
    // is logged ("Encrypted frame could not be sealed: …"), nothing is sent and the transport
    // stops.
    virtual void sendSealed(LinkMessage message, std::shared_ptr<LinkCipher> cipher);
    // Queue one message that others share (the copy kept for a resend), sealed by `cipher`
    // when there is one, as sendSealed does. This default hands a copy to send or sendSealed;
    // a transport with its own thread frames the shared bytes there instead.
    virtual void sendShared(SentMessage message, std::shared_ptr<LinkCipher> cipher);
    // The cipher whose sealed payloads the transport may open as it reads them, on its own
    // thread (none: it hands them on sealed). The session sets the cipher it installs for the
    // transport; a message opened this way carries the cipher and counter (openedAhead) for the
    // session to accept in its own order. This default opens nothing.
    virtual void openAheadWith(std::shared_ptr<LinkCipher> cipher);
    // Where a reader hands back the payloads of large messages it is done with, so that later
    // frames are received into that memory; none when the transport does not reuse it.
    virtual std::shared_ptr<ReceiveBuffers> receiveBuffers() const { return nullptr; }
};

} // namespace glyphory
