#pragma once
// SHA-256 of a byte string as 64 lower-case hexadecimal digits (two per byte). Any thread.

#include <string>
#include <string_view>

namespace glyphory {

// Throws Error when the digest cannot be computed (OpenSSL refused).
std::string sha256Hex(std::string_view bytes);

} // namespace glyphory
