#include "core/support/Base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace glyphory {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeTable()
{
    std::array<std::int8_t, 256> t {};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTable = makeTable();
} // namespace

namespace {
// Two output characters per 12 input bits: half the table lookups of one per 6 bits, which makes
// a 1 MiB chunk body's encode about twice as fast.
const std::array<std::array<char, 2>, 4096>& pairTable()
{
    static const auto table = [] {
        std::array<std::array<char, 2>, 4096> t {};
        for (int i = 0; i < 4096; ++i)
            t[std::size_t(i)] = { kAlphabet[i >> 6], kAlphabet[i & 63] };
        return t;
    }();
    return table;
}
} // namespace

std::string base64Encode(const std::uint8_t* data, std::size_t size)
{
    std::string out;
    out.resize((size + 2) / 3 * 4);
    char* o = out.data();
    const auto& pairs = pairTable();
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v
            = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        std::memcpy(o, pairs[v >> 12].data(), 2);
        std::memcpy(o + 2, pairs[v & 0xFFF].data(), 2);
        o += 4;
    }
    if (const std::size_t rest = size - i; rest > 0) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (rest == 2)
            v |= std::uint32_t(data[i + 1]) << 8;
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return out;
}

namespace {

// The text of whole groups of three bytes, "/" escaped; a backslash is written before every
// character and kept only before a slash. Returns the end.
char* encodeGroupsEscaping(const std::uint8_t* data, std::size_t groups, char* o)
{
    const auto& pairs = pairTable();
    for (std::size_t g = 0; g < groups; ++g, data += 3) {
        const std::uint32_t v = (std::uint32_t(data[0]) << 16) | (std::uint32_t(data[1]) << 8) | data[2];
        char c[4];
        std::memcpy(c, pairs[v >> 12].data(), 2);
        std::memcpy(c + 2, pairs[v & 0xFFF].data(), 2);
        for (const char ch : c) {
            *o = '\\';
            o += ch == '/';
            *o++ = ch;
        }
    }
    return o;
}

#if defined(__x86_64__)
// Byte shuffles that move bytes p… of a vector to its start: kFrom[p][k] = p + k.
constexpr auto kFrom = [] {
    std::array<std::array<std::int8_t, 16>, 17> t {};
    for (int p = 0; p <= 16; ++p)
        for (int k = 0; k < 16; ++k)
            t[std::size_t(p)][std::size_t(k)] = static_cast<std::int8_t>(p + k < 16 ? p + k : 0x80);
    return t;
}();

// Stores 16 characters with their "/" (marked in `slashes`) escaped; returns the end. Writes
// up to 34 bytes past `o` whatever it returns. One slash (nearly every case) goes without a
// branch: the characters, the backslash over the slash, then the characters from the slash on
// one further, taken from the register rather than read back from memory.
__attribute__((target("avx2"))) inline char* putEscaped(char* o, __m128i chars, unsigned slashes)
{
    if (__builtin_expect((slashes & (slashes - 1)) != 0, 0)) {
        unsigned start = 0;
        while (slashes) {
            const unsigned at = unsigned(__builtin_ctz(slashes));
            slashes &= slashes - 1;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                _mm_shuffle_epi8(
                    chars, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFrom[start].data()))));
            o += at - start;
            *o++ = '\\';
            start = at;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
            _mm_shuffle_epi8(chars, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFrom[start].data()))));
        return o + (16 - start);
    }
    const unsigned at = unsigned(__builtin_ctz(slashes | 0x10000)); // 16: none
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), chars);
    o[at] = '\\';
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + at + 1),
        _mm_shuffle_epi8(chars, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFrom[at].data()))));
    return o + 16 + (slashes != 0);
}

