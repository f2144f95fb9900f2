#pragma once
// Reading values straight from simdjson's checked tree (see readPlainTree) by the strict kit's
// rules: each reader gives exactly what the kit's fromJson gives for the same JSON, or declines
// (returns false) wherever the kit would fail, so the caller can leave the document to the kit,
// which words the error. For code inside the core only (simdjson is the core's own library).

#include "core/json/JsonKit.h"

#include <simdjson.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glyphory::json::plain {

using Element = simdjson::dom::element;

// Whole numbers read as doubles too; the tree holds no number beyond a double's range.
inline bool read(const Element& e, double& out)
{
    return e.get_double().get(out) == simdjson::SUCCESS && std::isfinite(out);
}

inline bool read(const Element& e, bool& out)
{
    return e.get_bool().get(out) == simdjson::SUCCESS;
}

inline bool readText(const Element& e, std::string_view& out)
{
    return e.get_string().get(out) == simdjson::SUCCESS;
}

inline bool read(const Element& e, std::string& out)
{
    std::string_view text;
    if (!readText(e, text))
        return false;
    out.assign(text);
    return true;
}

inline bool read(const Element& e, Uuid& out)
{
    std::string_view text;
    if (!readText(e, text))
        return false;
    const auto uuid = Uuid::parse(text);
    if (!uuid)
        return false;
    out = *uuid;
    return true;
}

inline bool read(const Element& e, Bytes& out)
{
    std::string_view text;
    if (!readText(e, text))
        return false;
    auto bytes = base64Decode(text);
    if (!bytes)
        return false;
    out = std::move(*bytes);
    return true;
}

template<NamedEnum E> bool read(const Element& e, E& out)
{
    std::string_view text;
    if (!readText(e, text))
        return false;
    const auto value = enumFromRaw<E>(text);
    if (!value)
        return false;
    out = *value;
    return true;
}

// An optional member: read when present (a null member never reaches the reader).
template<class T> bool read(const Element& e, std::optional<T>& out)
{
    T value {};
    if (!read(e, value))
        return false;
    out = std::move(value);
    return true;
}

// Walks the members of the object `e` whose keys are `keys` (at most 32), calling
// take(index into keys, value) for each; unknown keys are skipped and a null member counts as
// missing, as in the kit. Declines when `e` is not an object, a known key comes twice (the
// kit's "last one wins" is left to the kit), a key of `required` (one bit per index) is
// missing, or take declines. Keys listed in the order they are usually written are matched at
// the first comparison.
template<std::size_t N, class Take>
bool readMembers(
    const Element& e, const std::array<std::string_view, N>& keys, std::uint32_t required, Take&& take)
{
    static_assert(N <= 32);
    simdjson::dom::object object;
    if (e.get_object().get(object) != simdjson::SUCCESS)
        return false;
    std::uint32_t seen = 0;
    std::uint32_t present = 0;
    std::size_t next = 0;
    for (const auto field : object) {
        std::size_t index = next;
        std::size_t tried = 0;
        while (tried < N && keys[index] != field.key) {
            index = index + 1 == N ? 0 : index + 1;
            ++tried;
        }
        if (tried == N)
            continue;
        next = index + 1 == N ? 0 : index + 1;
        const std::uint32_t bit = std::uint32_t(1) << index;
        if (seen & bit)
            return false;
        seen |= bit;
        if (field.value.is_null())
            continue;
        present |= bit;
        if (!take(index, field.value))
            return false;
    }
    return (present & required) == required;
}

} // namespace glyphory::json::plain
