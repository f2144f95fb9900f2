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
inline std::string base64Encode(const Bytes& bytes) { return base64Encode(bytes.data(), bytes.size()); }
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace glyphory
