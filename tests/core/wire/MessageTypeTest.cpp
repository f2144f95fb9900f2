/*
 * Pins the mapping between message kinds, their names and their wire codes, the predicates that
 * group kinds, and the equality, hash and JSON form of LinkMessage. The kind tests walk
 * allMessageTypes, so its order and completeness carry over to the expected tables. A code without
 * a kind gives no result from messageTypeFromWireCode, yet a LinkMessage can still hold it beside
 * MessageType::unknown. The JSON form is stricter and refuses such codes. Link state and transport
 * texts are checked at the end.
 */
#include "core/wire/MessageType.h"
#include "core/wire/LinkConstants.h"
#include "core/wire/LinkMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace glyphory {
namespace {

// Collects names in the order of allMessageTypes, so the expected lists must follow that order
// too. The parameter is a plain function pointer, which lets the predicates be passed by name.
std::vector<std::string> namesWhere(bool (*predicate)(MessageType))
{
    std::vector<std::string> out;
    for (const MessageType type : allMessageTypes)
        if (predicate(type))
            out.emplace_back(messageTypeName(type));
    return out;
}

TEST(MessageType, WireCodesAreTheTabletsInDeclarationOrder)
{
    const std::vector<std::pair<std::string, int>> expected = {
        { "unknown", 0 },
        { "hello", 1 },
        { "ping", 2 },
        { "pong", 3 },
        { "strokeBegin", 10 },
        { "strokePoint", 11 },
        { "strokeEnd", 12 },
        { "pointerSample", 13 },
        { "toolChange", 14 },
        { "chapterMarker", 15 },
        { "strokeUndo", 16 },
        { "heartbeat", 20 },
        { "ack", 21 },
        { "testBurst", 30 },
        { "sourceImage", 40 },
        { "photoUpload", 41 },
        { "selectSource", 42 },
        { "lessonChunk", 43 },
        { "lessonComplete", 44 },
        { "lessonReceived", 45 },
        { "clearSources", 46 },
        { "diagnostic", 47 },
        { "strokePK", 48 },
        { "magnifier", 49 },
        { "viewport", 50 },
        { "layout", 51 },
        { "cameraRotation", 52 },
        { "lessonResumeQuery", 53 },
        { "lessonResumeInfo", 54 },
        { "videoPlayback", 55 },
        { "webScroll", 56 },
        { "lessonTitle", 57 },
        { "macExportRequest", 60 },
        { "macExportProgress", 61 },
        { "videoChunk", 62 },
        { "videoComplete", 63 },
        { "macExportFailed", 64 },
        { "pairingRejected", 65 },
        { "macExportControl", 66 },
        { "sourceOrder", 67 },
        { "macPermissionNotice", 68 },
    };
    // Stops the test before the loop can index past either list, and makes a newly added kind fail
    // here until the table has a row for it.
    ASSERT_EQ(allMessageTypes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MessageType type = allMessageTypes[i];
        EXPECT_EQ(messageTypeName(type), expected[i].first);
        EXPECT_EQ(wireCode(type), expected[i].second) << expected[i].first;
        // The reverse lookup is checked per row, so two kinds sharing a name would be noticed.
        EXPECT_EQ(messageTypeFromName(expected[i].first), type);
    }
    EXPECT_FALSE(messageTypeFromName("Hello"));
}

TEST(MessageType, EveryByteMapsToItsKindOrToNone)
{
    std::set<int> assigned;
    for (const MessageType type : allMessageTypes)
        assigned.insert(wireCode(type));
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
    // end.
    for (int code = 0; code <= 255; ++code) {
        const auto type = messageTypeFromWireCode(static_cast<std::uint8_t>(code));
        if (assigned.count(code)) {
            ASSERT_TRUE(type) << code;
            EXPECT_EQ(wireCode(*type), code);
        } else {
            EXPECT_FALSE(type) << code;
        }
    }
    // Code 0 is an assigned code whose kind is unknown; that differs from 69 or 255, which give no
    // kind at all.
    EXPECT_EQ(messageTypeFromWireCode(0), MessageType::unknown);
    EXPECT_EQ(messageTypeFromWireCode(68), MessageType::macPermissionNotice);
    EXPECT_FALSE(messageTypeFromWireCode(69));
    EXPECT_FALSE(messageTypeFromWireCode(255));
}

TEST(MessageType, KindSets)
{
    using Names = std::vector<std::string>;
    // The control kinds below are this list without lessonResumeQuery and lessonResumeInfo. Those
    // two go unnumbered as well but are not control, so the predicates cannot stand in for each
    // other.
    EXPECT_EQ(namesWhere(isUnsequenced),
        (Names { "hello", "ping", "pong", "heartbeat", "ack", "lessonResumeQuery", "lessonResumeInfo",
            "pairingRejected" }));
    EXPECT_EQ(
        namesWhere(isControl), (Names { "hello", "ping", "pong", "heartbeat", "ack", "pairingRejected" }));
    // None of these is unsequenced. Some kinds, such as testBurst and lessonChunk, are in none of
    // the three sets.
    EXPECT_EQ(namesWhere(isLive),
        (Names { "strokeBegin", "strokePoint", "strokeEnd", "pointerSample", "toolChange", "chapterMarker",
            "strokeUndo", "sourceImage", "photoUpload", "selectSource", "clearSources", "strokePK",
            "magnifier", "viewport", "layout", "cameraRotation", "videoPlayback", "webScroll",
            "sourceOrder" }));
}

TEST(LinkMessage, EqualityAndHashCompareTimesAsNumbers)
{
    const std::hash<LinkMessage> hash;
    const LinkMessage plus { 7, MessageType::strokePoint, 0.0, Bytes { 1, 2 } };
    const LinkMessage minus { 7, MessageType::strokePoint, -0.0, Bytes { 1, 2 } };
    EXPECT_EQ(plus, minus);
    EXPECT_EQ(hash(plus), hash(minus));

    // Times compare as numbers, and NaN differs from itself, so a message with a NaN time is
    // unequal even to the same object. A shortcut on identity would break this.
    const LinkMessage nan { 7, MessageType::strokePoint, std::nan(""), Bytes { 1, 2 } };
    EXPECT_NE(nan, nan);

    // Each entry differs from plus in a single field, so leaving that field out of the comparison
    // makes one of them fail.
    const LinkMessage other[] = {
        { 8, MessageType::strokePoint, 0.0, Bytes { 1, 2 } },
        { 7, MessageType::strokeEnd, 0.0, Bytes { 1, 2 } },
        { 7, MessageType::strokePoint, 1.0, Bytes { 1, 2 } },
        { 7, MessageType::strokePoint, 0.0, Bytes { 1 } },
    };
    for (const auto& o : other)
        EXPECT_NE(plus, o);

    // Two frames of different unassigned codes are different messages.
    LinkMessage a { 1, MessageType::unknown, 0, {}, 58 };
    LinkMessage b { 1, MessageType::unknown, 0, {}, 59 };
    EXPECT_NE(a, b);
    // For an unknown kind wireType() gives the code stored in the last field, here 58, and not the
    // 0 that wireCode(MessageType::unknown) gives.
    EXPECT_EQ(a.wireType(), 58);
}

TEST(LinkMessage, KeyedJsonFormWritesTheWireCode)
{
    const LinkMessage message { 42, MessageType::toolChange, 12.5, Bytes { 0xDE, 0xAD } };
    const std::string text = json::encodeCompact(message);
    // The type is written as the number 14 for toolChange, and the bytes DE AD become base64 text.
    // No kind name appears in this form.
    EXPECT_EQ(text, R"({"payload":"3q0=","seq":42,"tSender":12.5,"type":14})");
    EXPECT_EQ(json::decode<LinkMessage>(text), message);

    EXPECT_EQ(json::decode<LinkMessage>(R"({"payload":"","seq":0,"tSender":0,"type":0})").type,
        MessageType::unknown);
    // 266 is 256 + 10, so cutting it down to a byte would turn it into strokeBegin; it has to be
    // refused before any narrowing. 58 fits a byte but has no kind. The others have a negative
    // seq, a payload that is not base64, and no payload.
    for (const char* bad : { R"({"payload":"","seq":1,"tSender":0,"type":58})",
             R"({"payload":"","seq":1,"tSender":0,"type":266})",
             R"({"payload":"","seq":-1,"tSender":0,"type":1})",
             R"({"payload":"*","seq":1,"tSender":0,"type":1})", R"({"seq":1,"tSender":0,"type":1})" }) {
        EXPECT_THROW(json::decode<LinkMessage>(bad), json::JsonError) << bad;
    }
    try {
        json::decode<LinkMessage>(R"({"payload":"","seq":1,"tSender":0,"type":58})");
    } catch (const json::JsonError& e) {
        // The error names the key at fault, so an unassigned code can be told from a bad seq or
        // payload.
        EXPECT_EQ(e.path(), "type");
    }
}

TEST(LinkConstants, TextValues)
{
    EXPECT_EQ(json::rawValue(TransportKind::usb), "usb");
    EXPECT_EQ(json::enumFromRaw<TransportKind>("wifi"), TransportKind::wifi);
    EXPECT_FALSE(json::enumFromRaw<TransportKind>("bluetooth"));
    for (const char* text : { "idle", "searching", "connecting", "connected", "failed" }) {
        const auto state = linkStateFromText(text);
        ASSERT_TRUE(state) << text;
        EXPECT_EQ(linkStateText(*state), text);
    }
    // State texts are matched with case, as the kind names are.
    EXPECT_FALSE(linkStateFromText("Connected"));
}

} // namespace
} // namespace glyphory
