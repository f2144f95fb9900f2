#pragma once
// The host role on the transport's thread: the listener and its inbound connections, and
// carrying out what WiFiHostScreening decides for them (waiting aside, the candidate, promotion,
// refusal). The sockets and the live connection are the worker's.
//
// Threads: the transport's thread only.

#include "core/link/transport/WiFiHostScreening.h"
#include "core/wire/LinkMessage.h"

#include <cstdint>
#include <string>

namespace glyphory {

class LinkCipher;
class WiFiListener;
class WiFiTransportWorker;
struct WiFiConnection;

class WiFiHostSide {
public:
    explicit WiFiHostSide(WiFiTransportWorker& worker)
        : m_worker(worker)
    { }

    // Listens and advertises as the worker's options say; false when listening failed (the
    // worker has been told).
    bool listen();
    // Stops listening.
    void close();
    // Carries out screening's decisions, in order.
    void execute(wifi::ScreeningActions actions);
    // Answers `c` with a pairingRejected frame carrying `body`, then closes it.
    void reject(WiFiConnection* c, const Bytes& body);
    void rejectLive(const Bytes& body);
    void sendToCandidate(std::uint64_t connection, const LinkMessage& message, LinkCipher* cipher);
    void admitCandidate(std::uint64_t connection);
    void rejectCandidate(std::uint64_t connection, const Bytes& body);

private:
    void onInbound(int fd);
    // Reads `c` once the current event is handled, if it is still held.
    void readLater(WiFiConnection* c);

    WiFiTransportWorker& m_worker;
    WiFiListener* m_listener = nullptr;
};

} // namespace glyphory
