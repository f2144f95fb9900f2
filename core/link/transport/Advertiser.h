#pragma once
// Service advertisement and discovery on the local network, for the Wi-Fi transport: the host
// publishes its listener under a service type, the client role browses for it.
//
// `makeAvahiAdvertiser()` talks to avahi-daemon over the system bus through the Avahi client
// library on a poll thread of its own; without a daemon it reports advertising off and does
// nothing else. Tests and benches use an in-memory directory instead (glyphory_testing).
//
// Handlers are called on the advertiser's own thread (or the publishing thread for an in-memory one),
// never with an advertiser lock held; they must not destroy the advertiser. All members may
// be called from any thread. Destroying an advertiser withdraws its service and stops its
// browse; no handler runs after the destructor returns.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

// One browse result, resolved to a numeric address.
struct ServiceEndpoint {
    std::string name;
    std::string address;
    std::uint16_t port = 0;

    // "address:port", the form the transport's log lines show ("[v6]:port" for IPv6).
    std::string text() const;
    bool operator==(const ServiceEndpoint&) const = default;
};

class Advertiser {
public:
    // on: the service is (or browsing is) working; detail: a short reason or the published name.
    using StatusHandler = std::function<void(bool on, const std::string& detail)>;
    // The complete current list of services of the browsed type, after each change.
    using ResultsHandler = std::function<void(const std::vector<ServiceEndpoint>& results)>;

    virtual ~Advertiser() = default;

    // Publishes one service (replacing an earlier publication of this advertiser).
    virtual void publish(
        const std::string& name, const std::string& type, std::uint16_t port, StatusHandler status)
        = 0;
    virtual void withdraw() = 0;

    // Browses for services of `type` (replacing an earlier browse of this advertiser).
    virtual void browse(const std::string& type, ResultsHandler results, StatusHandler status) = 0;
    virtual void stopBrowsing() = 0;
};

std::unique_ptr<Advertiser> makeAvahiAdvertiser();

} // namespace glyphory
