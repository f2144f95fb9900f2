/*
 * Turns the bodies of the video export exchange into JSON and back. Requests, reports and
 * completions go key by key, and each reader and writer pair must agree on the key names. Chunks
 * have a second, quicker path each way: reading tries a plain parse before the general decoder,
 * and writing builds the text directly, which has to match the tree's text exactly. Nothing here
 * keeps state between calls.
 */
#include "core/wire/MacExportPayloads.h"

#include "core/json/FastParse.h"
#include "core/support/Base64.h"
#include "core/wire/ChunkBody.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

// Values go straight into `out`, so a read that throws halfway leaves the earlier fields changed.
// A new setting needs a line here and one in toJson under the same key; the defaulted equality
// picks it up unaided, the hash list in the header does not.
void fromJson(const In& in, MacExportRequestPayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.outputHeight = in.get<std::int64_t>("outputHeight");
    out.orientation = in.get<std::string>("orientation");
    out.removePenTaps = in.get<bool>("removePenTaps");
    out.resumeOffset = in.opt<std::int64_t>("resumeOffset");
    out.selfieMirrored = in.opt<bool>("selfieMirrored");
    out.selfieCrop = in.opt<SelfieCrop>("selfieCrop");
    out.selfiePlacement = in.opt<std::string>("selfiePlacement");
    out.stageStyle = in.opt<std::string>("stageStyle");
    out.aspect = in.opt<std::string>("aspect");
    out.tallLayout = in.opt<std::string>("tallLayout");
    out.tallStyle = in.opt<std::string>("tallStyle");
    out.cardShadow = in.opt<ShadowSettings>("cardShadow");
    out.inkShadow = in.opt<ShadowSettings>("inkShadow");
    out.selfieSize = in.opt<std::string>("selfieSize");
    out.selfieShape = in.opt<std::string>("selfieShape");
    out.selfieFlipVertical = in.opt<bool>("selfieFlipVertical");
    out.selfieUpsideDown = in.opt<bool>("selfieUpsideDown");
    out.videoSound = in.opt<bool>("videoSound");
    out.videoSoundChosen = in.opt<bool>("videoSoundChosen");
    out.stageBackground = in.opt<std::string>("stageBackground");
    out.exportSharpen = in.opt<bool>("exportSharpen");
}

// "cleanVoice" has no field behind it, so a request that arrived with true is written back with
// false.
Json toJson(const MacExportRequestPayload& v)
{
    return Out()
        .set("lessonID", v.lessonID)
        .set("outputHeight", v.outputHeight)
        .set("orientation", v.orientation)
        .set("removePenTaps", v.removePenTaps)
        .set("cleanVoice", false)
        .opt("resumeOffset", v.resumeOffset)
        .opt("selfieMirrored", v.selfieMirrored)
        .opt("selfieCrop", v.selfieCrop)
        .opt("selfiePlacement", v.selfiePlacement)
        .opt("stageStyle", v.stageStyle)
        .opt("aspect", v.aspect)
        .opt("tallLayout", v.tallLayout)
        .opt("tallStyle", v.tallStyle)
        .opt("cardShadow", v.cardShadow)
        .opt("inkShadow", v.inkShadow)
        .opt("selfieSize", v.selfieSize)
        .opt("selfieShape", v.selfieShape)
        .opt("selfieFlipVertical", v.selfieFlipVertical)
        .opt("selfieUpsideDown", v.selfieUpsideDown)
        .opt("videoSound", v.videoSound)
        .opt("videoSoundChosen", v.videoSoundChosen)
        .opt("stageBackground", v.stageBackground)
        .opt("exportSharpen", v.exportSharpen)
        .take();
}

// Works on a copy, so the report it is called on keeps its raw numbers. Finite values pass
// unchanged, even a fraction of 1.2.
MacExportProgressPayload MacExportProgressPayload::sanitised() const
{
    MacExportProgressPayload out = *this;
    // NaN is tested apart because isinf is false for it. The fraction is a required key and must
    // end up as a number, whereas the two optional values below can drop out.
    if (std::isnan(out.fraction))
        out.fraction = 0;
    else if (std::isinf(out.fraction))
        out.fraction = out.fraction > 0 ? 1 : 0;
    // With 300 frames left at a speed of 0 the estimate would be infinite; the report then goes
    // out without one.
    if (out.etaSeconds && !std::isfinite(*out.etaSeconds))
        out.etaSeconds.reset();
    if (out.framesPerSecond && !std::isfinite(*out.framesPerSecond))
        out.framesPerSecond.reset();
    return out;
}

void fromJson(const In& in, MacExportProgressPayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.fraction = in.get<double>("fraction");
    out.etaSeconds = in.opt<double>("etaSeconds");
    out.stage = in.get<std::string>("stage");
    out.queueAhead = in.opt<std::int64_t>("queueAhead");
    out.framesPerSecond = in.opt<double>("framesPerSecond");
    out.bytesTransferred = in.opt<std::int64_t>("bytesTransferred");
    out.totalBytes = in.opt<std::int64_t>("totalBytes");
}

