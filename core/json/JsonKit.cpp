#include "core/json/JsonKit.h"

#include "core/json/FastParse.h"

#include <limits>

namespace glyphory::json {

JsonError::JsonError(std::string path, std::string message)
    : Error(path.empty() ? message : message + " (at " + path + ")")
    , m_path(std::move(path))
    , m_message(std::move(message))
{
}

JsonError JsonError::within(std::string_view key) const
{
    std::string p(key);
    if (!m_path.empty())
        p += (m_path.front() == '[' ? "" : ".") + m_path;
    return JsonError(std::move(p), m_message);
}

JsonError JsonError::withinIndex(std::size_t index) const
{
    std::string p = "[" + std::to_string(index) + "]";
    if (!m_path.empty())
        p += (m_path.front() == '[' ? "" : ".") + m_path;
    return JsonError(std::move(p), m_message);
}

const char* typeNameOf(const Json& j)
{
    switch (j.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "an object";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    default:
        return "binary data";
    }
}

std::string In::path() const
{
    std::string p;
    if (m_parent)
        p = m_parent->path();
    if (m_index != static_cast<std::size_t>(-1)) {
        p += "[" + std::to_string(m_index) + "]";
    } else if (!m_key.empty()) {
        if (!p.empty())
            p += ".";
        p += m_key;
    }
    return p;
}

void In::fail(std::string message) const
{
    throw JsonError(path(), std::move(message));
}

const Json::object_t& In::object() const
{
    if (!m_value.is_object())
        fail(std::string("Expected an object but found ") + typeNameOf(m_value) + ".");
    return m_value.get_ref<const Json::object_t&>();
}

const Json* In::find(std::string_view key) const
{
    const auto& obj = object();
    const auto it = obj.find(key);
    if (it == obj.end() || it->second.is_null())
        return nullptr;
    return &it->second;
}

void fromJson(const In& in, double& out)
{
    const Json& j = in.json();
    switch (j.type()) {
    case Json::value_t::number_float:
        out = j.get<double>();
        if (!std::isfinite(out))
            in.fail("Expected a finite number.");
        return;
    case Json::value_t::number_integer:
        out = static_cast<double>(j.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        out = static_cast<double>(j.get<std::uint64_t>());
        return;
    default:
        in.fail(std::string("Expected a number but found ") + typeNameOf(j) + ".");
    }
}

namespace {
// Integers are whole JSON numbers; a float with a fraction or out of range fails.
template<class I>
I readInteger(const In& in)
{
    const Json& j = in.json();
    switch (j.type()) {
    case Json::value_t::number_integer: {
        const auto v = j.get<std::int64_t>();
        if (std::is_unsigned_v<I> && v < 0)
            break;
        if constexpr (std::is_signed_v<I>) {
            if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max())
                break;
        } else if (static_cast<std::uint64_t>(v) > std::numeric_limits<I>::max()) {
            break;
        }
        return static_cast<I>(v);
    }
    case Json::value_t::number_unsigned: {
        const auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            break;
        return static_cast<I>(v);
    }
    case Json::value_t::number_float: {
        const double d = j.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= static_cast<double>(std::numeric_limits<I>::min())
            && d < std::ldexp(1.0, std::numeric_limits<I>::digits))
            return static_cast<I>(d);
        if (std::isfinite(d) && std::trunc(d) != d)
            in.fail("Expected an integer but found " + j.dump() + ".");
        break;
    }
    default:
        in.fail(std::string("Expected an integer but found ") + typeNameOf(j) + ".");
    }
    in.fail("The number " + j.dump() + " is out of range.");
}
}  // namespace

void fromJson(const In& in, std::int64_t& out) { out = readInteger<std::int64_t>(in); }
void fromJson(const In& in, std::uint64_t& out) { out = readInteger<std::uint64_t>(in); }
void fromJson(const In& in, int& out) { out = readInteger<int>(in); }

