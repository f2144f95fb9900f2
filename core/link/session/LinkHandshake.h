#pragma once
// The pairing proof of the hello handshake: HMAC-SHA256 under the SHA-256 of the pairing code,
// over a label (link::clientProofLabel for the tablet's proof, link::hostProofLabel for ours),
// then the client key, the host key, the client nonce and the host nonce. Both nonces are drawn
// fresh for every handshake, so a proof is worth nothing in another one.
//
// Stateless: any thread. The handshake itself is part of LinkManager (LinkAdmission.cpp).

#include "core/link/crypto/LinkCrypto.h"

#include <string>
#include <string_view>

namespace glyphory::PairProof {

Bytes make(const std::string& code, std::string_view label, ByteView clientKey, ByteView hostKey,
    ByteView clientNonce, ByteView hostNonce);
// Constant-time comparison; a proof of another size is invalid.
bool verify(ByteView proof, const std::string& code, std::string_view label, ByteView clientKey,
    ByteView hostKey, ByteView clientNonce, ByteView hostNonce);

} // namespace glyphory::PairProof
