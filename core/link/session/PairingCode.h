#pragma once
// The six-digit pairing code: drawn uniformly from the system's secure random source and
// written with leading zeros. Any thread may call.

#include <string>

namespace glyphory {

std::string drawPairingCode();

} // namespace glyphory
