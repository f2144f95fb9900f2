#pragma once
// The bodies of the messages that keep the link itself working: the hello exchanged when a
// connection opens, the pong that answers a clock-sync ping, and the acknowledgement.
//
// Hello and pong are JSON under the strict kit (a body that breaks its rules is unreadable as
// a whole); the acknowledgement is eight raw bytes. Plain values and stateless functions: any
// thread.

#include "core/json/JsonKit.h"
#include "core/support/Base64.h"
#include "core/support/Uuid.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace glyphory {

struct HelloPayload {
    // The link protocol version; the desktop side sends 1.
    std::uint8_t protocolVersion = 1;
    // "host" (the desktop side, which listens) or "client" (the tablet, which connects).
    std::string role;
    std::string deviceName;
    // One per run of the sending application.
    Uuid instanceID;
    // Up to where the sender has received the peer's sequenced messages in order.
    std::uint64_t lastReceivedSeq = 0;
    // The pairing code entered on the client; a host never sends it.
    std::optional<std::string> pairingToken;
    // Optional features the sender supports; an empty set is not the same as none sent.
    std::optional<std::set<std::string>> capabilities;
    std::optional<Bytes> identityKey;
    std::optional<Bytes> nonce;
    std::optional<Bytes> pairProof;

    bool operator==(const HelloPayload&) const = default;
};

void fromJson(const json::In& in, HelloPayload& hello);
json::Json toJson(const HelloPayload& hello);

// Seconds of session clocks.
struct PongPayload {
    double t0 = 0; // the answered ping's tSender, returned unchanged (the pinger's clock)
    double t1 = 0; // the answerer's clock when it handled the ping
    double t2 = 0; // the answerer's clock when it built the pong

    bool operator==(const PongPayload&) const = default;
};

void fromJson(const json::In& in, PongPayload& pong);
json::Json toJson(const PongPayload& pong);

// The body of pairingRejected. A tablet reads nothing of it, so "{}" (no reason) is what it
// always gets where nothing more is known; where the host knows why, it says so for peers that
// show it: "reason" is one of "wrongCode", "pairingPaused" (with "retryAfter", whole seconds),
// "keylessOff" or "notPaired".
struct PairingRefusal {
    enum class Reason { wrongCode, pairingPaused, keylessOff, notPaired };
    std::optional<Reason> reason;
    std::optional<std::int64_t> retryAfter;

    bool operator==(const PairingRefusal&) const = default;

    Bytes encode() const;
    // The refusal a body carries; a body that is unreadable or names an unknown reason is a
    // refusal without one. Never throws.
    static PairingRefusal decode(std::span<const std::uint8_t> body);
    // "wrong code", "pairing paused for 30 s", "keyless pairing is off", "not paired: give the
    // pairing code", or "refused" when no reason is known.
    std::string sentence() const;
};

// The acknowledgement body: the acknowledged sequence number as 8 bytes, most significant first.
namespace AckPayload {
Bytes encode(std::uint64_t seq);
// No value unless the body is exactly 8 bytes; never throws.
std::optional<std::uint64_t> decode(std::span<const std::uint8_t> body);
} // namespace AckPayload

} // namespace glyphory

template<> struct std::hash<glyphory::HelloPayload> {
    std::size_t operator()(const glyphory::HelloPayload& hello) const noexcept;
};

template<> struct std::hash<glyphory::PongPayload> {
    std::size_t operator()(const glyphory::PongPayload& pong) const noexcept;
};
