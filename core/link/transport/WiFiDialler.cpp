/*
 * Decides where and when the client dials, keeping the browse results, the endpoint reached last
 * and the pause after a refusal. start() dials a manual host or begins a browse, whose results are
 * posted to the worker's thread and may lead to a dial through the hooks. reached() ends the
 * browse. After a drop, dropped() waits to redial, dials the last endpoint at once, or leaves the
 * restart to its caller. setHooks() must come first, as the hooks are called unchecked.
 */
#include "core/link/transport/WiFiDialler.h"

#include "core/link/transport/WiFiHostScreening.h"
#include "core/wire/LinkConstants.h"

#include <QObject>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace glyphory {

std::string WiFiDialler::manualHost(const std::optional<std::string>& option)
{
    // An option that is given but empty also wins over the setting, and so means browsing.
    if (option)
        return *option;
    const std::string host = QSettings()
                                 .value(QString::fromUtf8(LinkConstants::manualHostKey.data(),
                                     static_cast<qsizetype>(LinkConstants::manualHostKey.size())))
                                 .toString()
                                 .toStdString();
    const auto first = host.find_first_not_of(" \t");
    return first == std::string::npos ? std::string()
                                      : host.substr(first, host.find_last_not_of(" \t") - first + 1);
}

std::optional<ServiceEndpoint> WiFiDialler::pick(const std::vector<ServiceEndpoint>& results)
{
    // Only names that begin with this text are passed over; one that contains it further on is
    // kept.
    const auto it = std::find_if(results.begin(), results.end(),
        [](const ServiceEndpoint& e) { return e.name.rfind("Glyphory E2E", 0) != 0; });
    if (it == results.end())
        return std::nullopt;
    return *it;
}

void WiFiDialler::start(const std::optional<std::string>& option, std::uint16_t port)
{
    const std::string host = manualHost(option);
    if (!host.empty())
        m_hooks.dial(host, port);
    else
        browse();
}

void WiFiDialler::browse()
{
    browsing = true;
    const std::uint64_t generation = ++browseGeneration;
    QObject* context = m_hooks.context;
    m_hooks.advertiser->browse(
        m_hooks.serviceType,
        [this, context, generation](const std::vector<ServiceEndpoint>& found) {
            QMetaObject::invokeMethod(
                context,
                [this, generation, found] {
                    // Results still queued when browsing stopped, or left from an earlier browse,
                    // end here.
                    if (!browsing || generation != browseGeneration)
                        return;
                    results = found;
                    if (const auto endpoint = pick(results))
                        redial(*endpoint);
                },
                Qt::QueuedConnection);
        },
        [this, context, generation](bool on, const std::string& detail) {
            QMetaObject::invokeMethod(
                context,
                [this, generation, on, detail] {
                    if (!on && browsing && generation == browseGeneration)
                        m_hooks.browseFailed(detail);
                },
                Qt::QueuedConnection);
        });
}

void WiFiDialler::redial(const ServiceEndpoint& endpoint)
{
    if (m_hooks.idle() && mayDial(m_hooks.now()))
        m_hooks.dial(endpoint.address, endpoint.port);
}

void WiFiDialler::stopBrowsing()
{
    if (!browsing)
        return;
    m_hooks.advertiser->stopBrowsing();
    browsing = false;
    ++browseGeneration;
}

// The pause after a refusal and lastEndpoint outlast a stop, so a browse started right afterwards
// still may not dial until the pause is over.
void WiFiDialler::stop()
{
    stopBrowsing();
    m_redial.cancel();
    results.clear();
    dialled.reset();
}

std::string WiFiDialler::dialling(const std::string& host, std::uint16_t port)
{
    dialled = ServiceEndpoint { {}, host, port };
    return "wifi-client dialing " + dialled->text();
}

ServiceEndpoint WiFiDialler::reached(ServiceEndpoint peer)
{
    stopBrowsing();
    if (peer.address.empty() && dialled)
        peer = *dialled;
    lastEndpoint = peer;
    return peer;
}

WiFiDialler::Heard WiFiDialler::heard(const LinkMessage& message)
{
    Heard out;
    if (message.type == MessageType::pairingRejected) {
        refused(m_hooks.now());
        out.refused = true;
    } else if (message.type == MessageType::hello) {
        // Ends the pause even when the hello does not decode; only the peer's identity needs its
        // payload.
        heardHello();
        if (const auto hello = wifi::decodeHello(message))
            out.peer = hello->instanceID;
    }
    return out;
}

bool WiFiDialler::dropped(bool wasReady)
{
    dialled.reset();
    // Still browsing means the dial never completed, since reached() ends the browse. The
    // generation voids the wait if that browse has stopped by the time it runs out.
    if (browsing) {
        const std::uint64_t generation = browseGeneration;
        m_redial = m_hooks.after(m_delay, [this, generation] {
            if (browsing && generation == browseGeneration && !results.empty())
                redial(results.front());
        });
        return true;
    }
    // A refusal at t=100 bars dialling until 110, so a drop at 101 returns false. Otherwise there
    // is no wait, but redial() acts only if the live connection is already gone.
    if (wasReady && lastEndpoint && mayDial(m_hooks.now())) {
        m_hooks.log("wifi-client redialing cached endpoint " + lastEndpoint->text());
        redial(*lastEndpoint);
        return true;
    }
    return false;
}

} // namespace glyphory
