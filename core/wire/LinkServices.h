#pragma once
// What streaming a file needs of the link session: a send that waits for room in the window of
// unacknowledged messages, and a wait until the peer has acknowledged everything. The link
// connection implements it for the real link; LoopbackLink is the in-process twin for tests.
//
// Both operations run as coroutines on the link session's thread (the main thread) and hold no
// lock while they wait. The caller keeps the object alive until they finish.

#include "core/json/JsonKit.h"
#include "core/support/Error.h"
#include "core/wire/MessageType.h"

#include <QCoroTask>

#include <cstddef>
#include <cstring>
#include <stop_token>
#include <string>

namespace glyphory {

// A transfer or link operation that stopped because its task was cancelled or the link has no
// connection to send on.
class TransferCancelledError : public Error {
public:
    TransferCancelledError();
};

class LinkServices {
public:
    // A windowed send of a sequenced kind goes out only while fewer than this many sequenced
    // messages of the link are unacknowledged.
    static constexpr std::size_t sendWindow = 8;

    virtual ~LinkServices() = default;

    // Encodes `payload` as compact JSON (an encoding failure is thrown from this call) and sends
    // it as a message of kind `type`. For a sequenced kind it first waits, checking `stop` and
    // the connection at every step, until the window has room. Throws TransferCancelledError
    // when `stop` is requested or there is no connection; the message is then not sent.
    template<class Payload>
    QCoro::Task<void> sendWindowed(MessageType type, const Payload& payload, std::stop_token stop = {})
    {
        const std::string text = json::encodeCompact(payload);
        // One block copy: built from the string's iterators it went byte by byte (a quarter of a
        // video delivery's time went there).
        Bytes body(text.size());
        std::memcpy(body.data(), text.data(), text.size());
        return sendWindowedBody(type, std::move(body), std::move(stop));
    }

    // The same with the body already encoded.
    virtual QCoro::Task<void> sendWindowedBody(MessageType type, Bytes body, std::stop_token stop) = 0;

    // Returns once no sequenced message of the link is unacknowledged; throws
    // TransferCancelledError when `stop` is requested or the connection is lost while waiting.
    virtual QCoro::Task<void> waitForAcknowledgements(std::stop_token stop) = 0;
};

} // namespace glyphory
