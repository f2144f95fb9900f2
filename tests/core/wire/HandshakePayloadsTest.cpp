/*
 * Checks the hello and pong JSON bodies and the binary ack body in both directions. JSON text goes
 * through json::decode into a payload struct and back through json::encodeCompact, with hello()
 * supplying a valid object that tests extend by a key. Hashes are compared beside equality because
 * equal values must hash equally. Unreadable JSON raises JsonError, while an ack of the wrong size
 * gives an empty result.
 */
#include "core/wire/HandshakePayloads.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace glyphory {
namespace {

// Kept without braces so that hello() can append keys before it closes the object.
const char* const required
    = R"("protocolVersion":1,"role":"host","deviceName":"Studio","instanceID":"0E4C7B2A-5D1F-4F7C-9A3B-2C6D8E1F0A4B","lastReceivedSeq":12)";

// The extra text has to bring its own leading comma, since it is pasted straight after the last
// required value.
std::string hello(const std::string& extra = {})
{
    return "{" + std::string(required) + extra + "}";
}

TEST(HelloPayload, RequiredKeysAloneReadAndWriteBack)
{
    const auto h = json::decode<HelloPayload>(hello());
    EXPECT_EQ(h.protocolVersion, 1);
    EXPECT_EQ(h.role, "host");
    EXPECT_EQ(h.deviceName, "Studio");
    EXPECT_EQ(h.instanceID.toString(), "0E4C7B2A-5D1F-4F7C-9A3B-2C6D8E1F0A4B");
    EXPECT_EQ(h.lastReceivedSeq, 12u);
    EXPECT_FALSE(h.pairingToken || h.capabilities || h.identityKey || h.nonce || h.pairProof);
    // Absent optionals are left out rather than written as null, and the keys come out in
    // alphabetical order whatever order they were read in.
    EXPECT_EQ(json::encodeCompact(h),
        R"({"deviceName":"Studio","instanceID":"0E4C7B2A-5D1F-4F7C-9A3B-2C6D8E1F0A4B","lastReceivedSeq":12,)"
        R"("protocolVersion":1,"role":"host"})");
}

TEST(HelloPayload, OptionalFieldsRoundTrip)
{
    HelloPayload h;
    h.protocolVersion = 255;
    h.role = "client";
    h.deviceName = "Tablet \"A\"";
    h.instanceID = Uuid::random();
    // A double cannot hold 2^64-1 exactly, so the round trip fails if the number passes through
    // floating point on the way.
    h.lastReceivedSeq = std::numeric_limits<std::uint64_t>::max();
    h.pairingToken = "123456";
    h.capabilities = std::set<std::string> { "exportControl", "pairChallenge" };
    h.identityKey = Bytes(32, 0x42);
    h.nonce = Bytes { 0, 1, 2 };
    // Present but empty has to come back as present; reading it as absent would break the equality
    // below.
    h.pairProof = Bytes {};
    const auto back = json::decode<HelloPayload>(json::encodeCompact(h));
    EXPECT_EQ(back, h);
    EXPECT_EQ(std::hash<HelloPayload> {}(back), std::hash<HelloPayload> {}(h));
}

TEST(HelloPayload, CapabilitiesAreASet)
{
    // An explicit null reads like a missing key, unlike the empty array below, which stays a
    // present set with no members.
    EXPECT_FALSE(json::decode<HelloPayload>(hello(R"(,"capabilities":null)")).capabilities);

    const auto empty = json::decode<HelloPayload>(hello(R"(,"capabilities":[])"));
    ASSERT_TRUE(empty.capabilities);
    EXPECT_TRUE(empty.capabilities->empty());
    EXPECT_NE(json::encodeCompact(empty).find(R"("capabilities":[])"), std::string::npos);

    const auto a = json::decode<HelloPayload>(hello(R"(,"capabilities":["b","a","b"])"));
    const auto b = json::decode<HelloPayload>(hello(R"(,"capabilities":["a","b"])"));
    EXPECT_EQ(a.capabilities->size(), 2u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<HelloPayload> {}(a), std::hash<HelloPayload> {}(b));
    EXPECT_NE(a, empty);
}

TEST(HelloPayload, UnreadableBodies)
{
    const std::string uuid = R"("instanceID":"0E4C7B2A-5D1F-4F7C-9A3B-2C6D8E1F0A4B")";
    // Each entry spoils one thing in an otherwise readable body. The first lacks lastReceivedSeq;
    // 256 and -1 lie just outside the range of a byte-sized version; optional keys are checked
    // too, so a bad nonce rejects the whole body.
    const std::string cases[] = {
        R"({"protocolVersion":1,"role":"host","deviceName":"S",)" + uuid + "}",
        R"({"protocolVersion":256,"role":"host","deviceName":"S","lastReceivedSeq":1,)" + uuid + "}",
        R"({"protocolVersion":-1,"role":"host","deviceName":"S","lastReceivedSeq":1,)" + uuid + "}",
        R"({"protocolVersion":1,"role":"host","deviceName":"S","lastReceivedSeq":-1,)" + uuid + "}",
        R"({"protocolVersion":1,"role":"host","deviceName":"S","lastReceivedSeq":1e30,)" + uuid + "}",
        R"({"protocolVersion":1,"role":"host","deviceName":null,"lastReceivedSeq":1,)" + uuid + "}",
        R"({"protocolVersion":1,"role":7,"deviceName":"S","lastReceivedSeq":1,)" + uuid + "}",
        R"({"protocolVersion":1,"role":"host","deviceName":"S","lastReceivedSeq":1,"instanceID":"nope"})",
        hello(R"(,"nonce":"not base64!")"),
        hello(R"(,"capabilities":[1])"),
        "[]",
    };
    for (const auto& text : cases)
        EXPECT_THROW(json::decode<HelloPayload>(text), json::JsonError) << text;

    try {
        // The index picks the entry with version 256, so keep that entry second when adding cases.
        // The loop above has already shown that it throws; here only the reported key matters.
        json::decode<HelloPayload>(cases[1]);
    } catch (const json::JsonError& e) {
        EXPECT_EQ(e.path(), "protocolVersion");
    }
}

TEST(PongPayload, ReadsIntegersAndIgnoresExtraKeys)
{
    const auto pong = json::decode<PongPayload>(R"({"t0":100.25,"t1":5,"t2":5.5,"later":true})");
    EXPECT_EQ(pong, (PongPayload { 100.25, 5.0, 5.5 }));
    EXPECT_EQ(json::decode<PongPayload>(json::encodeCompact(pong)), pong);
    // 0.0 and -0.0 compare equal but differ in their bits, so hashing the raw bits would break
    // this.
    EXPECT_EQ(std::hash<PongPayload> {}(PongPayload { 0.0, 1, 2 }),
        std::hash<PongPayload> {}(PongPayload { -0.0, 1, 2 }));
    EXPECT_THROW(json::decode<PongPayload>(R"({"t0":1,"t1":2})"), json::JsonError);
    EXPECT_THROW(json::decode<PongPayload>(R"({"t0":1,"t1":2,"t2":"3"})"), json::JsonError);
}

TEST(AckPayload, EightBigEndianBytes)
{
    EXPECT_EQ(AckPayload::encode(0), Bytes(8, 0));
    EXPECT_EQ(AckPayload::encode(~0ull), Bytes(8, 0xFF));
    EXPECT_EQ(AckPayload::encode(1), (Bytes { 0, 0, 0, 0, 0, 0, 0, 1 }));
    EXPECT_EQ(AckPayload::encode(258), (Bytes { 0, 0, 0, 0, 0, 0, 1, 2 }));
    // A round trip would also pass if both directions used the opposite byte order; the literal
    // bytes above are what fix it, with 258 = 0x0102 ending in 1, 2.
    for (const std::uint64_t v : { 0ull, 1ull, 258ull, 0x0102030405060708ull, ~0ull })
        EXPECT_EQ(AckPayload::decode(AckPayload::encode(v)), v);

    for (const std::size_t size : { 0, 7, 9 })
        EXPECT_FALSE(AckPayload::decode(Bytes(size, 1))) << size;

    // The view covers six zeros, then 1 and 2, giving 258. The outer bytes 0xAA and 0xBB would
    // change the value if decoding strayed outside the span.
    const Bytes longer = { 0xAA, 0, 0, 0, 0, 0, 0, 1, 2, 0xBB };
    EXPECT_EQ(AckPayload::decode(std::span<const std::uint8_t>(longer).subspan(1, 8)), 258u);
}

} // namespace
} // namespace glyphory
