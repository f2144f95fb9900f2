#pragma once
// A chunk message's body. Written as compact JSON with "data" first, as the sorted tree writes
// it: the Base64 text goes straight from the bytes into the body, and the other members, written
// as an object of their own by the caller, follow with their "{" turned into the ",". Read from
// the parsed text without a tree of the kit's own, the Base64 decoded straight into the bytes.

#include "core/support/Base64.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace simdjson::dom {
class element;
}

namespace glyphory {

struct Uuid;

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

// One member a chunk reader takes: its key and where its value goes.
struct ChunkMember {
    std::string_view key;
    std::variant<std::string_view*, std::int64_t*> into;
};

// Fills every member from the body's object. False when one is missing or has another type (or
// the body is no object): the caller then hands the text to the kit, which words the error.
bool readChunkMembers(const simdjson::dom::element& root, std::span<const ChunkMember> members);

// Where the top-level member "data" of a chunk body stands: its string value, quotes included,
// from `begin` to `end`. Found by walking the object's members without parsing them; none when
// the walk cannot be sure (a key with an escape, "data" twice or not a string, a quote escaped
// inside it, text that is no object): the caller then reads the body the long way.
struct DataString {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::optional<DataString> findDataString(std::string_view text);

// Reads a chunk body whose data is 1 MiB in two parts: the members other than "data" from the
// few bytes around it, with `readRest` (the body with its data written as ""), and the data
// decoded from the body's text straight into `data` (whose memory is reused). False when
// either part declines; `readRest` then decides, reading the whole body.
template<class Chunk, class Read> bool readChunkInto(std::string_view text, Chunk& chunk, Read readRest)
{
    if (const auto at = findDataString(text)) {
        std::string rest;
        rest.reserve(text.size() - (at->end - at->begin) + 2);
        rest.append(text.substr(0, at->begin)).append("\"\"").append(text.substr(at->end));
        Bytes data = std::move(chunk.data);
        if (auto read = readRest(rest); read && read->data.empty()
            && base64DecodeEscapedInto(text.substr(at->begin + 1, at->end - at->begin - 2), data)) {
            chunk = std::move(*read);
            chunk.data = std::move(data);
            return true;
        }
        chunk.data = std::move(data);
    }
    auto read = readRest(text);
    if (!read)
        return false;
    chunk = std::move(*read);
    return true;
}

// The lesson's id and the Base64 data every chunk carries, parsed and decoded; false when either
// is not what it claims to be.
bool takeChunkIdAndData(std::string_view id, std::string_view data, Uuid& lessonID, Bytes& out);

} // namespace glyphory
