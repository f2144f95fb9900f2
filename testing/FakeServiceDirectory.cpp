/*
 * Keeps two lists under one mutex, the published services and the running browses, each record
 * keyed by its advertiser's address. Publishing, withdrawing something published and starting a
 * browse all end in notify(), which hands the current services of that type to its browsers.
 * Stopping a browse calls nobody.
 */
#include "testing/FakeServiceDirectory.h"

#include <algorithm>

namespace glyphory {

class FakeAdvertiser final : public Advertiser {
public:
    explicit FakeAdvertiser(std::shared_ptr<FakeServiceDirectory> directory)
        : m_directory(std::move(directory))
    { }
    ~FakeAdvertiser() override
    {
        // The key of both records is this object's address, so they must go before that address
        // can belong to another advertiser.
        m_directory->set(this, std::nullopt);
        m_directory->setBrowse(this, std::nullopt);
    }

    void publish(
        const std::string& name, const std::string& type, std::uint16_t port, StatusHandler status) override
    {
        // One entry is kept per owner, so publishing again replaces the earlier service. Matching
        // browsers have been called by the time the status handler runs.
        m_directory->set(
            this, FakeServiceDirectory::Entry { this, type, ServiceEndpoint { name, "127.0.0.1", port } });
        status(true, name);
    }
    void withdraw() override { m_directory->set(this, std::nullopt); }
    void browse(const std::string& type, ResultsHandler results, StatusHandler status) override
    {
        status(true, type);
        // Starting a browse notifies its type at once, so the new handler gets the present list,
        // even an empty one, before this returns.
        m_directory->setBrowse(this, FakeServiceDirectory::Browse { this, type, std::move(results) });
    }
    void stopBrowsing() override { m_directory->setBrowse(this, std::nullopt); }

private:
    std::shared_ptr<FakeServiceDirectory> m_directory;
};

std::unique_ptr<Advertiser> FakeServiceDirectory::makeAdvertiser()
{
    // Needs a directory owned by a shared_ptr, otherwise shared_from_this() throws. The advertiser
    // then keeps the directory alive.
    return std::make_unique<FakeAdvertiser>(shared_from_this());
}

std::vector<ServiceEndpoint> FakeServiceDirectory::services(const std::string& type) const
{
    std::lock_guard lock(m_mutex);
    std::vector<ServiceEndpoint> out;
    for (const auto& entry : m_entries)
        if (entry.type == type)
            out.push_back(entry.endpoint);
    return out;
}

void FakeServiceDirectory::set(const void* owner, std::optional<Entry> entry)
{
    std::string type;
    {
        // The lock ends with this block because notify() takes the same mutex, which is not
        // recursive.
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(
            m_entries.begin(), m_entries.end(), [owner](const Entry& e) { return e.owner == owner; });
        if (it != m_entries.end()) {
            type = it->type;
            m_entries.erase(it);
        }
        if (entry) {
            type = entry->type;
            m_entries.push_back(std::move(*entry));
        }
    }
    // Still empty when there was nothing to withdraw, and then no handler runs.
    if (!type.empty())
        notify(type);
}

void FakeServiceDirectory::setBrowse(const void* owner, std::optional<Browse> browse)
{
    std::string type;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_browses, [owner](const Browse& b) { return b.owner == owner; });
        if (browse) {
            type = browse->type;
            m_browses.push_back(std::move(*browse));
        }
    }
    if (!type.empty())
        notify(type);
}

// Handlers are called outside the lock, so a handler may ask the directory again.
void FakeServiceDirectory::notify(const std::string& type)
{
    std::vector<Advertiser::ResultsHandler> handlers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& b : m_browses)
            if (b.type == type)
                handlers.push_back(b.results);
    }
    const auto results = services(type);
    for (const auto& handler : handlers)
        handler(results);
}

} // namespace glyphory
