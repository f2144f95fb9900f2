#pragma once
// Stored key material, addressed by a service and an account (both strings), holding raw bytes.

#include "core/support/Base64.h"

#include <optional>
#include <string>

namespace glyphory {

class LinkKeyStore {
public:
    virtual ~LinkKeyStore() = default;
    // The stored bytes, or nothing when nothing is stored; throws on a storage error.
    virtual std::optional<Bytes> read(const std::string& service, const std::string& account) = 0;
    // Stores bytes, replacing any earlier ones; throws on a storage error.
    virtual void write(const Bytes& bytes, const std::string& service, const std::string& account) = 0;
    // Removes everything stored for the service; nothing stored is no error.
    virtual void remove(const std::string& service) = 0;
    // Where an item lives, in words for an error message (a file path, say).
    virtual std::string location(const std::string& service, const std::string& account) const = 0;
};

} // namespace glyphory
