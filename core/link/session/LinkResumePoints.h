#pragma once
// Where the reliable numbering stood with the peer instances the session switched away from (a
// second tablet took the link over), so that one that comes back goes on where it left off. It
// never learns that we served another instance meanwhile: it numbers its messages on from where
// it was and takes ours after the last one it received. Starting it over from 1 instead would
// leave what it sends waiting for numbers it never sends again, and drop what we send as already
// seen.
//
// A plain main-thread value of the session's admission; it keeps the few instances left last.

#include "core/link/session/LinkWireState.h"
#include "core/support/Uuid.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

namespace glyphory {

class LinkResumePoints {
public:
    static constexpr std::size_t limit = 4;

    // We switch away from `instance`, with the numbering at `position`.
    void left(const Uuid& instance, LinkWireState::Position position)
    {
        forget(instance);
        m_left.emplace_back(instance, position);
        if (m_left.size() > limit)
            m_left.pop_front();
    }

    // Where `instance` was left, if it was; it is no longer kept (it is the current one now).
    std::optional<LinkWireState::Position> take(const Uuid& instance)
    {
        const auto it = find(instance);
        if (it == m_left.end())
            return std::nullopt;
        const LinkWireState::Position position = it->second;
        m_left.erase(it);
        return position;
    }

private:
    using Entry = std::pair<Uuid, LinkWireState::Position>;
    std::deque<Entry>::iterator find(const Uuid& instance)
    {
        return std::find_if(
            m_left.begin(), m_left.end(), [&](const Entry& entry) { return entry.first == instance; });
    }
    void forget(const Uuid& instance)
    {
        if (const auto it = find(instance); it != m_left.end())
            m_left.erase(it);
    }

    std::deque<Entry> m_left;
};

} // namespace glyphory
