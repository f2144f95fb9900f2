#pragma once
// The kinds of link message and their one-byte wire codes, shared byte for byte with the tablet.
//
// The enumeration's underlying value is the wire code. Codes are not contiguous (4-9, 17-19,
// 22-29, 31-39 and 58-59 are unassigned, nothing above 68 exists); `messageTypeFromWireCode`
// is the only way a byte from the wire becomes a kind. Everything here is constant data: any
// thread may call it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace glyphory {

enum class MessageType : std::uint8_t {
    unknown = 0, // stands for any code this side does not know
    hello = 1,
    ping = 2,
    pong = 3,
    strokeBegin = 10,
    strokePoint = 11,
    strokeEnd = 12,
    pointerSample = 13,
    toolChange = 14,
    chapterMarker = 15,
    strokeUndo = 16,
    heartbeat = 20,
    ack = 21,
    testBurst = 30,
    sourceImage = 40,
    photoUpload = 41,
    selectSource = 42,
    lessonChunk = 43,
    lessonComplete = 44,
    lessonReceived = 45,
    clearSources = 46,
    diagnostic = 47,
    strokePK = 48,
    magnifier = 49,
    viewport = 50,
    layout = 51,
    cameraRotation = 52,
    lessonResumeQuery = 53,
    lessonResumeInfo = 54,
    videoPlayback = 55,
    webScroll = 56,
    lessonTitle = 57,
    macExportRequest = 60,
    macExportProgress = 61,
    videoChunk = 62,
    videoComplete = 63,
    macExportFailed = 64,
    pairingRejected = 65,
    macExportControl = 66,
    sourceOrder = 67,
    macPermissionNotice = 68,
};

// Every kind, in declaration order (unknown first).
extern const std::array<MessageType, 41> allMessageTypes;

constexpr std::uint8_t wireCode(MessageType type)
{
    return static_cast<std::uint8_t>(type);
}

// The kind whose wire code `code` is; none for an unassigned code. Code 0 gives `unknown`.
std::optional<MessageType> messageTypeFromWireCode(std::uint8_t code);

// The case name ("strokeBegin"), for logs and tools.
std::string_view messageTypeName(MessageType type);
// The kind with that case name; none for any other text.
std::optional<MessageType> messageTypeFromName(std::string_view name);

// Kinds outside reliable delivery: numbered 0, never kept for resending, passed around the
// reliable receiver, and allowed before reliable delivery is ready.
bool isUnsequenced(MessageType type);
// The unsequenced kinds that keep the link itself working; the reliable receiver ignores them.
bool isControl(MessageType type);
// Live-session kinds, dropped before numbering while the link is not connected.
bool isLive(MessageType type);

} // namespace glyphory
