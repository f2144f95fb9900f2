/*
 * Turns link states into text and back through one shared table, so both directions agree.
 */
#include "core/wire/LinkConstants.h"

#include <utility>

namespace glyphory {
namespace {

// A new LinkState needs a row here and a larger count, or linkStateText returns an empty view for
// it.
constexpr std::array<std::pair<LinkState, std::string_view>, 5> stateTexts { {
    { LinkState::idle, "idle" },
    { LinkState::searching, "searching" },
    { LinkState::connecting, "connecting" },
    { LinkState::connected, "connected" },
    { LinkState::failed, "failed" },
} };

} // namespace

std::string_view linkStateText(LinkState state)
{
    for (const auto& [s, text] : stateTexts)
        if (s == state)
            return text;
    return {};
}

std::optional<LinkState> linkStateFromText(std::string_view text)
{
    for (const auto& [s, t] : stateTexts)
        if (t == text)
            return s;
    return std::nullopt;
}

} // namespace glyphory
