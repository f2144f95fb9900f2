#pragma once
// The link's small enumerations and fixed names, shared by the transports and the link
// connection. Constant data: any thread.

#include "core/json/JsonKit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace glyphory {

enum class TransportKind { wifi, usb };
inline constexpr std::array<TransportKind, 2> allTransportKinds { TransportKind::wifi, TransportKind::usb };

enum class LinkState { idle, searching, connecting, connected, failed };
std::string_view linkStateText(LinkState state);
std::optional<LinkState> linkStateFromText(std::string_view text);

// The desktop side is the host, which listens; the tablet is the client, which connects.
enum class LinkRole { host, client };

namespace LinkConstants {
inline constexpr std::string_view bonjourType = "_glyphorystudio._tcp";
inline constexpr std::uint16_t wifiPort = 47821;
inline constexpr std::string_view manualHostKey = "GlyphoryLinkManualHost";
inline constexpr std::string_view pairingCodeKey = "pairingCode";
} // namespace LinkConstants

namespace json {
// TransportKind's text values ("wifi", "usb") and JSON form; use json::rawValue and
// json::enumFromRaw for the text.
GLYPHORY_ENUM_NAMES(TransportKind, 2, { TransportKind::wifi, "wifi" }, { TransportKind::usb, "usb" })
} // namespace json

} // namespace glyphory
