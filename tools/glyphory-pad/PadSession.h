#pragma once
// glyphory-pad's session mode: a full client-role link session (pairing by code or pinned key,
// sealed frames, heartbeats and clock sync) instead of the bare hello of the plain mode.

#include "core/link/transport/WiFiTransport.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace glyphory::pad {

struct SessionSettings {
    WiFiTransport::Options transport;
    std::string keyStore; // folder of this pad's identity, pins and settings
    std::string deviceName;
    std::optional<std::string> pairingToken;
    bool keyless = false;
    double uptimeOffset = 0; // seconds added to this pad's uptime clock
    bool sync = false; // wait for a full clock-sync burst after pairing
    long long count = -1; // application messages to receive before exiting
    double timeout = 0;
    std::vector<std::pair<MessageType, std::string>> outgoing;
};

// Runs the session on the current QCoreApplication; returns the exit status: 0 done, 1 timed
// out, 3 refused by the host.
int runSession(const SessionSettings& settings);

} // namespace glyphory::pad
