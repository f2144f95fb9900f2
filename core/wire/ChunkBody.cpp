/*
 * Pulls the wanted members out of a chunk's JSON body, either from a simdjson parse or, for the
 * "data" string, straight from the raw text. The raw scan moves one index forward through small
 * skipping helpers and gives up on anything unusual, leaving the real judgement to a parser. A
 * separate step turns the id and the base64 text into a Uuid and bytes. Failure is a plain false
 * or none, with no reason attached.
 */
#include "core/wire/ChunkBody.h"

#include "core/support/Uuid.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

namespace glyphory {

// Walks the object once, ignoring keys that were not asked for; a repeated key overwrites the
// earlier value. False may come after some targets were already written, and string targets are
// views into simdjson's document, not copies.
bool readChunkMembers(const simdjson::dom::element& root, std::span<const ChunkMember> members)
{
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS)
        return false;
    // Eight is the most members a caller may ask for; the assert vanishes under NDEBUG, so a
    // longer list needs a larger array first.
    std::array<bool, 8> seen {};
    assert(members.size() <= seen.size());
    for (const auto field : object) {
        const auto member = std::find_if(
            members.begin(), members.end(), [&](const ChunkMember& m) { return m.key == field.key; });
        if (member == members.end())
            continue;
        const auto& value = field.value;
        // An integer target does not accept 5.0, which simdjson holds as a double.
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

namespace {

void skipSpace(std::string_view text, std::size_t& i)
{
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
}

// Steps past the string that starts at `i` (its opening quote); false when it does not end.
bool skipString(std::string_view text, std::size_t& i)
{
    // The character after a backslash is stepped over unread, so an escaped quote does not end the
    // string.
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"') {
            ++i;
            return true;
        }
    }
    return false;
}

// Steps past the value that starts at `i`, nested ones and all, to the "," or "}" after it;
// what it holds is the parser's to judge.
bool skipValue(std::string_view text, std::size_t& i)
{
    // For [1,{"a":"]"}] the depth goes 1, 2, 1, 0; the bracket inside the string is skipped with
    // it. Brackets are counted, not paired by kind.
    int depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            if (!skipString(text, i))
                return false;
            if (depth == 0)
                return true;
            continue;
        }
        if (depth == 0 && (c == ',' || c == '}' || c == ']'))
            return true;
        if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            ++i;
            return true;
        }
        ++i;
    }
    return false;
}

} // namespace

std::optional<DataString> findDataString(std::string_view text)
{
    std::size_t i = 0;
    skipSpace(text, i);
    if (i == text.size() || text[i] != '{')
        return std::nullopt;
    ++i;
    std::optional<DataString> found;
    while (true) {
        skipSpace(text, i);
        // Requiring a key here also declines an empty object and a comma before the closing brace.
        if (i == text.size() || text[i] != '"')
            return std::nullopt;
        const std::size_t keyEnd = text.find('"', i + 1);
        if (keyEnd == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = text.substr(i + 1, keyEnd - i - 1);
        if (key.find('\\') != std::string_view::npos)
            return std::nullopt;
        i = keyEnd + 1;
        skipSpace(text, i);
        if (i == text.size() || text[i] != ':')
            return std::nullopt;
        ++i;
        skipSpace(text, i);
        if (key == "data") {
            if (found || i == text.size() || text[i] != '"')
                return std::nullopt;
            // Base64 needs no escape but "\/": a quote with a backslash before it is left to
            // the parser.
            const auto* close
                = static_cast<const char*>(std::memchr(text.data() + i + 1, '"', text.size() - i - 1));
            if (!close || close[-1] == '\\')
                return std::nullopt;
            const auto end = static_cast<std::size_t>(close - text.data()) + 1;
            // The offsets take in both quotes, with the end exclusive: {"data":"QUI="} gives 8 and
            // 14.
            found = DataString { i, end };
            i = end;
        } else if (!skipValue(text, i)) {
            return std::nullopt;
        }
        skipSpace(text, i);
        if (i == text.size())
            return std::nullopt;
        if (text[i] == ',') {
            ++i;
            continue;
        }
        if (text[i] != '}')
            return std::nullopt;
        ++i;
        skipSpace(text, i);
        return i == text.size() ? found : std::nullopt;
    }
}

// Both texts are converted before either output is assigned, so a failure leaves lessonID and out
// as they were.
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
