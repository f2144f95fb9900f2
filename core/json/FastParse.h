#pragma once
// The quick reader in front of the library's parser: simdjson parses and validates the text,
// and its tree is turned into exactly the value nlohmann's parser would give. It declines
// (returns false) on anything simdjson refuses (bad syntax, invalid UTF-8, unescaped control
// characters, numbers beyond 64 bits or a double's range, very deep nesting) and on the few
// forms whose value simdjson's tree cannot tell apart ("-0", "\u" escapes), so that json::parse
// falls back to the library, which then also words the error. Any thread.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string_view>

namespace simdjson::dom {
class element;
}

namespace glyphory::json {

bool parsePlainJson(std::string_view text, nlohmann::json& out);

// The quick reader for parseSinking: every element of the arrays at nesting `level` (0: the
// root is the array; 1: arrays that are members of the root object) is offered to `sink` once
// made, and kept in `out` only when the sink does not take it; `arrayStart` hears of each such
// array as it opens. Declines as parsePlainJson does, before any element is offered.
bool parsePlainJsonSinking(std::string_view text, std::size_t level,
    const std::function<bool(std::string_view, std::size_t, nlohmann::json&)>& sink,
    const std::function<void(std::string_view)>& arrayStart, nlohmann::json& out);

// For a big document read straight into values, without any library tree: the text is parsed
// and checked by simdjson as above, and `read` turns the checked tree into values. False when
// the text is declined as parsePlainJson declines it, or when `read` declines (returns false),
// e.g. on anything the strict kit would refuse: the caller then reads through json::parse and
// the kit, which word the error. The tree lives only during the call.
bool readPlainTree(std::string_view text, const std::function<bool(const simdjson::dom::element&)>& read);

} // namespace glyphory::json
