#include "core/wire/ChunkBody.h"

#include "core/support/Uuid.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cassert>

namespace glyphory {

bool readChunkMembers(const simdjson::dom::element& root, std::span<const ChunkMember> members)
{
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS)
        return false;
    std::array<bool, 8> seen {};
    assert(members.size() <= seen.size());
    for (const auto field : object) {
        const auto member = std::find_if(
            members.begin(), members.end(), [&](const ChunkMember& m) { return m.key == field.key; });
        if (member == members.end())
            continue;
        const auto& value = field.value;
        bool taken = false;
        if (auto* const* text = std::get_if<std::string_view*>(&member->into))
            taken = value.get_string().get(**text) == simdjson::SUCCESS;
        else
            taken = value.is_int64()
                && value.get_int64().get(*std::get<std::int64_t*>(member->into)) == simdjson::SUCCESS;
        if (!taken)
            return false; // a member of another type: the kit words it
        seen[static_cast<std::size_t>(member - members.begin())] = true;
    }
    return std::all_of(
        seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(members.size()), [](bool s) { return s; });
}

bool takeChunkIdAndData(std::string_view id, std::string_view data, Uuid& lessonID, Bytes& out)
{
    const auto uuid = Uuid::parse(id);
    if (!uuid)
        return false;
    auto bytes = base64Decode(data);
    if (!bytes)
        return false;
    lessonID = *uuid;
    out = std::move(*bytes);
    return true;
}

} // namespace glyphory
