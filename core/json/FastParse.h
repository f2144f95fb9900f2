#pragma once
// A quick reader for the common case of JSON the link carries: strings of plain ASCII without
// escapes other than "\/" (Base64 above all), numbers, literals, arrays and objects nested a few
// levels deep.
// It gives exactly the value nlohmann's parser would give, and declines (returns false) on
// anything else (escapes, non-ASCII text, deep nesting, any error) so that json::parse falls
// back to the library, which then also words the error. Any thread.

#include <nlohmann/json.hpp>

#include <string_view>

namespace glyphory::json {

bool parsePlainJson(std::string_view text, nlohmann::json& out);

} // namespace glyphory::json
