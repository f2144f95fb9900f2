#pragma once
// The client role's dialler: what to dial (a manual host, else the first browsed service that is
// not a test rig's), when it may dial again (a host that refused our pairing is left alone for
// 10 s), the browse that finds services, and what it dialled and reached. It opens no sockets:
// the transport's worker dials where this says, through Hooks.
//
// Threads: the transport's thread only (browse results are handed to it through Hooks::context).

#include "core/link/transport/Advertiser.h"
#include "core/support/Clock.h"
#include "core/support/Uuid.h"
#include "core/wire/LinkMessage.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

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

    // What the dialler asks of the transport's worker.
    struct Hooks {
        QObject* context = nullptr; // the worker: browse results and redials run on its thread
        std::shared_ptr<Advertiser> advertiser;
        std::string serviceType;
        std::function<double()> now;
        // Runs work on the worker's thread after a wait on the transport's clock.
        std::function<Clock::Scheduled(double seconds, std::function<void()> work)> after;
        std::function<bool()> idle; // running, with no live connection
        std::function<void(const std::string& host, std::uint16_t port)> dial;
        std::function<void(const std::string& line)> log;
        std::function<void(const std::string& detail)> browseFailed;
    };
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // Dials the manual host (`option`, else the setting), else browses.
    void start(const std::optional<std::string>& option, std::uint16_t port);
    // Ends browsing and forgets what it dialled.
    void stop();
    // The live connection was dialled to `host`: the text to log.
    std::string dialling(const std::string& host, std::uint16_t port);
    // The dialled connection is up with `peer`: browsing ends; it is redialled after a drop.
    ServiceEndpoint reached(ServiceEndpoint peer);
    // What the host said that the dialler heeds: whether it refused our pairing (the connection
    // is dropped then), and the instance its hello names.
    struct Heard {
        bool refused = false;
        std::optional<Uuid> peer;
    };
    Heard heard(const LinkMessage& message);
    // The live connection dropped (`wasReady`: it had been up). False when there is nothing to
    // dial again soon: the transport has failed and restarts later.
    bool dropped(bool wasReady);

    bool browsing = false;
    std::uint64_t browseGeneration = 0; // results of an older browse are void
    std::vector<ServiceEndpoint> results;
    std::optional<ServiceEndpoint> dialled; // being dialled by the live connection
    std::optional<ServiceEndpoint> lastEndpoint; // reached last, redialled after a drop

private:
    void browse();
    void redial(const ServiceEndpoint& endpoint);
    void stopBrowsing();

    Hooks m_hooks;
    Clock::Scheduled m_redial; // the wait before a browsed service is dialled again
    double m_usualDelay;
    double m_delay;
    double m_notBefore = -std::numeric_limits<double>::infinity();
};

} // namespace glyphory
