#pragma once
// The least-recently-used cache behind every image cache of the rendering code: a fixed byte
// budget, a cost function measuring a value once when it is stored, lookups that move the hit
// to the front, and inserts that evict from the back until the new value fits.
//
// Not safe for concurrent use and takes no lock: an owner shared between threads holds its
// own lock around each single lookup and each single insert, and renders a missing image
// outside that lock (two threads that miss at once both render; the later insert wins).

#include <QImage>

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace glyphory {

template<class Key, class Value, class Hash = std::hash<Key>> class RenderImageCache {
public:
    using Cost = std::function<std::int64_t(const Value&)>;

    RenderImageCache(std::int64_t budget, Cost cost)
        : m_budget(budget)
        , m_cost(std::move(cost))
    { }

    // The cached value, made the most recently used; none on a miss (which changes nothing).
    std::optional<Value> value(const Key& key)
    {
        if (m_index.empty())
            return std::nullopt;
        const auto it = m_index.find(key);
        if (it == m_index.end())
            return std::nullopt;
        if (it->second != m_list.begin())
            m_list.splice(m_list.begin(), m_list, it->second);
        return it->second->value;
    }

    // Stores `value` under `key` at the front, evicting the least recently used entries until
    // it fits; given none, only removes the key's entry. A value dearer than the whole budget
    // is not stored (the key's old entry is still removed).
    void insert(std::optional<Value> value, const Key& key)
    {
        if (const auto it = m_index.find(key); it != m_index.end()) {
            m_bytes -= it->second->bytes;
            m_list.erase(it->second);
            m_index.erase(it);
        }
        if (!value)
            return;
        const std::int64_t c = m_cost(*value);
        if (c > m_budget)
            return;
        while (m_bytes + c > m_budget && !m_list.empty()) {
            const Entry& last = m_list.back();
            m_bytes -= last.bytes;
            m_index.erase(last.key);
            m_list.pop_back();
        }
        m_list.push_front(Entry { key, std::move(*value), c });
        m_index.emplace(key, m_list.begin());
        m_bytes += c;
    }

    std::int64_t bytes() const { return m_bytes; }
    std::int64_t budget() const { return m_budget; }
    std::size_t count() const { return m_index.size(); }

private:
    struct Entry {
        Key key;
        Value value;
        std::int64_t bytes; // measured once, so eviction never re-measures
    };
    // std::list releases its nodes in a loop, so dropping a long cache never recurses.
    std::list<Entry> m_list; // front: most recently used
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> m_index;
    std::int64_t m_bytes = 0;
    const std::int64_t m_budget;
    const Cost m_cost;
};

// Bytes an image holds: bytes per row times rows.
inline std::int64_t imageBytes(const QImage& image)
{
    return std::int64_t(image.bytesPerLine()) * image.height();
}

} // namespace glyphory
