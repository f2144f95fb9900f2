#pragma once
// One message of the link: what a frame carries, and what the reliable layer numbers and
// releases. A plain value; any thread may use its own copy.

#include "core/json/JsonKit.h"
#include "core/support/Base64.h"
#include "core/wire/MessageType.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace glyphory {

class LinkCipher;

// A sealed payload a transport opened where it read the frame, ahead of the session: the
// cipher that opened it (none: not opened) and the counter it carried, which the session still
// accepts in its own order (or, when that cipher is no longer the transport's, seals back: see
// LinkFrameSecurity).
struct OpenedAhead {
    std::shared_ptr<LinkCipher> cipher;
    std::uint64_t counter = 0;
};

struct LinkMessage {
    // Given by the reliable sender; 0 for the unsequenced kinds.
    std::uint64_t seq = 0;
    MessageType type = MessageType::unknown;
    // Seconds of the sender's uptime clock when the message was stamped (SessionClock here).
    double tSender = 0;
    // The body, opaque at this level (JSON for most kinds).
    Bytes payload;
    // For a message of kind `unknown`: the code its frame carried, so that a newer peer's kind
    // can still be opened, acknowledged and dropped, and re-encodes to the same bytes. Ignored
    // for the known kinds.
    std::uint8_t unknownCode = 0;
    // Set only between a transport that opened the payload on its own thread and the session
    // that accepts it; not part of the message's value (equality, hash, JSON).
    OpenedAhead openedAhead;

    // The code that goes on the wire: the kind's own, or the kept one for `unknown`.
    std::uint8_t wireType() const { return type == MessageType::unknown ? unknownCode : wireCode(type); }

    // All fields equal; tSender compared as a number (+0 equals -0, a NaN equals nothing).
    friend bool operator==(const LinkMessage& a, const LinkMessage& b)
    {
        return a.seq == b.seq && a.type == b.type && a.wireType() == b.wireType() && a.tSender == b.tSender
            && a.payload == b.payload;
    }
};

// A stamped message as its sender holds it: shared and never changed, so the one kept for a
// resend and the one on its way to the socket are the same bytes, not two copies.
using SentMessage = std::shared_ptr<const LinkMessage>;

// The keyed JSON form: "seq", "type" (the wire code as a number), "tSender", "payload"
// (Base64). A number that is no assigned wire code makes the record unreadable. Never used on
// the wire, which carries frames.
void fromJson(const json::In& in, LinkMessage& message);
json::Json toJson(const LinkMessage& message);

} // namespace glyphory

template<> struct std::hash<glyphory::LinkMessage> {
    std::size_t operator()(const glyphory::LinkMessage& message) const noexcept;
};
