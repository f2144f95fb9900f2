/*
 * Hashes the bytes in one OpenSSL call and spells the digest out as hexadecimal text.
 */
#include "core/support/Sha256.h"

#include "core/support/Error.h"

#include <openssl/evp.h>

namespace glyphory {

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size != 32)
        throw Error("A SHA-256 digest could not be computed.");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned int i = 0; i < size; ++i) {
        // The high four bits come first, so the byte 0x3F becomes "3f"; 32 bytes fill the 64
        // reserved characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace glyphory