void fromJson(const In& in, bool& out)
{
    if (!in.json().is_boolean())
        in.fail(std::string("Expected a boolean but found ") + typeNameOf(in.json()) + ".");
    out = in.json().get<bool>();
}

void fromJson(const In& in, std::string& out)
{
    if (!in.json().is_string())
        in.fail(std::string("Expected a string but found ") + typeNameOf(in.json()) + ".");
    out = in.json().get_ref<const std::string&>();
}

void fromJson(const In& in, Uuid& out)
{
    std::string text;
    fromJson(in, text);
    const auto u = Uuid::parse(text);
    if (!u)
        in.fail("\"" + text + "\" is not a valid UUID.");
    out = *u;
}

void fromJson(const In& in, Bytes& out)
{
    if (!in.json().is_string())
        in.fail(std::string("Expected Base64 text but found ") + typeNameOf(in.json()) + ".");
    auto bytes = base64Decode(in.json().get_ref<const std::string&>());
    if (!bytes)
        in.fail("The text is not valid Base64.");
    out = std::move(*bytes);
}

void fromJson(const In& in, Date& out)
{
    fromJson(in, out.secondsSinceReferenceDate);
}

TaggedCase taggedCase(const In& in, std::initializer_list<std::string_view> cases)
{
    const auto& obj = in.object();
    TaggedCase found{0, nullptr, {}};
    int count = 0;
    std::size_t index = 0;
    for (const auto name : cases) {
        if (const auto it = obj.find(name); it != obj.end()) {
            ++count;
            found = TaggedCase{index, &it->second, name};
        }
        ++index;
    }
    if (count != 1)
        in.fail("Invalid number of keys found, expected one.");
    if (!found.value->is_object())
        In(*found.value, in, found.key)
            .fail(std::string("Expected an object but found ") + typeNameOf(*found.value) + ".");
    return found;
}

Json toJson(double value)
{
    if (!std::isfinite(value))
        throw JsonError({}, std::string("Cannot write a number that is not finite (") + (std::isnan(value) ? "NaN" : "infinity") + ").");
    return value;
}

Json tagged(std::string_view caseName, Json payload)
{
    Json::object_t o;
    o.emplace(std::string(caseName), std::move(payload));
    return Json(std::move(o));
}

Json parse(std::string_view text)
{
    // Most bodies are plain (chunk bodies are mostly Base64); the library's lexer copies every
    // character twice, which makes a 1 MiB chunk several times slower to read.
    if (Json plain; parsePlainJson(text, plain))
        return plain;
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        throw JsonError({}, "The data is not valid JSON (byte " + std::to_string(e.byte) + ").");
    } catch (const Json::out_of_range&) {
        // The library reports a number beyond a double's range ("1e400") apart from syntax
        // errors, and without a position; it must still be a JsonError to every caller.
        throw JsonError({}, "The data is not valid JSON (a number is out of range).");
    }
}

namespace {

// Text that JSON carries as it stands: printable ASCII without quote or backslash. Base64 is
// all such text, and chunk bodies are mostly Base64.
bool needsNoEscaping(const std::string& s)
{
    bool plain = true;
    for (const char c : s)
        plain &= c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    return plain;
}

void appendString(std::string& out, const std::string& s)
{
    if (needsNoEscaping(s)) {
        out += '"';
        out += s;
        out += '"';
    } else {
        out += Json(s).dump(-1, ' ', false, Json::error_handler_t::strict);
    }
}

// The same text as nlohmann's compact dump, but strings that need no escaping are copied whole
// instead of byte by byte: a 1 MiB chunk body is written several times faster.
void appendCompact(std::string& out, const Json& j)
{
    switch (j.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : j.get_ref<const Json::object_t&>()) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, key);
            out += ':';
            appendCompact(out, value);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& value : j.get_ref<const Json::array_t&>()) {
            if (!first)
                out += ',';
            first = false;
            appendCompact(out, value);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        appendString(out, j.get_ref<const std::string&>());
        return;
    default:
        out += j.dump(-1, ' ', false, Json::error_handler_t::strict);
        return;
    }
}

