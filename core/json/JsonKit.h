#pragma once
// The strict JSON kit every lesson file and link payload goes through.
//
// Reading: `In` wraps one JSON value and the path that led to it, so an error names where it
// happened. Required members must be present and not null; optional members read as absent
// when missing or null; unknown members are ignored; numbers must be finite; integers must be
// whole and in range; UUIDs, Base64 and enumeration texts are checked exactly.
//
// Writing: `Out` builds one object; absent optionals are left out; a non-finite number or text
// that is not valid UTF-8 fails the whole write (never `null`, never the library's own exception);
// a "/" inside a string is written "\/", as the tablet writes it.
//
// A type takes part by declaring, next to itself, found by argument-dependent lookup:
//     void fromJson(const json::In& in, T& value);   // throw via in.fail(...) on bad data
//     json::Json toJson(const T& value);
// Enumerations without payload instead specialise `json::EnumNames<E>` with their raw texts.

#include "core/support/Base64.h"
#include "core/support/Date.h"
#include "core/support/Error.h"
#include "core/support/Uuid.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace glyphory::json {

using Json = nlohmann::json;

// A value that could not be read or written. message() is the sentence alone; path() says
// where ("sources[2].id"); what() joins them.
class JsonError : public Error {
public:
    JsonError(std::string path, std::string message);
    const std::string& path() const { return m_path; }
    const std::string& message() const { return m_message; }
    // The same error one level further out (for writers that learn the path on the way up).
    JsonError within(std::string_view key) const;
    JsonError withinIndex(std::size_t index) const;

private:
    std::string m_path;
    std::string m_message;
};

// Raw texts of an enumeration without payload, in case order.
// Specialise with: static constexpr std::string_view typeName; static constexpr std::array cases
// of std::pair<E, std::string_view>.
template<class E> struct EnumNames;

// Declares the raw texts of an enumeration; use inside namespace glyphory::json:
//     GLYPHORY_ENUM_NAMES(Codec, 2, {Codec::h264, "h264"}, {Codec::hevc, "hevc"})
#define GLYPHORY_ENUM_NAMES(Type, N, ...)                                                                    \
    template<> struct EnumNames<Type> {                                                                      \
        static constexpr std::string_view typeName = #Type;                                                  \
        static constexpr std::array<std::pair<Type, std::string_view>, N> cases { { __VA_ARGS__ } };         \
    };

template<class E>
concept NamedEnum = requires
{
    EnumNames<E>::cases;
    EnumNames<E>::typeName;
};

template<NamedEnum E> std::optional<E> enumFromRaw(std::string_view raw)
{
    for (const auto& [value, text] : EnumNames<E>::cases)
        if (text == raw)
            return value;
    return std::nullopt;
}

template<NamedEnum E> std::string_view rawValue(E value)
{
    for (const auto& [v, text] : EnumNames<E>::cases)
        if (v == value)
            return text;
    return {};
}

template<NamedEnum E> constexpr auto allCases()
{
    std::array<E, EnumNames<E>::cases.size()> out {};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = EnumNames<E>::cases[i].first;
    return out;
}

const char* typeNameOf(const Json& j);

class In {
public:
    explicit In(const Json& value)
        : m_value(value)
    { }
    In(const Json& value, const In& parent, std::string_view key)
        : m_value(value)
        , m_parent(&parent)
        , m_key(key)
    { }
    In(const Json& value, const In& parent, std::size_t index)
        : m_value(value)
        , m_parent(&parent)
        , m_index(index)
    { }

    const Json& json() const { return m_value; }
    std::string path() const;
    [[noreturn]] void fail(std::string message) const;

    // This value must be an object (the error names `what` it was meant to be).
    const Json::object_t& object() const;
    // A member of this object, or nullptr when missing or null.
    const Json* find(std::string_view key) const;

    template<class T> T get(std::string_view key) const;
    template<class T> std::optional<T> opt(std::string_view key) const;
    template<class T> T as() const;

private:
    const Json& m_value;
    const In* m_parent = nullptr;
    std::string_view m_key;
    std::size_t m_index = static_cast<std::size_t>(-1);
};

