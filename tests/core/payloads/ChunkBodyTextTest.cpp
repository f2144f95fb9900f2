#include "core/support/Base64.h"
#include "core/wire/LessonTransferPayloads.h"
#include "core/wire/MacExportPayloads.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <span>

namespace glyphory {
namespace {

Bytes randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(random());
    return b;
}

// Chunk bodies are written without the tree; the text must be exactly the tree's, and a bad
// value must fail with the tree's error.
TEST(ChunkBodyText, IsExactlyTheTreesText)
{
    const Uuid id = *Uuid::parse("6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B");
    // Every tail length, bytes that give "/" and "+" in every position, and a big random body.
    std::vector<Bytes> bodies { {}, { 0xFF }, { 0xFF, 0xFF }, { 0xFF, 0xFF, 0xFF },
        { 0xFC, 0x0F, 0xC0, 0xFF }, Bytes(300, 0xFF), randomBytes(5, 1), randomBytes(1 << 20, 2) };
    for (unsigned i = 0; i < 64; ++i)
        bodies.push_back(randomBytes(i, 100 + i));
    const std::vector<std::string> names { "Evening light", "a/b \"quoted\" \\ é 日本", "" };
    LessonChunkPayload kept { id, "before", "p", 0, 1, Bytes(3000, 7) };
    VideoChunkPayload keptVideo { id, 0, 1, Bytes(3000, 7) };
    for (const Bytes& data : bodies) {
        for (const std::string& name : names) {
            const LessonChunkPayload lesson { id, name, "video/selfie.mov", -3, 9'437'184, data };
            const std::string text = json::encodeCompact(lesson);
            ASSERT_EQ(text, json::dumpCompact(toJson(lesson))) << data.size() << " bytes, " << name;
            EXPECT_EQ(json::decode<LessonChunkPayload>(text), lesson);
            EXPECT_EQ(decodeLessonChunk(text), lesson);
            // Into a value kept from the chunk before, whatever its buffer held.
            ASSERT_TRUE(decodeLessonChunkInto(text, kept)) << data.size() << " bytes, " << name;
            EXPECT_EQ(kept, lesson);
            // The body the pad's upload hands to the link, written from the bytes alone.
            const Bytes body = lessonChunkBody(
                id, name, lesson.path, lesson.offset, lesson.totalBytes, data.data(), data.size());
            EXPECT_EQ(std::string(body.begin(), body.end()), text) << data.size() << " bytes, " << name;
        }
        const VideoChunkPayload video { id, 1 << 20, 5 << 20, data };
        ASSERT_EQ(json::encodeCompact(video), json::dumpCompact(toJson(video))) << data.size() << " bytes";
        EXPECT_EQ(json::decode<VideoChunkPayload>(json::encodeCompact(video)), video);
        EXPECT_EQ(decodeVideoChunk(json::encodeCompact(video)), video);
        ASSERT_TRUE(decodeVideoChunkInto(json::encodeCompact(video), keptVideo)) << data.size() << " bytes";
        EXPECT_EQ(keptVideo, video);
        // The body the video sender hands to the link, written from the bytes alone.
        const Bytes body = videoChunkBody(id, video.offset, video.totalBytes, data.data(), data.size());
        ASSERT_EQ(std::string(body.begin(), body.end()), json::dumpCompact(toJson(video)))
            << data.size() << " bytes";
    }

    const LessonChunkPayload bad { id, "Evening \xC3\x28", "p", 0, 1, { 1, 2, 3 } };
    const std::function<void()> writers[] = { [&] { json::encodeCompact(bad); },
        [&] { lessonChunkBody(id, bad.lessonName, bad.path, 0, 1, bad.data.data(), bad.data.size()); } };
    for (const auto& write : writers) {
        try {
            write();
            ADD_FAILURE() << "written";
        } catch (const json::JsonError& e) {
            EXPECT_EQ(e.path(), "lessonName");
            EXPECT_EQ(e.message(), "The text is not valid UTF-8.");
        }
    }
}

// The receivers' quick readers of lesson and video chunk bodies read what the kit reads, and
// refuse what it refuses, whatever form the text takes.
// The quick reader answers what the kit answers for each text: the same chunk, or none.
template<class Payload, class Decode>
void expectAgreesWithTheKit(std::span<const std::string> texts, Decode decode)
{
    for (const std::string& text : texts) {
        std::optional<Payload> kit;
        try {
            kit = json::decode<Payload>(text);
        } catch (const std::exception&) { }
        EXPECT_EQ(decode(text), kit) << text;
    }
}

TEST(ChunkBodyText, TheQuickReaderAgreesWithTheKit)
{
    const std::string id = "\"lessonID\":\"6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B\"";
    const std::string rest = "\"lessonName\":\"n\",\"path\":\"a/b\",\"offset\":3,\"totalBytes\":9";
    const std::string texts[] = {
        "{" + id + "," + rest + ",\"data\":\"AQID\"}",
        // Members in any order, spaces, an escaped slash, a unicode escape (the kit's way).
        "{ \"data\" : \"+\\/8=\" , " + rest + " , " + id + " }",
        "{" + id + "," + rest + ",\"data\":\"AQID\",\"lessonName\":\"\\u00e9\"}",
        // A repeated key: the last wins; an unknown one is ignored.
        "{" + id + "," + rest + ",\"data\":\"AAAA\",\"data\":\"AQID\",\"extra\":[1]}",
        // Refused: a member missing, of another type, a fraction, bad Base64 or a bad id.
        "{" + rest + ",\"data\":\"AQID\"}",
        "{" + id + "," + rest + ",\"data\":[1,2,3]}",
        "{" + id + ",\"lessonName\":\"n\",\"path\":\"p\",\"offset\":3.5,\"totalBytes\":9,\"data\":\"\"}",
        "{" + id + ",\"lessonName\":\"n\",\"path\":\"p\",\"offset\":1e2,\"totalBytes\":9,\"data\":\"\"}",
        "{" + id + "," + rest + ",\"data\":\"AQI\"}",
        "{\"lessonID\":\"nope\"," + rest + ",\"data\":\"AQID\"}",
        "{" + id + "," + rest + ",\"data\":\"AQID\"",
        "[]",
    };
    expectAgreesWithTheKit<LessonChunkPayload>(texts, decodeLessonChunk);
    EXPECT_EQ(decodeLessonChunk(texts[1])->data, (Bytes { 0xFB, 0xFF }));

    // The reader that decodes into a kept value, on these and on what only it looks at: where the
    // data string ends, its escapes, and long data with a flaw deep inside.
    const std::string longData = base64Encode(Bytes(3000, 0xFB));
    auto flawed = [&](std::size_t at, char c) {
        std::string d = longData;
        d[at] = c;
        return "{" + id + "," + rest + ",\"data\":\"" + d + "\"}";
    };
    std::vector<std::string> more(std::begin(texts), std::end(texts));
    for (const std::string& text : {
             "{" + id + "," + rest + ",\"data\":\"AQ\\u0049D\"}",
             "{\"d\\u0061ta\":\"AQID\"," + id + "," + rest + "}",
             "{" + id + "," + rest + ",\"data\":\"AQ\\\"ID\"}",
             "{" + id + "," + rest + ",\"data\":\"AQ\\\\ID\"}",
             "{" + id + "," + rest + ",\"data\":\"" + longData + "\"}",
             "{" + id
                 + ",\"lessonName\":\"{[\\\"\",\"x\":{\"data\":[\"}\"]},\"path\":\"p\",\"offset\":3,"
                   "\"totalBytes\":9,\"data\":\"AQID\"}",
             "{" + id + "," + rest + ",\"data\":\"AQID\"} x",
             flawed(1000, '*'),
             flawed(1000, '='),
             flawed(2001, '\\'),
             flawed(3, '-'),
         })
        more.push_back(text);
    LessonChunkPayload kept { Uuid::random(), "kept", "k", 1, 2, Bytes(70000, 1) };
    expectAgreesWithTheKit<LessonChunkPayload>(more, [&](std::string_view text) {
        return decodeLessonChunkInto(text, kept) ? std::optional(kept) : std::nullopt;
    });

    const std::string at = "\"offset\":3,\"totalBytes\":9";
    const std::string videos[] = {
        "{" + id + "," + at + ",\"data\":\"AQID\"}",
        "{ \"data\" : \"+\\/8=\" , " + at + " , " + id + " }",
        "{" + id + "," + at + ",\"data\":\"AAAA\",\"data\":\"AQID\",\"lessonName\":1}",
        "{" + at + ",\"data\":\"AQID\"}",
        "{" + id + "," + at + ",\"data\":[1,2,3]}",
        "{" + id + ",\"offset\":3.5,\"totalBytes\":9,\"data\":\"\"}",
        "{" + id + ",\"offset\":3,\"totalBytes\":\"9\",\"data\":\"\"}",
        "{" + id + "," + at + ",\"data\":\"AQI\"}",
        "{\"lessonID\":\"nope\"," + at + ",\"data\":\"AQID\"}",
        "{" + id + "," + at + ",\"data\":\"AQID\"",
        "[]",
    };
    expectAgreesWithTheKit<VideoChunkPayload>(videos, decodeVideoChunk);
    EXPECT_EQ(decodeVideoChunk(videos[1])->data, (Bytes { 0xFB, 0xFF }));
    VideoChunkPayload keptVideo { Uuid::random(), 1, 2, Bytes(70000, 1) };
    expectAgreesWithTheKit<VideoChunkPayload>(videos, [&](std::string_view text) {
        return decodeVideoChunkInto(text, keptVideo) ? std::optional(keptVideo) : std::nullopt;
    });
}

// Base64 as a chunk body holds it, decoded into a reused buffer: the same bytes as the plain
// decoder for every length and every "/" escaped or not, and the same refusals.
TEST(ChunkBodyText, TheEscapedDecoderAgreesWithThePlainOne)
{
    Bytes out(5, 9);
    for (std::size_t n : { 0, 1, 2, 3, 4, 31, 32, 33, 47, 48, 49, 95, 96, 97, 1000, 1 << 20 }) {
        const Bytes data = randomBytes(n, 7 + unsigned(n));
        const std::string plain = base64Encode(data);
        Bytes escapedText(base64EscapedRoom(n));
        const char* begin = reinterpret_cast<const char*>(escapedText.data());
        const char* end
            = base64EncodeEscapingSlashes(data.data(), n, reinterpret_cast<char*>(escapedText.data()));
        for (const std::string_view text :
            { std::string_view(plain), std::string_view(begin, std::size_t(end - begin)) }) {
            ASSERT_TRUE(base64DecodeEscapedInto(text, out)) << n;
            EXPECT_EQ(out, data) << n;
        }
    }
    // One flaw at each place of a text long enough for the wide path: refused like the plain
    // decoder refuses it (an escape other than "\/" is refused too).
    const std::string good = base64Encode(randomBytes(150, 3));
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (const char c : { '*', '=', '-', '\\', '\0', '\x80' }) {
            std::string text = good;
            text[at] = c;
            EXPECT_EQ(base64DecodeEscapedInto(text, out), base64Decode(text).has_value())
                << at << " " << int(c);
        }
        std::string escaped = good;
        escaped.insert(at, "\\");
        EXPECT_EQ(base64DecodeEscapedInto(escaped, out), good[at] == '/') << at;
    }
    EXPECT_FALSE(base64DecodeEscapedInto("AQI", out));
    EXPECT_FALSE(base64DecodeEscapedInto("AQID\\", out));
}

} // namespace
} // namespace glyphory
