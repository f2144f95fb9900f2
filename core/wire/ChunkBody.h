#pragma once
// A chunk message's body as compact JSON with "data" first, as the sorted tree writes it: the
// Base64 text goes straight from the bytes into the body, and the other members, written as an
// object of their own by the caller, follow with their "{" turned into the ",".

#include "core/support/Base64.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace glyphory {

template<class Container>
void appendDataFirstBody(Container& out, std::string rest, const std::uint8_t* data, std::size_t size)
{
    rest.front() = ',';
    constexpr std::string_view head = R"({"data":")";
    const std::size_t plain = (size + 2) / 3 * 4;
    out.reserve(out.size() + head.size() + plain + plain / 32 + rest.size() + 64);
    out.insert(out.end(), head.begin(), head.end());
    appendBase64EscapingSlashes(out, data, size);
    out.push_back('"');
    out.insert(out.end(), rest.begin(), rest.end());
}

} // namespace glyphory
