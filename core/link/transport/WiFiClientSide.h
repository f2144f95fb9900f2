#pragma once
// The client role on the transport's thread: dialling where WiFiDialler says, and hearing the
// host (its hello, its refusal of our pairing). The sockets and the live connection are the
// worker's.
//
// Threads: the transport's thread only.

#include "core/link/transport/WiFiDialler.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/wire/LinkMessage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace glyphory {

class WiFiTransportWorker;
struct WiFiConnection;

class WiFiClientSide {
public:
    WiFiClientSide(WiFiTransportWorker& worker, const WiFiTransport::Options& options);

    WiFiDialler& dialler() { return m_dialler; }
    // The dialled connection `c` is up.
    void dialReady(WiFiConnection* c);
    // The host's messages go up in order; a refusal of our pairing drops the connection. False
    // when reading should stop.
    bool hear(std::vector<LinkMessage> messages);

private:
    void dial(const std::string& host, std::uint16_t port);

    WiFiTransportWorker& m_worker;
    WiFiDialler m_dialler;
};

} // namespace glyphory
