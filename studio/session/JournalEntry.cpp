/*
 * Turns a journal entry into its one-member JSON line and back. The variant's index ties the two
 * directions together: encoding uses it to pick the key, and decoding turns the position of the
 * key it found back into the alternative to build. Durations and removed strokes are written as
 * bare values, the other cases through their own codecs.
 */
#include "studio/session/JournalEntry.h"

#include "core/json/JsonKit.h"

#include <array>

namespace glyphory {

namespace {

// The order must match the alternatives of JournalEntry: position 4 is "duration" here and
// JournalDuration there. Moving one without the other would write payloads under the wrong key.
constexpr std::array<std::string_view, 7> kKeys
    = { "event", "stroke", "chapter", "audioSegment", "duration", "source", "strokeRemoved" };

json::Json payloadJson(const JournalEntry& entry)
{
    return std::visit(
        [](const auto& value) -> json::Json {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, JournalDuration>)
                return json::toJson(value.seconds);
            else if constexpr (std::is_same_v<T, JournalStrokeRemoved>)
                return json::toJson(value.strokeID);
            else
                return toJson(value);
        },
        entry);
}

template<class T> JournalEntry decodeAs(const json::In& in)
{
    if constexpr (std::is_same_v<T, JournalDuration>)
        return JournalDuration { in.as<double>() };
    else if constexpr (std::is_same_v<T, JournalStrokeRemoved>)
        return JournalStrokeRemoved { in.as<Uuid>() };
    else
        return in.as<T>();
}

template<std::size_t... I>
JournalEntry decodeCase(std::size_t index, const json::In& in, std::index_sequence<I...>)
{
    JournalEntry out;
    (void)((index == I ? (out = decodeAs<std::variant_alternative_t<I, JournalEntry>>(in), true) : false)
        || ...);
    return out;
}

} // namespace

std::optional<std::string> encodeJournalEntry(const JournalEntry& entry)
{
    try {
        json::Json line = json::Json::object();
        line.emplace(std::string(kKeys[entry.index()]), payloadJson(entry));
        return json::dumpCompact(line);
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

JournalEntry decodeJournalEntry(std::string_view line)
{
    const json::Json root = json::parse(line);
    const json::In in(root);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const json::Json* member = in.find(kKeys[i]);
        if (!member)
            continue;
        return decodeCase(i, json::In(*member, in, kKeys[i]),
            std::make_index_sequence<std::variant_size_v<JournalEntry>>());
    }
    in.fail("Unknown journal entry");
}

} // namespace glyphory