// About the length of the compact text (exact for plain strings, a guess for numbers), so the
// text is allocated once: growing a 1 MiB string by doubling copies it over and over.
std::size_t estimatedLength(const Json& j)
{
    switch (j.type()) {
    case Json::value_t::object: {
        std::size_t n = 2;
        for (const auto& [key, value] : j.get_ref<const Json::object_t&>())
            n += key.size() + 4 + estimatedLength(value);
        return n;
    }
    case Json::value_t::array: {
        std::size_t n = 2;
        for (const auto& value : j.get_ref<const Json::array_t&>())
            n += 1 + estimatedLength(value);
        return n;
    }
    case Json::value_t::string:
        return j.get_ref<const std::string&>().size() + 2;
    default:
        return 24;
    }
}

}  // namespace

namespace {

// Builds the tree like nlohmann's own DOM parser, but passes finished elements of the sink
// arrays on instead of keeping them.
class SinkingBuilder : public nlohmann::json_sax<Json> {
public:
    SinkingBuilder(Json& root, std::size_t level, const ElementSink& sink) : m_root(root), m_level(level), m_sink(sink) {}

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool v) override { return add(Json(v)); }
    bool number_integer(number_integer_t v) override { return add(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return add(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return add(Json(v)); }
    bool string(string_t& v) override { return add(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& k) override
    {
        m_key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override
    {
        throw JsonError({}, "The data is not valid JSON (byte " + std::to_string(position) + ").");
    }

private:
    struct Level {
        Json* value;
        std::string key;  // the member name it was stored under (empty in arrays and at the root)
        std::size_t count = 0;
    };

    Json* place(Json&& v)
    {
        if (m_stack.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        Json& parent = *m_stack.back().value;
        if (parent.is_array()) {
            parent.get_ref<Json::array_t&>().push_back(std::move(v));
            return &parent.get_ref<Json::array_t&>().back();
        }
        auto& slot = parent.get_ref<Json::object_t&>()[m_key];
        slot = std::move(v);
        return &slot;
    }
    bool add(Json&& v)
    {
        place(std::move(v));
        sinkLast();
        return true;
    }
    bool open(Json&& container)
    {
        std::string key = !m_stack.empty() && m_stack.back().value->is_object() ? m_key : std::string();
        Json* p = place(std::move(container));
        m_stack.push_back({p, std::move(key)});
        return true;
    }
    bool close()
    {
        m_stack.pop_back();
        sinkLast();
        return true;
    }
    // When the innermost open container is a sink array, hand its newest element on.
    void sinkLast()
    {
        if (m_stack.size() != m_level + 1)
            return;
        Level& top = m_stack.back();
        if (!top.value->is_array())
            return;
        auto& array = top.value->get_ref<Json::array_t&>();
        if (m_sink(top.key, top.count++, array.back()))
            array.pop_back();
    }

    Json& m_root;
    std::size_t m_level;
    const ElementSink& m_sink;
    std::vector<Level> m_stack;
    std::string m_key;
};
}  // namespace

Json parseSinking(std::string_view text, std::size_t level, const ElementSink& sink)
{
    Json root;
    SinkingBuilder builder(root, level, sink);
    Json::sax_parse(text.begin(), text.end(), &builder);
    return root;
}

std::string dumpCompact(const Json& j)
{
    std::string out;
    out.reserve(estimatedLength(j));
    appendCompact(out, j);
    return out;
}

std::string dumpPretty(const Json& j)
{
    // nlohmann's object type is an ordered std::map, so keys come out sorted.
    return j.dump(2, ' ', false, Json::error_handler_t::strict);
}

}  // namespace glyphory::json