// --- reading primitives -------------------------------------------------------------------

void fromJson(const In& in, double& out);
void fromJson(const In& in, std::int64_t& out);
void fromJson(const In& in, std::uint64_t& out);
void fromJson(const In& in, int& out);
void fromJson(const In& in, bool& out);
void fromJson(const In& in, std::string& out);
void fromJson(const In& in, Uuid& out);
void fromJson(const In& in, Bytes& out);
void fromJson(const In& in, Date& out);

template<NamedEnum E> void fromJson(const In& in, E& out)
{
    std::string text;
    fromJson(in, text);
    if (auto v = enumFromRaw<E>(text)) {
        out = *v;
        return;
    }
    in.fail("\"" + text + "\" is not a valid " + std::string(EnumNames<E>::typeName) + ".");
}

template<class T> void fromJson(const In& in, std::vector<T>& out);

// A map keyed by text is a JSON object whose members are the entries.
template<class T> void fromJson(const In& in, std::map<std::string, T>& out);

template<class T> T In::as() const
{
    T value {};
    fromJson(*this, value);
    return value;
}

template<class T> void fromJson(const In& in, std::vector<T>& out)
{
    if (!in.json().is_array())
        in.fail(std::string("Expected an array but found ") + typeNameOf(in.json()) + ".");
    const auto& array = in.json().get_ref<const Json::array_t&>();
    out.clear();
    out.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i)
        out.push_back(In(array[i], in, i).template as<T>());
}

template<class T> void fromJson(const In& in, std::map<std::string, T>& out)
{
    out.clear();
    for (const auto& [key, value] : in.object())
        out.emplace(key, In(value, in, key).template as<T>());
}

template<class T> T In::get(std::string_view key) const
{
    object();
    const auto& obj = m_value.get_ref<const Json::object_t&>();
    const auto it = obj.find(key);
    if (it == obj.end())
        fail("Missing required key \"" + std::string(key) + "\".");
    if (it->second.is_null())
        In(it->second, *this, key).fail("The required key \"" + std::string(key) + "\" is null.");
    return In(it->second, *this, key).template as<T>();
}

template<class T> std::optional<T> In::opt(std::string_view key) const
{
    const Json* member = find(key);
    if (!member)
        return std::nullopt;
    return In(*member, *this, key).template as<T>();
}

// The case of a tagged union: the one member of `in` whose key is one of `cases`, or an error
// "Invalid number of keys found, expected one."; its value must be an object.
struct TaggedCase {
    std::size_t index; // into `cases`
    const Json* value; // the payload object
    std::string_view key;
};
TaggedCase taggedCase(const In& in, std::initializer_list<std::string_view> cases);

// --- writing ------------------------------------------------------------------------------

Json toJson(double value);
inline Json toJson(std::int64_t value)
{
    return value;
}
inline Json toJson(std::uint64_t value)
{
    return value;
}
inline Json toJson(int value)
{
    return value;
}
inline Json toJson(bool value)
{
    return value;
}
// Text must be valid UTF-8 (a title made from a folder name may not be).
Json toJson(const std::string& value);
inline Json toJson(const char* value)
{
    return toJson(std::string(value));
}
bool isValidUtf8(std::string_view text);
inline Json toJson(const Uuid& value)
{
    return value.toString();
}
inline Json toJson(const Bytes& value)
{
    return base64Encode(value);
}
inline Json toJson(const Date& value)
{
    return toJson(value.secondsSinceReferenceDate);
}

template<NamedEnum E> Json toJson(E value)
{
    return std::string(rawValue(value));
}

template<class T> Json toJson(const std::vector<T>& values)
{
    Json array = Json::array();
    auto& a = array.get_ref<Json::array_t&>();
    a.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        try {
            a.push_back(toJson(values[i]));
        } catch (const JsonError& e) {
            throw e.withinIndex(i);
        }
    }
    return array;
}

template<class T> Json toJson(const std::map<std::string, T>& values)
{
    Json::object_t object;
    for (const auto& [key, value] : values) {
        try {
            object.emplace(key, toJson(value));
        } catch (const JsonError& e) {
            throw e.within(key);
        }
    }
    return Json(std::move(object));
}

