#pragma once
// The link session's inbound side: it hooks the session to its transports (their notifiers only
// wake the main thread, which reads), reads each transport's states and messages in the order it
// pushed them, opens each frame, and hands each message to admission, keep-alive, acknowledgement
// or the reader's queue.
//
// Part of LinkManager: main thread.

#include "core/link/transport/StrokeTransport.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace glyphory {

class LinkManager;

class LinkInbound {
public:
    explicit LinkInbound(LinkManager& link);

    void subscribe();
    // Nothing a transport calls after this reaches the session (a transport may outlive it).
    void unsubscribe();
    void drainStates(const std::shared_ptr<StrokeTransport>& transport);
    void drainIncoming(const std::shared_ptr<StrokeTransport>& transport);
    // Everything a message that opened (or needed no opening) does: hellos, link upkeep, or the
    // reader's queue.
    void dispatch(LinkMessage opened, const std::shared_ptr<StrokeTransport>& transport);

private:
    // The states reported before push number `stamp` (all of them without one).
    void drainStatesBefore(
        const std::shared_ptr<StrokeTransport>& transport, std::optional<std::uint64_t> stamp);
    void handleIncoming(LinkMessage message, const std::shared_ptr<StrokeTransport>& transport);
    void transportStateChanged(LinkState state, TransportKind kind);
    void recoverFromOverflow(const std::shared_ptr<StrokeTransport>& transport);

    LinkManager& m_link;
    bool m_subscribed = false;
    bool m_delivered = false;
};

} // namespace glyphory
