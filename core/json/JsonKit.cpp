#include "core/json/JsonKit.h"

#include "core/json/FastParse.h"

#include <algorithm>
#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <limits>

namespace glyphory::json {

JsonError::JsonError(std::string path, std::string message)
    : Error(path.empty() ? message : message + " (at " + path + ")")
    , m_path(std::move(path))
    , m_message(std::move(message))
{ }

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
template<class I> I readInteger(const In& in)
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
} // namespace

void fromJson(const In& in, std::int64_t& out)
{
    out = readInteger<std::int64_t>(in);
}
void fromJson(const In& in, std::uint64_t& out)
{
    out = readInteger<std::uint64_t>(in);
}
void fromJson(const In& in, int& out)
{
    out = readInteger<int>(in);
}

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
    TaggedCase found { 0, nullptr, {} };
    int count = 0;
    std::size_t index = 0;
    for (const auto name : cases) {
        if (const auto it = obj.find(name); it != obj.end()) {
            ++count;
            found = TaggedCase { index, &it->second, name };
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

bool isValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length;
        std::uint32_t code;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF
            || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

Json toJson(const std::string& value)
{
    if (!isValidUtf8(value))
        throw JsonError({}, "The text is not valid UTF-8.");
    return value;
}

Json toJson(double value)
{
    if (!std::isfinite(value))
        throw JsonError({},
            std::string("Cannot write a number that is not finite (")
                + (std::isnan(value) ? "NaN" : "infinity") + ").");
    return value;
}

Json tagged(std::string_view caseName, Json payload)
{
    Json::object_t o;
    o.emplace(std::string(caseName), std::move(payload));
    return Json(std::move(o));
}

namespace {

// Follows the path of keys and indexes while the library reads a text, to say where it failed.
// Run only after a failure, so reading stays as fast as the library's own.
class FailureLocator : public nlohmann::json_sax<Json> {
public:
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override
    {
        m_stack.push_back({ false, 0, {}, false });
        return true;
    }
    bool key(string_t& k) override
    {
        m_stack.back().key = k;
        m_stack.back().hasKey = true;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override
    {
        m_stack.push_back({ true, 0, {}, false });
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override
    {
        m_failed = true;
        m_position = position;
        m_outOfRange = e.id == 406;
        m_path = path();
        return false;
    }

    bool failed() const { return m_failed; }
    std::size_t position() const { return m_position; }
    bool outOfRange() const { return m_outOfRange; }
    const std::string& failurePath() const { return m_path; }

private:
    struct Frame {
        bool array;
        std::size_t count; // elements finished so far (arrays)
        std::string key; // the latest key (objects)
        bool hasKey;
    };

    bool value()
    {
        if (!m_stack.empty() && m_stack.back().array)
            ++m_stack.back().count;
        return true;
    }
    bool close()
    {
        m_stack.pop_back();
        return value();
    }
    std::string path() const
    {
        std::string p;
        for (const Frame& f : m_stack) {
            if (f.array) {
                p += "[" + std::to_string(f.count) + "]";
            } else if (f.hasKey) {
                if (!p.empty())
                    p += ".";
                p += f.key;
            }
        }
        return p;
    }

    std::vector<Frame> m_stack;
    bool m_failed = false;
    bool m_outOfRange = false;
    std::size_t m_position = 0;
    std::string m_path;
};

// The word at a byte position of the text (up to the next delimiter).
std::string_view wordAt(std::string_view text, std::size_t position)
{
    auto isDelimiter = [](char c) { return std::strchr(" \t\r\n,:[]{}\"", c) != nullptr || c == '\0'; };
    std::size_t start = std::min(position, text.size());
    while (start > 0 && !isDelimiter(text[start - 1]))
        --start;
    std::size_t end = start;
    while (end < text.size() && !isDelimiter(text[end]))
        ++end;
    return text.substr(start, end - start);
}

bool isNonFiniteWord(std::string_view word)
{
    if (!word.empty() && (word.front() == '-' || word.front() == '+'))
        word.remove_prefix(1);
    std::string lower;
    for (const char c : word)
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return lower == "nan" || lower == "infinity" || lower == "inf";
}

// The sentence for a text the library refused, naming the key where it failed.
JsonError describeParseFailure(std::string_view text)
{
    FailureLocator locator;
    try {
        Json::sax_parse(text.begin(), text.end(), &locator);
    } catch (const Json::exception&) { }
    if (!locator.failed())
        return JsonError({}, "The data is not valid JSON.");
    // The library counts the bytes it has read; the offending one is the last of them.
    const std::size_t offset = locator.position() > 0 ? locator.position() - 1 : 0;
    const std::string_view word = wordAt(text, offset);
    if (locator.outOfRange())
        return JsonError(locator.failurePath(), "The number " + std::string(word) + " is out of range.");
    if (isNonFiniteWord(word))
        return JsonError(locator.failurePath(), "A number must be finite, not " + std::string(word) + ".");
    return JsonError(locator.failurePath(),
        "The data is not valid JSON (byte " + std::to_string(locator.position()) + ").");
}

} // namespace

Json parse(std::string_view text)
{
    // simdjson reads and checks the text several times faster than the library's lexer, which
    // copies every character twice; whatever it declines, the library reads (and words).
    if (Json plain; parsePlainJson(text, plain))
        return plain;
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception&) {
        // Syntax errors, and numbers beyond a double's range ("1e400"), which the library reports
        // apart and without a position: both name the key where they stand.
        throw describeParseFailure(text);
    }
}

namespace {

// Text that JSON carries as it stands is printable ASCII without quote or backslash; Base64 is
// all such text, and chunk bodies are mostly Base64. One pass tells whether a text is such, and
// how many "/" it holds (each written "\/").
struct PlainText {
    bool plain = true;
    std::size_t slashes = 0;
};

inline bool isPlainChar(char c)
{
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

PlainText scanPlain(std::string_view text)
{
    PlainText r;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen characters at a time: a 1 MiB chunk body is scanned in a fraction of a millisecond.
    const __m128i low = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F), quote = _mm_set1_epi8('"'),
                  backslash = _mm_set1_epi8('\\'), slash = _mm_set1_epi8('/');
    __m128i bad = _mm_setzero_si128();
    while (i + 16 <= text.size()) {
        // Slashes are counted per byte lane (a compare gives -1) and summed every 255 blocks,
        // before a lane can overflow.
        __m128i lanes = _mm_setzero_si128();
        for (int block = 0; block < 255 && i + 16 <= text.size(); ++block, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
            // Signed compare: bytes of 0x80 and above are negative, so below 0x20 as well.
            bad = _mm_or_si128(bad,
                _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpeq_epi8(v, del)),
                    _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, slash));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        r.slashes += std::size_t(_mm_cvtsi128_si32(sums)) + std::size_t(_mm_extract_epi16(sums, 4));
    }
    r.plain = _mm_movemask_epi8(bad) == 0;
#endif
    for (; i < text.size(); ++i) {
        r.plain &= isPlainChar(text[i]);
        r.slashes += text[i] == '/';
    }
    return r;
}

// Copies text to `to`, every "/" written as backslash and slash; returns the end. Writes up to
// 16 bytes past the end it returns only where the copy itself will still write (the room the
// caller sized). `Padded`: the text can be read 16 bytes past its end.
template<bool Padded = false> char* copyEscapingSlashes(char* to, std::string_view text)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i slash = _mm_set1_epi8('/');
    // A piece between slashes is copied as a whole 16-byte load and store, so the load may reach
    // 15 bytes past the block: unpadded text keeps one block back for the plain loop below.
    for (; i + (Padded ? 16 : 32) <= text.size(); i += 16) {
        const char* from = text.data() + i;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, slash)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
        if (mask == 0) {
            to += 16;
            continue;
        }
        unsigned start = 0;
        while (mask) {
            const unsigned at = unsigned(__builtin_ctz(mask));
            mask &= mask - 1;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + start)));
            to += at - start;
            to[0] = '\\';
            to[1] = '/';
            to += 2;
            start = at + 1;
        }
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + start)));
        to += 16 - start;
    }
