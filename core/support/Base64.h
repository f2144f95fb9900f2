#pragma once
// Standard Base64 with padding, no line breaks. Decoding is strict: any other character,
// a length that is not a multiple of four, or misplaced padding gives no value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphory {

using Bytes = std::vector<std::uint8_t>;

std::string base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string base64Encode(const Bytes& bytes)
{
    return base64Encode(bytes.data(), bytes.size());
}
std::optional<Bytes> base64Decode(std::string_view text);
// The same strict decode into `out`, whose memory is reused (no fresh buffer, nothing filled
// twice when its size stays): a reader of many chunks decodes each into the same buffer. The
// text is Base64 as it stands inside a JSON string here, each "/" written plain or escaped
// ("\/"). False, `out` unspecified, for any other escape or text that is not strict Base64.
bool base64DecodeEscapedInto(std::string_view text, Bytes& out);

// Base64 as it stands inside a JSON string here: every "/" written as backslash and slash, as
// the tablet's writer does. `out` must have room for base64EscapedRoom(size) characters; the
// end of the text is returned. Chunk bodies are almost all this text, so it runs 24 bytes at a
// time where the processor has AVX2.
char* base64EncodeEscapingSlashes(const std::uint8_t* data, std::size_t size, char* out);
constexpr std::size_t base64EscapedRoom(std::size_t size)
{
    return (size + 2) / 3 * 8 + 64;
}

// Appends that text to `out` (a std::string or Bytes) through a small block on the stack, so the
// container is written once and never zero-filled first. Reserve room beforehand to keep it in
// one allocation: Base64 of random bytes has one "/" in 64 characters.
template<class Container>
void appendBase64EscapingSlashes(Container& out, const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kBlockIn = 3 * 1024;
    char block[base64EscapedRoom(kBlockIn)];
    for (std::size_t i = 0; i < size; i += kBlockIn) {
        const std::size_t n = size - i < kBlockIn ? size - i : kBlockIn;
        const char* end = base64EncodeEscapingSlashes(data + i, n, block);
        // Pointers of the container's own type, so the insert is one block copy.
        using Unit = typename Container::value_type;
        out.insert(out.end(), reinterpret_cast<const Unit*>(block), reinterpret_cast<const Unit*>(end));
    }
}

} // namespace glyphory
