/*
 * Publishes a service over mDNS through the Avahi daemon and keeps a list of the services found by
 * browsing. publish() and browse() first make sure of one shared client, then store what is
 * wanted; the work starts at once if the daemon is running, or else from clientChanged() when it
 * comes up. Results return on Avahi's poll thread: groupChanged() reports the registration, while
 * browserEvent() and resolved() maintain the found services and report the whole list after a
 * change. Handlers run with a lock held, so they must not call back into the advertiser.
 */
#include "core/link/transport/Advertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace glyphory {

std::string ServiceEndpoint::text() const
{
    // Only an IPv6 address contains a colon; the brackets keep its colons apart from the one
    // before the port.
    if (address.find(':') != std::string::npos)
        return "[" + address + "]:" + std::to_string(port);
    return address + ":" + std::to_string(port);
}

namespace {

struct PollDeleter {
    void operator()(AvahiThreadedPoll* poll) const { avahi_threaded_poll_free(poll); }
};

// Avahi runs every callback on its poll thread with the poll's lock held; every call into
// Avahi from another thread takes the same lock. So the fields below are guarded by that lock,
// and no handler runs once withdraw() or stopBrowsing() has returned.
class AvahiAdvertiser final : public Advertiser {
public:
    ~AvahiAdvertiser() override
    {
        // The thread has to stop first, since its callbacks use the objects freed below. The
        // client goes last: freeing it also frees the groups, browsers and resolvers made from it,
        // and freeing one of those afterwards would be a double free.
        if (m_poll)
            avahi_threaded_poll_stop(m_poll.get());
        // The poll thread is gone: free everything without the lock.
        clearBrowse();
        if (m_group)
            avahi_entry_group_free(m_group);
        if (m_client)
            avahi_client_free(m_client);
    }

    void publish(
        const std::string& name, const std::string& type, std::uint16_t port, StatusHandler status) override
    {
        // Must come before the lock, because the poll that holds the lock may not exist until this
        // has succeeded.
        if (!ensureClient(status))
            return;
        Lock lock(m_poll.get());
        m_publish = Publication { name, name, type, port, std::move(status) };
        // Takes the previous service down. The empty group is also what tells clientChanged() to
        // register the new one if the daemon is not running yet.
        if (m_group)
            avahi_entry_group_reset(m_group);
        if (avahi_client_get_state(m_client) == AVAHI_CLIENT_S_RUNNING)
            createService(m_client);
    }

    void withdraw() override
    {
        if (!m_poll)
            return;
        Lock lock(m_poll.get());
        m_publish.reset();
        if (m_group) {
            // Freeing the group removes the service from the network. The client stays, so
            // browsing goes on and a later publish() creates a new group.
            avahi_entry_group_free(m_group);
            m_group = nullptr;
        }
    }

    void browse(const std::string& type, ResultsHandler results, StatusHandler status) override
    {
        if (!ensureClient(status))
            return;
        Lock lock(m_poll.get());
        // The old browser and its results go before the new handler is stored, so the new handler
        // never receives services of the previous type.
        clearBrowse();
        m_browse = Browse { type, std::move(results), std::move(status) };
        if (avahi_client_get_state(m_client) == AVAHI_CLIENT_S_RUNNING)
            createBrowser(m_client);
    }

    void stopBrowsing() override
    {
        if (!m_poll)
            return;
        Lock lock(m_poll.get());
        clearBrowse();
        m_browse.reset();
    }

private:
    // For callers' threads only: a callback already runs with this lock held and must not take it
    // again.
    struct Lock {
        explicit Lock(AvahiThreadedPoll* poll)
            : poll(poll)
        {
            avahi_threaded_poll_lock(poll);
        }
        ~Lock() { avahi_threaded_poll_unlock(poll); }
        AvahiThreadedPoll* poll;
    };
    struct Publication {
        std::string requestedName;
        std::string name; // after collisions, an alternative
        std::string type;
        std::uint16_t port = 0;
        StatusHandler status;
    };
    struct Browse {
        std::string type;
        ResultsHandler results;
        StatusHandler status;
    };
    using ServiceKey = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string>;

