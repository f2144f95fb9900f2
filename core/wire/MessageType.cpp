/*
 * Answers what a message kind is called, which code it has and how it is delivered, all from one
 * constant table. A second table, computed from the first at compile time, maps a wire code to its
 * row, so lookups by kind or code take one step; only the lookup by name searches. Both tables are
 * ready before any static initialiser runs.
 */
#include "core/wire/MessageType.h"

#include <algorithm>

namespace glyphory {
namespace {

// One row of the table. The flags overlap by rule: a control kind is also unsequenced, and a live
// kind is not unsequenced. The name views a string literal, so it stays valid for the whole run.
struct KindInfo {
    MessageType type;
    std::string_view name;
    bool unsequenced;
    bool control;
    bool live;
};

// One row per kind, in declaration order; the three sets are read from here only.
constexpr std::array<KindInfo, 41> kinds { {
    { MessageType::unknown, "unknown", false, false, false },
    { MessageType::hello, "hello", true, true, false },
    { MessageType::ping, "ping", true, true, false },
    { MessageType::pong, "pong", true, true, false },
    { MessageType::strokeBegin, "strokeBegin", false, false, true },
    { MessageType::strokePoint, "strokePoint", false, false, true },
    { MessageType::strokeEnd, "strokeEnd", false, false, true },
    { MessageType::pointerSample, "pointerSample", false, false, true },
    { MessageType::toolChange, "toolChange", false, false, true },
    { MessageType::chapterMarker, "chapterMarker", false, false, true },
    { MessageType::strokeUndo, "strokeUndo", false, false, true },
    { MessageType::heartbeat, "heartbeat", true, true, false },
    { MessageType::ack, "ack", true, true, false },
    { MessageType::testBurst, "testBurst", false, false, false },
    { MessageType::sourceImage, "sourceImage", false, false, true },
    { MessageType::photoUpload, "photoUpload", false, false, true },
    { MessageType::selectSource, "selectSource", false, false, true },
    { MessageType::lessonChunk, "lessonChunk", false, false, false },
    { MessageType::lessonComplete, "lessonComplete", false, false, false },
    { MessageType::lessonReceived, "lessonReceived", false, false, false },
    { MessageType::clearSources, "clearSources", false, false, true },
    { MessageType::diagnostic, "diagnostic", false, false, false },
    { MessageType::strokePK, "strokePK", false, false, true },
    { MessageType::magnifier, "magnifier", false, false, true },
    { MessageType::viewport, "viewport", false, false, true },
    { MessageType::layout, "layout", false, false, true },
    { MessageType::cameraRotation, "cameraRotation", false, false, true },
    { MessageType::lessonResumeQuery, "lessonResumeQuery", true, false, false },
    { MessageType::lessonResumeInfo, "lessonResumeInfo", true, false, false },
    { MessageType::videoPlayback, "videoPlayback", false, false, true },
    { MessageType::webScroll, "webScroll", false, false, true },
    { MessageType::lessonTitle, "lessonTitle", false, false, false },
    { MessageType::macExportRequest, "macExportRequest", false, false, false },
    { MessageType::macExportProgress, "macExportProgress", false, false, false },
    { MessageType::videoChunk, "videoChunk", false, false, false },
    { MessageType::videoComplete, "videoComplete", false, false, false },
    { MessageType::macExportFailed, "macExportFailed", false, false, false },
    { MessageType::pairingRejected, "pairingRejected", true, true, false },
    { MessageType::macExportControl, "macExportControl", false, false, false },
    { MessageType::sourceOrder, "sourceOrder", false, false, true },
    { MessageType::macPermissionNotice, "macPermissionNotice", false, false, false },
} };

// Row index by wire code; -1 for an unassigned code.
constexpr std::array<std::int16_t, 256> indexByCode = [] {
    // The fill is needed because 0 is a real row, that of unknown. Code 10 (strokeBegin) maps to
    // row 4, while code 4 has no row and keeps -1. If two rows shared a code, the later one would
    // win.
    std::array<std::int16_t, 256> table {};
    table.fill(-1);
    for (std::size_t i = 0; i < kinds.size(); ++i)
        table[wireCode(kinds[i].type)] = static_cast<std::int16_t>(i);
    return table;
}();

const KindInfo& info(MessageType type)
{
    const int index = indexByCode[wireCode(type)];
    // A value outside the declared cases can only come from a cast; treat it as unknown.
    return kinds[index < 0 ? 0 : static_cast<std::size_t>(index)];
}

} // namespace

// The size 41 here, in the header and in the table must change together. A table declared larger
// than its list of rows would end in zeroed rows, and those would take over the entry of code 0
// from unknown.
const std::array<MessageType, 41> allMessageTypes = [] {
    std::array<MessageType, 41> out {};
    for (std::size_t i = 0; i < kinds.size(); ++i)
        out[i] = kinds[i].type;
    return out;
}();

std::optional<MessageType> messageTypeFromWireCode(std::uint8_t code)
{
    // A byte cannot exceed 255, so it needs no range check against the 256 entries. Unlike info(),
    // this keeps an unassigned code apart from unknown: 4 gives none, 0 gives unknown.
    const int index = indexByCode[code];
    if (index < 0)
        return std::nullopt;
    return kinds[static_cast<std::size_t>(index)].type;
}

std::string_view messageTypeName(MessageType type)
{
    return info(type).name;
}

std::optional<MessageType> messageTypeFromName(std::string_view name)
{
    // The match is exact and case-sensitive, so "Ping" finds nothing and neither does an empty
    // text. The name "unknown" is found like the others.
    const auto it
        = std::find_if(kinds.begin(), kinds.end(), [&](const KindInfo& k) { return k.name == name; });
    if (it == kinds.end())
        return std::nullopt;
    return it->type;
}

bool isUnsequenced(MessageType type)
{
    // False for unknown, so a kind this side does not know is treated as a numbered message.
    return info(type).unsequenced;
}
bool isControl(MessageType type)
{
    // Narrower than isUnsequenced: lessonResumeQuery and lessonResumeInfo are unsequenced but not
    // control.
    return info(type).control;
}
bool isLive(MessageType type)
{
    // False for file transfer kinds such as lessonChunk and videoChunk, and for unknown.
    return info(type).live;
}

} // namespace glyphory