// 24 bytes to 32 characters per step: each 128-bit lane takes 12 bytes, spreads every 3 of them
// over a 32-bit word, pulls the four 6-bit values into bytes with two multiplies and turns them
// into characters with one table lookup per range of the alphabet.
__attribute__((target("avx2"))) char* encodeGroupsEscapingAvx2(
    const std::uint8_t* data, std::size_t groups, char* o)
{
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, //
        1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i highMask = _mm256_set1_epi32(0x0FC0FC00);
    const __m256i highShift = _mm256_set1_epi32(0x04000040);
    const __m256i lowMask = _mm256_set1_epi32(0x003F03F0);
    const __m256i lowShift = _mm256_set1_epi32(0x01000010);
    // Offset from a 6-bit value to its character, by range: 26-51, 52-61, 62, 63, 0-25.
    const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0, //
        'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    const __m256i slash = _mm256_set1_epi8('/');
    std::size_t g = 0;
    // The upper lane loads 16 bytes for its 12, 4 bytes past the step: the step runs only while
    // those are still whole groups.
    for (; g + 10 <= groups; g += 8, data += 24) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 12));
        const __m256i in
            = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
        const __m256i values = _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(in, highMask), highShift),
            _mm256_mullo_epi16(_mm256_and_si256(in, lowMask), lowShift));
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        range = _mm256_or_si256(
            range, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), values), _mm256_set1_epi8(13)));
        const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
        const unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(text, slash)));
        o = putEscaped(o, _mm256_castsi256_si128(text), mask & 0xFFFF);
        o = putEscaped(o, _mm256_extracti128_si256(text, 1), mask >> 16);
    }
    return encodeGroupsEscaping(data, groups - g, o);
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

} // namespace

char* base64EncodeEscapingSlashes(const std::uint8_t* data, std::size_t size, char* out)
{
    const std::size_t groups = size / 3;
#if defined(__x86_64__)
    out = hasAvx2() ? encodeGroupsEscapingAvx2(data, groups, out) : encodeGroupsEscaping(data, groups, out);
#else
    out = encodeGroupsEscaping(data, groups, out);
#endif
    if (const std::size_t rest = size - groups * 3; rest > 0) {
        // The padded last group ("=" never needs escaping, its other characters may).
        const std::string last = base64Encode(data + groups * 3, rest);
        for (const char ch : last) {
            *out = '\\';
            out += ch == '/';
            *out++ = ch;
        }
    }
    return out;
}

namespace {

// Decodes `text` (a multiple of 4 characters, padding allowed only at its end) to `o`, which
// has room for text.size() / 4 * 3 bytes; false when a character is not Base64 or the padding
// is misplaced.
bool decodeScalar(std::string_view text, std::uint8_t* o)
{
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=')
        pad = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t full = text.size() - (pad ? 4 : 0);
    for (std::size_t i = 0; i < full; i += 4) {
        // NOLINTBEGIN(bugprone-signed-char-misuse): a signed table with a -1 mark, read on purpose
        const int a = kTable[static_cast<unsigned char>(text[i])];
        const int b = kTable[static_cast<unsigned char>(text[i + 1])];
        const int c = kTable[static_cast<unsigned char>(text[i + 2])];
        const int d = kTable[static_cast<unsigned char>(text[i + 3])];
        // NOLINTEND(bugprone-signed-char-misuse)
        if ((a | b | c | d) < 0)
            return false;
        const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6)
            | std::uint32_t(d);
        *o++ = static_cast<std::uint8_t>(v >> 16);
        *o++ = static_cast<std::uint8_t>(v >> 8);
        *o++ = static_cast<std::uint8_t>(v);
    }
    if (pad) {
        const std::size_t i = full;
        // NOLINTBEGIN(bugprone-signed-char-misuse): as above
        const int a = kTable[static_cast<unsigned char>(text[i])];
        const int b = kTable[static_cast<unsigned char>(text[i + 1])];
        const int c = pad == 1 ? kTable[static_cast<unsigned char>(text[i + 2])] : 0;
        // NOLINTEND(bugprone-signed-char-misuse)
        if ((a | b | c) < 0)
            return false;
        const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
        *o++ = static_cast<std::uint8_t>(v >> 16);
        if (pad == 1)
            *o++ = static_cast<std::uint8_t>(v >> 8);
    }
    return true;
}

std::size_t decodedSize(std::string_view text)
{
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=')
        pad = text[text.size() - 2] == '=' ? 2 : 1;
    return text.size() / 4 * 3 - pad;
}

