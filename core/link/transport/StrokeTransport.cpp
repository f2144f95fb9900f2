/*
 * Default sending paths for transports that do not seal on their own thread: sendShared() copies
 * the message and passes it to sendSealed() or send(), and a sealed message ends in send() too.
 */
#include "core/link/transport/StrokeTransport.h"

#include "core/link/crypto/LinkCipher.h"
#include "core/wire/LinkLog.h"

namespace glyphory {

void StrokeTransport::sendSealed(LinkMessage message, std::shared_ptr<LinkCipher> cipher)
{
    // A separate output buffer, so the payload is replaced only after sealing succeeded.
    Bytes sealed;
    try {
        cipher->seal(message.payload, message.wireType(), message.seq, sealed);
    } catch (const std::exception& e) {
        qCCritical(linkLog, "Encrypted frame could not be sealed: %s", e.what());
        stop();
        return;
    }
    message.payload = std::move(sealed);
    send(std::move(message));
}

void StrokeTransport::sendShared(SentMessage message, std::shared_ptr<LinkCipher> cipher)
{
    if (cipher)
        sendSealed(*message, std::move(cipher));
    else
        send(*message);
}

void StrokeTransport::openAheadWith(std::shared_ptr<LinkCipher>) { }

} // namespace glyphory
