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
    for (const Bytes& data : bodies) {
        for (const std::string& name : names) {
            const LessonChunkPayload lesson { id, name, "video/selfie.mov", -3, 9'437'184, data };
            const std::string text = json::encodeCompact(lesson);
            ASSERT_EQ(text, json::dumpCompact(toJson(lesson))) << data.size() << " bytes, " << name;
            EXPECT_EQ(json::decode<LessonChunkPayload>(text), lesson);
            EXPECT_EQ(decodeLessonChunk(text), lesson);
            // The body the pad's upload hands to the link, written from the bytes alone.
            const Bytes body = lessonChunkBody(
                id, name, lesson.path, lesson.offset, lesson.totalBytes, data.data(), data.size());
            EXPECT_EQ(std::string(body.begin(), body.end()), text) << data.size() << " bytes, " << name;
        }
        const VideoChunkPayload video { id, 1 << 20, 5 << 20, data };
        ASSERT_EQ(json::encodeCompact(video), json::dumpCompact(toJson(video))) << data.size() << " bytes";
        EXPECT_EQ(json::decode<VideoChunkPayload>(json::encodeCompact(video)), video);
        EXPECT_EQ(decodeVideoChunk(json::encodeCompact(video)), video);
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
}

} // namespace
} // namespace glyphory
