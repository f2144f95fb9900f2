#pragma once
// A link transport as the wire state and its frame security see it: something a message can be
// queued on, and that can be stopped. The object's identity is the transport's identity (the
// frame security keys its ciphers by it), so a transport keeps its identity across
// connections.
//
// Both operations may be called from any thread, also with the wire and frame-security locks
// held: they only queue work, never block on the network and never call back into the link.

#include "core/wire/LinkMessage.h"

namespace glyphory {

class StrokeTransport {
public:
    virtual ~StrokeTransport() = default;
    // Queues one message for sending; returns at once and never reports a failure.
    virtual void send(const LinkMessage& message) = 0;
    // Ends all connections and work; returns at once.
    virtual void stop() = 0;
};

} // namespace glyphory
