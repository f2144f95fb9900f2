#pragma once
// The fixed texts of the link's security that both peers must agree on byte for byte: the
// session-key derivation label, the two pairing-proof labels, and the names under which keys
// are stored. They live here and nowhere else; the tablet uses the same values.

#include <string_view>

namespace glyphory::link {

// Product identifier; the stored-key services are named after it.
inline constexpr std::string_view productIdentifier = "app.glyphory.studio";

// HKDF-SHA256 info of the session keys (16 ASCII bytes).
inline constexpr std::string_view sessionKeyLabel = "GlyphoryLinkKeys";
// HMAC-SHA256 label of the proof the client (tablet) sends to the host (16 ASCII bytes).
inline constexpr std::string_view clientProofLabel = "GlyphoryProofC2H";
// HMAC-SHA256 label of the proof the host (desktop) sends to the client (20 ASCII bytes).
inline constexpr std::string_view hostProofLabel = "GlyphoryHostProofH2C";

static_assert(sessionKeyLabel.size() == 16);
static_assert(clientProofLabel.size() == 16);
static_assert(hostProofLabel.size() == 20);
static_assert(sessionKeyLabel != clientProofLabel && sessionKeyLabel != hostProofLabel.substr(0, 16)
    && clientProofLabel != hostProofLabel.substr(0, 16));

// Key store services and the identity's account.
inline constexpr std::string_view identityService = "app.glyphory.studio.identity";
inline constexpr std::string_view identityAccount = "privateKey";
inline constexpr std::string_view pinsService = "app.glyphory.studio.pins";

// The key store's folder inside the user's data folder.
inline constexpr std::string_view keyStoreFolder = "GlyphoryStudio/LinkKeys";

// Event-log line prefix for a keyed handshake that could not go ahead.
inline constexpr std::string_view encryptedConnectionFailed = "Encrypted connection failed: ";

} // namespace glyphory::link