#endif
    // A backslash is written before every character and kept only before a slash.
    for (; i < text.size(); ++i) {
        const char c = text[i];
        *to = '\\';
        to += c == '/';
        *to++ = c;
    }
    return to;
}

// Appends JSON text with every "/" written as backslash and slash, as the tablet's writer does.
// A "/" can stand only inside a string in JSON text, so the text may be a whole document.
void appendEscapingSlashes(std::string& out, std::string_view text, std::size_t slashes)
{
    const std::size_t at = out.size();
    out.resize(at + text.size() + slashes);
    copyEscapingSlashes(out.data() + at, text);
}

void appendString(std::string& out, std::string_view s)
{
    if (const PlainText scan = scanPlain(s); scan.plain) {
        const std::size_t at = out.size();
        out.resize(at + s.size() + scan.slashes + 2);
        char* to = out.data() + at;
        *to++ = '"';
        to = copyEscapingSlashes(to, s);
        *to = '"';
    } else {
        const std::string text = Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::strict);
        appendEscapingSlashes(out, text, scanPlain(text).slashes);
    }
}

// The library throws its own type_error for text that is not UTF-8; callers get ours.
template<class F> std::string dumping(F&& dump)
{
    try {
        return dump();
    } catch (const Json::exception&) {
        throw JsonError({}, "The text is not valid UTF-8.");
    }
}

