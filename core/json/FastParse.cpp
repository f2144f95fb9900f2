#include "core/json/FastParse.h"

#include <charconv>
#include <cstring>
#include <cstdint>
#include <string>

namespace glyphory::json {

namespace {

using Json = nlohmann::json;

class PlainParser {
public:
    explicit PlainParser(std::string_view text)
        : m_p(text.data())
        , m_end(text.data() + text.size())
    { }

    bool parseDocument(Json& out)
    {
        skipSpace();
        if (!value(out, 0))
            return false;
        skipSpace();
        return m_p == m_end;
    }

private:
    // Deeper documents go to the library, whose parser does not recurse.
    static constexpr int maxDepth = 64;

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool value(Json& out, int depth)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"': {
            std::string s;
            if (!string(s))
                return false;
            out = Json(std::move(s));
            return true;
        }
        case 't':
            return literal("true", out, Json(true));
        case 'f':
            return literal("false", out, Json(false));
        case 'n':
            return literal("null", out, Json(nullptr));
        default:
            return number(out);
        }
    }

    bool literal(std::string_view word, Json& out, Json v)
    {
        if (static_cast<std::size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        out = std::move(v);
        return true;
    }

    bool string(std::string& s)
    {
        const char* start = ++m_p;
        s.clear();
        while (m_p < m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                s.append(start, m_p);
                ++m_p;
                return true;
            }
            if (c == '\\') {
                // "\/" is how the tablet and our own writer put "/" (Base64 is full of them);
                // every other escape is the library's to check.
                if (m_end - m_p < 2 || m_p[1] != '/')
                    return false;
                if (s.empty()) {
                    // Room for the whole text at once (it ends at the next quote, at the latest).
                    const void* quote = std::memchr(m_p, '"', static_cast<std::size_t>(m_end - m_p));
                    s.reserve(static_cast<std::size_t>((quote ? static_cast<const char*>(quote) : m_end) - start));
                }
                s.append(start, m_p);
                s.push_back('/');
                m_p += 2;
                start = m_p;
                continue;
            }
            // Control characters and UTF-8 are the library's to check.
            if (c < 0x20 || c >= 0x80)
                return false;
            ++m_p;
        }
        return false;
    }

    bool object(Json& out, int depth)
    {
        if (depth >= maxDepth)
            return false;
        ++m_p;
        Json::object_t members;
        skipSpace();
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            out = Json(std::move(members));
            return true;
        }
        while (true) {
            skipSpace();
            if (m_p == m_end || *m_p != '"')
                return false;
            std::string key;
            if (!string(key))
                return false;
            skipSpace();
            if (m_p == m_end || *m_p != ':')
                return false;
            ++m_p;
            skipSpace();
            Json member;
            if (!value(member, depth + 1))
                return false;
            members[std::move(key)]
                = std::move(member); // a repeated key keeps its last value, as in the library
            skipSpace();
            if (m_p == m_end)
                return false;
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p != '}')
                return false;
            ++m_p;
            out = Json(std::move(members));
            return true;
        }
    }

    bool array(Json& out, int depth)
    {
        if (depth >= maxDepth)
            return false;
        ++m_p;
        Json::array_t elements;
        skipSpace();
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
            out = Json(std::move(elements));
            return true;
        }
        while (true) {
            skipSpace();
            Json element;
            if (!value(element, depth + 1))
                return false;
            elements.push_back(std::move(element));
            skipSpace();
            if (m_p == m_end)
                return false;
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p != ']')
                return false;
            ++m_p;
            out = Json(std::move(elements));
            return true;
        }
    }

    // The library's number rules: a whole number without sign is unsigned, with a minus sign
    // signed, and one that does not fit 64 bits, or has a fraction or exponent, is a double.
    bool number(Json& out)
    {
        const char* start = m_p;
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        if (m_p == m_end)
            return false;
        if (*m_p == '0') {
            ++m_p;
        } else if (*m_p >= '1' && *m_p <= '9') {
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        } else {
            return false;
        }
        bool whole = true;
        if (m_p < m_end && *m_p == '.') {
            whole = false;
            ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            whole = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        if (whole) {
            if (negative) {
                std::int64_t v = 0;
                if (const auto r = std::from_chars(start, m_p, v); r.ec == std::errc() && r.ptr == m_p) {
                    out = Json(v);
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (const auto r = std::from_chars(start, m_p, v); r.ec == std::errc() && r.ptr == m_p) {
                    out = Json(v);
                    return true;
                }
            }
        }
        // Over- and underflow are the library's to judge (it refuses one and rounds the other).
        double d = 0;
        if (const auto r = std::from_chars(start, m_p, d); r.ec == std::errc() && r.ptr == m_p) {
            out = Json(d);
            return true;
        }
        return false;
    }

    const char* m_p;
    const char* m_end;
};

} // namespace

bool parsePlainJson(std::string_view text, Json& out)
{
    return PlainParser(text).parseDocument(out);
}

} // namespace glyphory::json
