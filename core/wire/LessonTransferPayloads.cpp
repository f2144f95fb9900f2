/*
 * Reads and writes the bodies of a lesson upload. Most types have just a reader and a writer over
 * the JSON kit. The chunk, which carries the file's bytes, also has a direct text writer, a body
 * builder and a quick reader that avoid the JSON tree. Its writers must all yield the same text,
 * and its quick reader leaves whatever it declines to the kit, which has the final say on what is
 * valid.
 */
#include "core/wire/LessonTransferPayloads.h"

#include "core/json/FastParse.h"
#include "core/support/Base64.h"
#include "core/wire/ChunkBody.h"

#include <simdjson.h>

#include <algorithm>
#include <iterator>

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

void fromJson(const In& in, LessonFileInfo& out)
{
    out.path = in.get<std::string>("path");
    out.bytes = in.get<std::int64_t>("bytes");
}

Json toJson(const LessonFileInfo& v)
{
    return Out().set("path", v.path).set("bytes", v.bytes).take();
}

// Assigns into `out` as it goes, unlike the hello reader: if a later member throws, the earlier
// ones have already been replaced.
void fromJson(const In& in, LessonChunkPayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.lessonName = in.get<std::string>("lessonName");
    out.path = in.get<std::string>("path");
    out.offset = in.get<std::int64_t>("offset");
    out.totalBytes = in.get<std::int64_t>("totalBytes");
    out.data = in.get<Bytes>("data");
}

// The order of the calls does not affect the text, because the tree sorts its keys. The two direct
// writers below have to keep that order by hand.
Json toJson(const LessonChunkPayload& v)
{
    return Out()
        .set("lessonID", v.lessonID)
        .set("lessonName", v.lessonName)
        .set("path", v.path)
        .set("offset", v.offset)
        .set("totalBytes", v.totalBytes)
        .set("data", v.data)
        .take();
}

// A new member must go in at its sorted place here and in lessonChunkBody as well as in toJson, or
// the texts drift apart.
void appendCompactText(std::string& out, const LessonChunkPayload& v)
{
    // Members in the tree's (sorted) order.
    json::CompactObject(out)
        .base64("data", v.data)
        .uuid("lessonID", v.lessonID)
        .text("lessonName", v.lessonName)
        .integer("offset", v.offset)
        .text("path", v.path)
        .integer("totalBytes", v.totalBytes)
        .close();
}

// Works because "data" sorts before the other members. They are built as
// {"lessonID":...,"totalBytes":...}, and the data member is then put in front of them, so the
// large Base64 text is written just once, into the final body.
Bytes lessonChunkBody(const Uuid& lessonID, const std::string& lessonName, const std::string& path,
    std::int64_t offset, std::int64_t totalBytes, const std::uint8_t* data, std::size_t size)
{
    // The members after "data", in the tree's order, written first: an invalid name throws
    // before anything is built; their "{" becomes the ",".
    std::string rest;
    json::CompactObject(rest)
        .uuid("lessonID", lessonID)
        .text("lessonName", lessonName)
        .integer("offset", offset)
        .text("path", path)
        .integer("totalBytes", totalBytes)
        .close();
    Bytes body;
    appendDataFirstBody(body, std::move(rest), data, size);
    return body;
}

namespace {

// The chunk's members as the kit reads them (a repeated key: the last wins); false on
// anything else, which the kit then judges.
bool readChunk(const simdjson::dom::element& root, LessonChunkPayload& out)
{
    // These views point into the parsed document, so they hold only while it lives; the
    // assignments below copy name and path into strings of their own.
    std::string_view id, name, path, data;
    const ChunkMember members[] = { { "lessonID", &id }, { "lessonName", &name }, { "path", &path },
        { "offset", &out.offset }, { "totalBytes", &out.totalBytes }, { "data", &data } };
    // The order matters: the first call fills the views that the second converts. The offset and
    // total go straight into `out`, so it may be partly filled when this returns false.
    if (!readChunkMembers(root, members) || !takeChunkIdAndData(id, data, out.lessonID, out.data))
        return false;
    out.lessonName = name;
    out.path = path;
    return true;
}

} // namespace

std::optional<LessonChunkPayload> decodeLessonChunk(std::string_view text)
{
    // If the quick reader gives up half way, this value is dropped and the kit decodes the text
    // afresh, so no leftovers reach the caller.
    LessonChunkPayload chunk;
    if (json::readPlainTree(text, [&](const simdjson::dom::element& root) { return readChunk(root, chunk); }))
        return chunk;
    try {
        // Reached for valid but unusual text as well as for broken text; only the kit's exception
        // turns into no value.
        return json::decode<LessonChunkPayload>(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool decodeLessonChunkInto(std::string_view text, LessonChunkPayload& chunk)
{
    // Passes decodeLessonChunk along as the full decoder, so both entry points accept the same
    // bodies.
    return readChunkInto(text, chunk, [](std::string_view body) { return decodeLessonChunk(body); });
}

void fromJson(const In& in, LessonResumeQueryPayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    // Each element is read by the LessonFileInfo reader above, so one malformed entry makes the
    // whole query unreadable.
    out.files = in.get<std::vector<LessonFileInfo>>("files");
}

Json toJson(const LessonResumeQueryPayload& v)
{
    return Out().set("lessonID", v.lessonID).set("files", v.files).take();
}

void fromJson(const In& in, LessonResumeInfoPayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.alreadyInLibrary = in.get<bool>("alreadyInLibrary");
    out.have = in.get<std::map<std::string, std::int64_t>>("have");
    // Optional here and in the writer, so a reply without an error survives a round trip without
    // turning into one with an empty text.
    out.error = in.opt<std::string>("error");
}

Json toJson(const LessonResumeInfoPayload& v)
{
    return Out()
        .set("lessonID", v.lessonID)
        .set("alreadyInLibrary", v.alreadyInLibrary)
        .set("have", v.have)
        .opt("error", v.error)
        .take();
}

void fromJson(const In& in, LessonCompletePayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.lessonName = in.get<std::string>("lessonName");
    out.files = in.get<std::vector<LessonFileInfo>>("files");
}

Json toJson(const LessonCompletePayload& v)
{
    return Out().set("lessonID", v.lessonID).set("lessonName", v.lessonName).set("files", v.files).take();
}

void fromJson(const In& in, LessonReceivedPayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
}

Json toJson(const LessonReceivedPayload& v)
{
    return Out().set("lessonID", v.lessonID).take();
}

void fromJson(const In& in, LessonTitlePayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    // A title may be missing, but the lesson's ID may not: `get` insists on its member where `opt`
    // yields no value.
    out.title = in.opt<std::string>("title");
}

Json toJson(const LessonTitlePayload& v)
{
    return Out().set("lessonID", v.lessonID).opt("title", v.title).take();
}

} // namespace glyphory