// Numbers, literals and null as the library writes them, without a string per value: doubles
// through the library's own shortest round-trip formatting, so the text stays exactly its.
void appendScalar(std::string& out, const Json& j)
{
    char buffer[64];
    char* end = buffer;
    switch (j.type()) {
    case Json::value_t::number_float: {
        const double v = j.get<double>();
        if (!std::isfinite(v)) {
            out += j.dump(-1, ' ', false, Json::error_handler_t::strict);
            return;
        }
        end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, v);
        break;
    }
    case Json::value_t::number_integer:
        end = std::to_chars(buffer, buffer + sizeof buffer, j.get<std::int64_t>()).ptr;
        break;
    case Json::value_t::number_unsigned:
        end = std::to_chars(buffer, buffer + sizeof buffer, j.get<std::uint64_t>()).ptr;
        break;
    case Json::value_t::boolean:
        out += j.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::null:
        out += "null";
        return;
    default:
        out += j.dump(-1, ' ', false, Json::error_handler_t::strict);
        return;
    }
    out.append(buffer, end);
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
        appendScalar(out, j);
        return;
    }
}

void appendIndent(std::string& out, std::size_t indent)
{
    out += '\n';
    out.append(indent, ' ');
}

// The same text as nlohmann's dump with an indent of two, "/" written "\/", in one pass: the
// library's pretty dump followed by a pass for the slashes wrote strokes.json at a third of
// the speed.
void appendPretty(std::string& out, const Json& j, std::size_t indent)
{
    switch (j.type()) {
    case Json::value_t::object: {
        const auto& members = j.get_ref<const Json::object_t&>();
        if (members.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, value] : members) {
            if (!first)
                out += ',';
            first = false;
            appendIndent(out, indent + 2);
            appendString(out, key);
            out += ": ";
            appendPretty(out, value, indent + 2);
        }
        appendIndent(out, indent);
        out += '}';
        return;
    }
    case Json::value_t::array: {
        const auto& elements = j.get_ref<const Json::array_t&>();
        if (elements.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& value : elements) {
            if (!first)
                out += ',';
            first = false;
            appendIndent(out, indent + 2);
            appendPretty(out, value, indent + 2);
        }
        appendIndent(out, indent);
        out += ']';
        return;
    }
    case Json::value_t::string:
        appendString(out, j.get_ref<const std::string&>());
        return;
    default:
        appendScalar(out, j);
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
        // Room for the "\/" escapes of Base64 too (one character in 64 is a "/").
        return j.get_ref<const std::string&>().size() * 33 / 32 + 2;
    default:
        return 24;
    }
}

} // namespace