// Builds one JSON object member by member.
class Out {
public:
    template<class T> Out& set(std::string_view key, const T& value)
    {
        try {
            m_object.emplace(std::string(key), toJson(value));
        } catch (const JsonError& e) {
            throw e.within(key);
        }
        return *this;
    }
    template<class T> Out& opt(std::string_view key, const std::optional<T>& value)
    {
        if (value)
            set(key, *value);
        return *this;
    }
    Out& setJson(std::string_view key, Json value)
    {
        m_object.emplace(std::string(key), std::move(value));
        return *this;
    }
    Json take() { return Json(std::move(m_object)); }

private:
    Json::object_t m_object;
};

// A tagged union case written as {"<caseName>": payload}.
Json tagged(std::string_view caseName, Json payload = Json::object());

// --- documents ----------------------------------------------------------------------------

// Parses text into JSON; a syntax error becomes a JsonError with a readable sentence that names
// the key where it stands (a number out of range, NaN or Infinity as well).
Json parse(std::string_view text);

// Parses text, offering every element of the arrays found at nesting `level` (0: the root is
// the array; 1: arrays that are members of the root object) to `sink` as soon as it is
// complete. An element the sink takes (returns true) is not kept in the result. This keeps the
// peak memory of a big lesson file near its decoded size instead of a whole JSON tree.
// `arrayStart` (when given) hears of each such array as it opens, also of an empty one, so a
// repeated key can start its list over: the last value of a key wins, as in parse().
using ElementSink = std::function<bool(std::string_view arrayKey, std::size_t index, Json& element)>;
using ArrayStart = std::function<void(std::string_view arrayKey)>;
Json parseSinking(
    std::string_view text, std::size_t level, const ElementSink& sink, const ArrayStart& arrayStart = {});

// Reads a whole document as T, or throws JsonError.
template<class T> T decode(std::string_view text)
{
    const Json j = parse(text);
    return In(j).template as<T>();
}

// Compact text with the encoder's defaults (link payloads, journal lines).
std::string dumpCompact(const Json& j);
// Two-space indented text with keys sorted (lesson files).
std::string dumpPretty(const Json& j);

// Writes one object's compact text straight into `out`, for big bodies (chunks of 1 MiB) where
// building the tree and copying its Base64 text twice costs more than the rest of a send. The
// caller names the members in the tree's order (keys sorted), so the text is exactly what
// dumpCompact(toJson(value)) gives; the same checks fail the write with the same errors.
class CompactObject {
public:
    explicit CompactObject(std::string& out);
    CompactObject& text(std::string_view key, const std::string& value); // must be UTF-8
    CompactObject& integer(std::string_view key, std::int64_t value);
    CompactObject& uuid(std::string_view key, const Uuid& value);
    // Base64 encoded and "/" escaped in one pass, into a text sized once.
    CompactObject& base64(std::string_view key, const Bytes& value);
    void close();

private:
    void key(std::string_view key);
    std::string& m_out;
    bool m_first = true;
};

// Pieces for a type that writes its own text (a big lesson file without a tree in between),
// each the very bytes the writers above give. A string must be valid UTF-8 (check with
// isValidUtf8); it is quoted and escaped, a "/" written "\/". A number must be finite; its
// shortest round-trip text ("0.25", "1.0", "1e-07") is written at `to`, which has room for
// kNumberTextRoom characters, and the end is returned.
void appendStringText(std::string& out, std::string_view text);
constexpr std::size_t kNumberTextRoom = 32;
char* writeNumberText(char* to, double value);

// A type whose compact text is written directly declares, next to itself:
//     void appendCompactText(std::string& out, const T& value);
template<class T>
concept DirectCompactText = requires(std::string& out, const T& value)
{
    appendCompactText(out, value);
};

template<class T> std::string encodeCompact(const T& value)
{
    if constexpr (DirectCompactText<T>) {
        std::string out;
        appendCompactText(out, value);
        return out;
    } else {
        return dumpCompact(toJson(value));
    }
}
template<class T> std::string encodePretty(const T& value)
{
    return dumpPretty(toJson(value));
}

} // namespace glyphory::json