Json toJson(const MacExportProgressPayload& report)
{
    // A render that has not measured its speed yet can divide by zero; the tablet should
    // still hear that the export is alive.
    const MacExportProgressPayload v = report.sanitised();
    return Out()
        .set("lessonID", v.lessonID)
        .set("fraction", v.fraction)
        .opt("etaSeconds", v.etaSeconds)
        .set("stage", v.stage)
        .opt("queueAhead", v.queueAhead)
        .opt("framesPerSecond", v.framesPerSecond)
        .opt("bytesTransferred", v.bytesTransferred)
        .opt("totalBytes", v.totalBytes)
        .take();
}

void fromJson(const In& in, MacExportFailedPayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.message = in.get<std::string>("message");
}

Json toJson(const MacExportFailedPayload& v)
{
    return Out().set("lessonID", v.lessonID).set("message", v.message).take();
}

// Reads the types only: an offset beyond totalBytes, or data that would run past it, is not
// refused here.
void fromJson(const In& in, VideoChunkPayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.offset = in.get<std::int64_t>("offset");
    out.totalBytes = in.get<std::int64_t>("totalBytes");
    out.data = in.get<Bytes>("data");
}

namespace {

// The chunk's members as the kit reads them (a repeated key: the last wins); false on anything
// else, which the kit then judges.
bool readVideoChunk(const simdjson::dom::element& root, VideoChunkPayload& out)
{
    // Both views point into the parsed document, not into memory of their own, so the id and the
    // Base64 text have to be decoded before this function returns. The two numbers are written
    // straight into `out`.
    std::string_view id, data;
    const ChunkMember members[] = { { "lessonID", &id }, { "offset", &out.offset },
        { "totalBytes", &out.totalBytes }, { "data", &data } };
    return readChunkMembers(root, members) && takeChunkIdAndData(id, data, out.lessonID, out.data);
}

} // namespace

std::optional<VideoChunkPayload> decodeVideoChunk(std::string_view text)
{
    VideoChunkPayload chunk;
    // A declined quick read may already have set some of the chunk's fields. That does no harm,
    // since the fallback below builds a new value and this one is dropped.
    if (json::readPlainTree(
            text, [&](const simdjson::dom::element& root) { return readVideoChunk(root, chunk); }))
        return chunk;
    try {
        return json::decode<VideoChunkPayload>(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Suits a caller that takes many chunks in a row: passing the same chunk again reuses its buffer.
// The lambda supplies decodeVideoChunk as the ordinary way to read a body.
bool decodeVideoChunkInto(std::string_view text, VideoChunkPayload& chunk)
{
    return readChunkInto(text, chunk, [](std::string_view body) { return decodeVideoChunk(body); });
}

Json toJson(const VideoChunkPayload& v)
{
    return Out()
        .set("lessonID", v.lessonID)
        .set("offset", v.offset)
        .set("totalBytes", v.totalBytes)
        .set("data", v.data)
        .take();
}

namespace {

// Members in the tree's (sorted) order: "data" first, then the rest written as an object of its
// own whose "{" becomes the ",".
template<class Container>
void writeVideoChunk(Container& out, const Uuid& lessonID, std::int64_t offset, std::int64_t totalBytes,
    const std::uint8_t* data, std::size_t size)
{
    // The container is a template parameter so that one routine writes both the string and the
    // message body, which keeps their texts identical. The members are added in alphabetical order
    // to match toJson; a new one must go in at its sorted place.
    std::string rest;
    json::CompactObject(rest)
        .uuid("lessonID", lessonID)
        .integer("offset", offset)
        .integer("totalBytes", totalBytes)
        .close();
    // For the bytes 1, 2, 3 at offset 0 of 3 the text starts {"data":"AQID" and goes on with
    // ,"lessonID": and the id, then "offset":0 and "totalBytes":3.
    appendDataFirstBody(out, std::move(rest), data, size);
}

} // namespace

void appendCompactText(std::string& out, const VideoChunkPayload& v)
{
    writeVideoChunk(out, v.lessonID, v.offset, v.totalBytes, v.data.data(), v.data.size());
}

// The bytes at `data` need to stay valid only during the call, as the body holds its own Base64
// text of them. The offset and total are written as given, without a check against `size`.
Bytes videoChunkBody(const Uuid& lessonID, std::int64_t offset, std::int64_t totalBytes,
    const std::uint8_t* data, std::size_t size)
{
    Bytes body;
    writeVideoChunk(body, lessonID, offset, totalBytes, data, size);
    return body;
}

void fromJson(const In& in, VideoCompletePayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.totalBytes = in.get<std::int64_t>("totalBytes");
    out.outputHeight = in.get<std::int64_t>("outputHeight");
}

Json toJson(const VideoCompletePayload& v)
{
    return Out()
        .set("lessonID", v.lessonID)
        .set("totalBytes", v.totalBytes)
        .set("outputHeight", v.outputHeight)
        .take();
}

} // namespace glyphory
