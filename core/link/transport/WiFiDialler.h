#pragma once
// The client role's dialling plan: what to dial (a manual host, else the first browsed service
// that is not a test rig's), when it may dial again (a host that refused our pairing is left
// alone for 10 s), and what it dialled and reached. No sockets here: the transport's worker
// dials what this says.
//
// Threads: the transport's thread only.

#include "core/link/transport/Advertiser.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

class WiFiDialler {
public:
    static constexpr double refusedPause = 10.0;

    explicit WiFiDialler(double reconnectDelay = 1.0)
        : m_usualDelay(reconnectDelay)
        , m_delay(reconnectDelay)
    { }

    // The host to dial instead of browsing: `option` when given, else the "GlyphoryLinkManualHost"
    // setting with spaces and tabs trimmed. Empty: browse.
    static std::string manualHost(const std::optional<std::string>& option);
    // The first browse result worth dialling; none when there is none.
    static std::optional<ServiceEndpoint> pick(const std::vector<ServiceEndpoint>& results);

    // Seconds before a restart after a failure, or a redial of a browsed service.
    double delay() const { return m_delay; }
    bool mayDial(double now) const { return now >= m_notBefore; }
    // The host refused our pairing: back off.
    void refused(double now)
    {
        m_delay = refusedPause;
        m_notBefore = now + refusedPause;
    }
    // The host answered with a hello: dial again as usual.
    void heardHello()
    {
        m_delay = m_usualDelay;
        m_notBefore = -std::numeric_limits<double>::infinity();
    }

    bool browsing = false;
    std::uint64_t browseGeneration = 0; // results of an older browse are void
    std::vector<ServiceEndpoint> results;
    std::optional<ServiceEndpoint> dialled; // being dialled by the live connection
    std::optional<ServiceEndpoint> lastEndpoint; // reached last, redialled after a drop

private:
    double m_usualDelay;
    double m_delay;
    double m_notBefore = -std::numeric_limits<double>::infinity();
};

} // namespace glyphory