namespace {

// Builds the tree like nlohmann's own DOM parser, but passes finished elements of the sink
// arrays on instead of keeping them.
class SinkingBuilder : public nlohmann::json_sax<Json> {
public:
    SinkingBuilder(Json& root, std::size_t level, const ElementSink& sink, const ArrayStart& arrayStart)
        : m_root(root)
        , m_level(level)
        , m_sink(sink)
        , m_arrayStart(arrayStart)
    { }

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
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        // parseSinking words the failure, with the key where it stands.
        return false;
    }

private:
    struct Level {
        Json* value;
        std::string key; // the member name it was stored under (empty in arrays and at the root)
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
        m_stack.push_back({ p, std::move(key) });
        if (m_arrayStart && m_stack.size() == m_level + 1 && p->is_array())
            m_arrayStart(m_stack.back().key);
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
    const ArrayStart& m_arrayStart;
    std::vector<Level> m_stack;
    std::string m_key;
};
} // namespace

Json parseSinking(
    std::string_view text, std::size_t level, const ElementSink& sink, const ArrayStart& arrayStart)
{
    Json root;
    if (parsePlainJsonSinking(text, level, sink, arrayStart, root))
        return root;
    SinkingBuilder builder(root, level, sink, arrayStart);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const Json::exception&) {
        ok = false;
    }
    if (!ok)
        throw describeParseFailure(text);
    return root;
}

CompactObject::CompactObject(std::string& out)
    : m_out(out)
{
    m_out += '{';
}

void CompactObject::key(std::string_view key)
{
    if (!m_first)
        m_out += ',';
    m_first = false;
    appendString(m_out, key);
    m_out += ':';
}

CompactObject& CompactObject::text(std::string_view key, const std::string& value)
{
    if (!isValidUtf8(value))
        throw JsonError({}, "The text is not valid UTF-8.").within(key);
    this->key(key);
    appendString(m_out, value);
    return *this;
}

CompactObject& CompactObject::integer(std::string_view key, std::int64_t value)
{
    this->key(key);
    char buffer[24];
    m_out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    return *this;
}

CompactObject& CompactObject::uuid(std::string_view key, const Uuid& value)
{
    this->key(key);
    appendString(m_out, value.toString());
    return *this;
}

CompactObject& CompactObject::base64(std::string_view key, const Bytes& value)
{
    this->key(key);
    // Room for Base64's usual share of "/" (one in 64) and the members that follow, so a chunk
    // body stays in one allocation.
    const std::size_t plain = (value.size() + 2) / 3 * 4;
    m_out.reserve(m_out.size() + plain + plain / 32 + 1024);
    m_out += '"';
    appendBase64EscapingSlashes(m_out, value.data(), value.size());
    m_out += '"';
    return *this;
}

void CompactObject::close()
{
    m_out += '}';
}

void appendStringText(std::string& out, std::string_view text)
{
    appendString(out, text);
}

char* writeNumberText(char* to, double value)
{
    return nlohmann::detail::to_chars(to, to + kNumberTextRoom, value);
}

std::string dumpCompact(const Json& j)
{
    return dumping([&] {
        std::string out;
        out.reserve(estimatedLength(j));
        appendCompact(out, j);
        return out;
    });
}

std::string dumpPretty(const Json& j)
{
    return dumping([&] {
        // nlohmann's object type is an ordered std::map, so keys come out sorted.
        std::string out;
        out.reserve(estimatedLength(j) * 2);
        appendPretty(out, j, 0);
        return out;
    });
}

} // namespace glyphory::json