    // Connects to the daemon once; without one, says so and stays off.
    bool ensureClient(const StatusHandler& status)
    {
        // A separate mutex, since the poll's own lock does not exist before the first call. The
        // status handler is called below with it held.
        std::lock_guard setup(m_setupMutex);
        if (m_client)
            return true;
        if (!m_poll)
            m_poll.reset(avahi_threaded_poll_new());
        if (!m_poll) {
            status(false, "no memory for the Avahi poll");
            return false;
        }
        int error = 0;
        // Avahi calls clientChanged() from inside this call, before m_client is assigned. That is
        // why the callback and the methods it uses work with the client they are passed.
        m_client = avahi_client_new(
            avahi_threaded_poll_get(m_poll.get()), AvahiClientFlags(0), &clientChanged, this, &error);
        if (!m_client) {
            status(false, std::string("avahi-daemon unavailable: ") + avahi_strerror(error));
            return false;
        }
        // Started only after the client exists, so no poll thread runs during the setup. On
        // failure the client is freed and cleared, because a set m_client means ready; the next
        // call then tries again with the same poll.
        if (avahi_threaded_poll_start(m_poll.get()) < 0) {
            avahi_client_free(m_client);
            m_client = nullptr;
            status(false, "the Avahi poll thread did not start");
            return false;
        }
        return true;
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* self)
    {
        auto* me = static_cast<AvahiAdvertiser*>(self);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            // A group that already holds a service is left alone, so a repeated running state does
            // not register it twice.
            if (me->m_publish && (!me->m_group || avahi_entry_group_is_empty(me->m_group)))
                me->createService(client);
            if (me->m_browse && !me->m_browser)
                me->createBrowser(client);
            break;
        // The daemon is settling its host name, and services registered under the old one must go.
        // The reset leaves the group empty, so the running state that follows registers the
        // service again.
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            if (me->m_group)
                avahi_entry_group_reset(me->m_group);
            break;
        case AVAHI_CLIENT_FAILURE: {
            const std::string reason = avahi_strerror(avahi_client_errno(client));
            if (me->m_publish)
                me->m_publish->status(false, "avahi-daemon: " + reason);
            if (me->m_browse)
                me->m_browse->status(false, "avahi-daemon: " + reason);
            break;
        }
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    void createService(AvahiClient* client)
    {
        if (!m_group)
            m_group = avahi_entry_group_new(client, &groupChanged, this);
        if (!m_group) {
            m_publish->status(false, avahi_strerror(avahi_client_errno(client)));
            return;
        }
        for (;;) {
            const int result = avahi_entry_group_add_service(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                AvahiPublishFlags(0), m_publish->name.c_str(), m_publish->type.c_str(), nullptr, nullptr,
                m_publish->port, nullptr);
            // The name is already taken on this host: take the next alternative and try again
            // until one is free. Clashes with other hosts show up later, in groupChanged().
            if (result == AVAHI_ERR_COLLISION) {
                renameAfterCollision();
                continue;
            }
            // Adding only prepares the entry and the commit starts the registration. Success is
            // not reported here but in groupChanged(), once the name is established.
            if (result < 0 || avahi_entry_group_commit(m_group) < 0) {
                m_publish->status(false, avahi_strerror(avahi_client_errno(client)));
                avahi_entry_group_reset(m_group);
            }
            return;
        }
    }

    void renameAfterCollision()
    {
        // Each call moves one step on from the current name: "Desk" becomes "Desk #2", then "Desk
        // #3". The string is allocated by Avahi and has to go back through avahi_free().
        char* other = avahi_alternative_service_name(m_publish->name.c_str());
        m_publish->name = other;
        avahi_free(other);
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self)
    {
        auto* me = static_cast<AvahiAdvertiser*>(self);
        if (!me->m_publish)
            return;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            // Passes on the name actually registered, which after a collision differs from the one
            // asked for.
            me->m_publish->status(true, me->m_publish->name);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            me->renameAfterCollision();
            // The group still holds the entry with the rejected name; it must be emptied before
            // the service is added under the new one.
            avahi_entry_group_reset(group);
            me->createService(avahi_entry_group_get_client(group));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            me->m_publish->status(
                false, avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }

    void createBrowser(AvahiClient* client)
    {
        // Covers every interface and both IP versions, so one service can be found several times.
        // The key of m_found includes both and keeps those finds apart.
        m_browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
            m_browse->type.c_str(), nullptr, AvahiLookupFlags(0), &browserEvent, this);
        if (!m_browser)
            m_browse->status(false, avahi_strerror(avahi_client_errno(client)));
        else
            m_browse->status(true, m_browse->type);
    }

    static void browserEvent(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
        AvahiLookupResultFlags, void* self)
    {
        auto* me = static_cast<AvahiAdvertiser*>(self);
        if (!me->m_browse || browser != me->m_browser)
            return;
        switch (event) {
        case AVAHI_BROWSER_NEW:
            // The event brings a name but no address or port, so each new service is resolved
            // first. The resolver is remembered so that clearBrowse() can free it if browsing ends
            // before the answer.
            if (AvahiServiceResolver* resolver
                = avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol,
                    name, type, domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &resolved, me))
                me->m_resolvers.push_back(resolver);
            break;
        case AVAHI_BROWSER_REMOVE:
            // A service that was never resolved is not in the list, so its removal changes nothing
            // and is not reported.
            if (me->m_found.erase(ServiceKey { interface, protocol, name, domain }) > 0)
                me->report();
            break;
        case AVAHI_BROWSER_FAILURE:
            me->m_browse->status(
                false, avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))));
            break;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
        case AVAHI_BROWSER_ALL_FOR_NOW:
            break;
        }
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
        AvahiResolverEvent event, const char* name, const char*, const char* domain, const char*,
        const AvahiAddress* address, uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* self)
    {
        auto* me = static_cast<AvahiAdvertiser*>(self);
        // Taken off the list before it is freed below, so clearBrowse() cannot free it a second
        // time. Each resolver serves for one answer; a failed one adds nothing to the results.
        std::erase(me->m_resolvers, resolver);
        if (event == AVAHI_RESOLVER_FOUND && address && me->m_browse) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            me->m_found[ServiceKey { interface, protocol, name, domain }]
                = ServiceEndpoint { name, text, port };
            me->report();
        }
        avahi_service_resolver_free(resolver);
    }

    void report()
    {
        // The handler gets the complete list each time, not the change, and an empty one when the
        // last service goes.
        std::vector<ServiceEndpoint> results;
        for (const auto& [key, endpoint] : m_found)
            results.push_back(endpoint);
        m_browse->results(results);
    }

    // Needs the poll lock, or a stopped poll thread. Once the pending resolvers are freed, no late
    // answer can add to the cleared results. The handler is not told that the list is now empty.
    void clearBrowse()
    {
        for (AvahiServiceResolver* resolver : m_resolvers)
            avahi_service_resolver_free(resolver);
        m_resolvers.clear();
        if (m_browser)
            avahi_service_browser_free(m_browser);
        m_browser = nullptr;
        m_found.clear();
    }

    std::mutex m_setupMutex; // guards the creation of m_poll and m_client
    // Declared first so that it is destroyed last.
    std::unique_ptr<AvahiThreadedPoll, PollDeleter> m_poll;
    AvahiClient* m_client = nullptr;
    AvahiEntryGroup* m_group = nullptr;
    AvahiServiceBrowser* m_browser = nullptr;
    std::vector<AvahiServiceResolver*> m_resolvers;
    std::map<ServiceKey, ServiceEndpoint> m_found;
    std::optional<Publication> m_publish;
    std::optional<Browse> m_browse;
};

} // namespace

std::unique_ptr<Advertiser> makeAvahiAdvertiser()
{
    return std::make_unique<AvahiAdvertiser>();
}

} // namespace glyphory
