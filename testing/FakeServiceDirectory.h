#pragma once
// An in-memory network for advertisement and discovery: every advertiser made from one directory
// sees the services the others publish, and their handlers run on the publishing thread. Any
// thread may call it.

#include "core/link/transport/Advertiser.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

class FakeServiceDirectory : public std::enable_shared_from_this<FakeServiceDirectory> {
public:
    std::unique_ptr<Advertiser> makeAdvertiser();
    // What is published now, in publication order.
    std::vector<ServiceEndpoint> services(const std::string& type) const;

private:
    friend class FakeAdvertiser;
    struct Entry {
        const void* owner;
        std::string type;
        ServiceEndpoint endpoint;
    };
    struct Browse {
        const void* owner;
        std::string type;
        Advertiser::ResultsHandler results;
    };
    void set(const void* owner, std::optional<Entry> entry);
    void setBrowse(const void* owner, std::optional<Browse> browse);
    void notify(const std::string& type);

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries; // guarded by m_mutex
    std::vector<Browse> m_browses; // guarded by m_mutex
};

} // namespace glyphory