// Copies [in, last) to `o` without the backslash of each "\/", a character at a time; false when a
// backslash starts any other escape. Sets `end` past the last byte written.
bool unescapeSlashesPlain(const char* in, const char* last, char* o, char*& end)
{
    for (; in < last; ++in) {
        if (*in == '\\') {
            if (in + 1 == last || in[1] != '/')
                return false;
            ++in;
        }
        *o++ = *in;
    }
    end = o;
    return true;
}

#if defined(__x86_64__)
// 32 characters to 24 bytes per step: each character is checked and mapped to its 6-bit value
// through two nibble tables, and the values are packed with two multiply-adds and a shuffle.
// Returns the characters decoded (a multiple of 32; the caller decodes the rest), or none when
// one of them is not in the alphabet. Writes 8 bytes past the 24 of its last step, so it stops
// while at least 16 characters (10 bytes, padding and all) are left after a step.
__attribute__((target("avx2"))) std::optional<std::size_t> decodeAvx2(std::string_view text, std::uint8_t* o)
{
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
        0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
        0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
        0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
        0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, //
        0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, //
        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::size_t i = 0;
    for (; i + 32 + 16 <= text.size(); i += 32, o += 24) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i));
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), mask2F);
        const __m256i lo = _mm256_shuffle_epi8(lutLo, _mm256_and_si256(in, mask2F));
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        if (!_mm256_testz_si256(lo, hi))
            return std::nullopt;
        const __m256i roll
            = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, mask2F), hiNibbles));
        const __m256i values = _mm256_add_epi8(in, roll);
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), bytes);
    }
    return i;
}

// Copies `text` to `o` without the backslash of each "\/", 32 characters a step; false when a
// backslash starts any other escape. Writes up to 32 bytes past the end it returns in `end`.
__attribute__((target("avx2"))) bool unescapeSlashesAvx2(std::string_view text, char* o, char*& end)
{
    const __m256i backslash = _mm256_set1_epi8('\\');
    const char* in = text.data();
    const char* const last = text.data() + text.size();
    // Each step may look one character past its 32 (the "/" of a final backslash) and load 32
    // from inside them.
    for (; last - in >= 64; in += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, backslash)));
        if (mask == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), block);
            o += 32;
            continue;
        }
        unsigned start = 0;
        while (mask) {
            const unsigned at = unsigned(__builtin_ctz(mask));
            mask &= mask - 1;
            if (in[at + 1] != '/')
                return false;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + start)));
            o += at - start;
            start = at + 1;
        }
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(o), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + start)));
        o += 32 - start;
    }
    return unescapeSlashesPlain(in, last, o, end);
}
#endif

bool unescapeSlashes(std::string_view text, char* o, char*& end)
{
#if defined(__x86_64__)
    if (hasAvx2())
        return unescapeSlashesAvx2(text, o, end);
#endif
    return unescapeSlashesPlain(text.data(), text.data() + text.size(), o, end);
}

} // namespace

std::optional<Bytes> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    Bytes out(decodedSize(text));
    if (!decodeScalar(text, out.data()))
        return std::nullopt;
    return out;
}

bool base64DecodeEscapedInto(std::string_view text, Bytes& out)
{
    // The plain text, in a buffer this thread keeps: chunk after chunk, no fresh memory.
    thread_local std::string plain;
    if (plain.size() < text.size() + 64)
        plain.resize(text.size() + 64);
    char* end = nullptr;
    if (!unescapeSlashes(text, plain.data(), end))
        return false;
    const std::string_view clean(plain.data(), static_cast<std::size_t>(end - plain.data()));
    if (clean.size() % 4 != 0)
        return false;
    out.resize(decodedSize(clean));
    std::size_t done = 0;
#if defined(__x86_64__)
    if (hasAvx2()) {
        const auto fast = decodeAvx2(clean, out.data());
        if (!fast)
            return false;
        done = *fast;
    }
#endif
    return decodeScalar(clean.substr(done), out.data() + done / 4 * 3);
}

} // namespace glyphory
