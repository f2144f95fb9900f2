/*
 * Turns typed text into a bounded file name base. Both text passes walk the bytes through one
 * strict UTF-8 decoder, which moves ahead by a whole character or by a single bad byte, so they
 * always finish and never split a valid character. The lesson base is trimmed first and made safe
 * second, with the name and then the id's text as fallbacks.
 */
#include "core/support/FileNames.h"

#include <cstdint>

namespace glyphory {

namespace {

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;
    bool valid = false;
};

// The character starting at `at`; an invalid or cut-off sequence counts as one invalid byte.
CodePoint decodeAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return { lead, 1, true };
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return {};
    }
    if (at + length > text.size())
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return {};
        value = (value << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past Unicode's end. The bytes C0 AF, for
    // example, would decode to 0x2F, a slash, but that is below the two-byte minimum of 0x80, so
    // they count as invalid and do not pass as another spelling of "/".
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {};
    return { value, length, true };
}

bool isWhiteSpace(char32_t c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

bool isReplaced(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    switch (c) {
    case '/':
    case ':':
    case '<':
    case '>':
    case '"':
    case '\\':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string trimmedWhiteSpace(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = 0; // one past the last character that is not white space
    bool seen = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = decodeAt(text, at);
        // An invalid byte is not white space, so trimming keeps it; safeFileNameText later turns
        // it into "-".
        const bool space = c.valid && isWhiteSpace(c.value);
        if (!space) {
            if (!seen)
                begin = at;
            seen = true;
            end = at + c.length;
        }
        at += c.length;
    }
    return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string safeFileNameText(std::string_view text, std::size_t maxBytes)
{
    std::string out;
    out.reserve(std::min(text.size(), maxBytes));
    for (std::size_t at = 0; at < text.size();) {
        const auto c = decodeAt(text, at);
        const std::string_view piece
            = (!c.valid || isReplaced(c.value)) ? std::string_view("-") : text.substr(at, c.length);
        at += c.length;
        // The test is on the output, not the position: "..a" gives "a", while "/.a" gives "-.a"
        // because the dash already stands in front.
        if (out.empty() && piece == ".")
            continue;
        // Stops at the first piece that does not fit, even if a shorter one further on would.
        if (out.size() + piece.size() > maxBytes)
            break;
        out += piece;
    }
    return out;
}

std::string lessonFileBase(
    const std::optional<std::string>& title, const std::string& name, const std::string& lessonIDText)
{
    std::string base = title ? trimmedWhiteSpace(*title) : std::string();
    if (base.empty())
        base = name;
    base = safeFileNameText(base);
    return base.empty() ? lessonIDText : base;
}

} // namespace glyphory
