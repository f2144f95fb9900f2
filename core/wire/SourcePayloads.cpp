/*
 * Converts the source messages to and from JSON, one fromJson and toJson pair per payload. Each
 * pair must use the same key names, or a value written by one side is not found by the other.
 * Decoding a chunk does not apply isAcceptableChunk; the receiver has to call it separately.
 */
#include "core/wire/SourcePayloads.h"

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

bool PhotoUploadPayload::isAcceptableChunk() const
{
    // Signed, so it compares directly with the int64 fields. The checks on offset come before the
    // subtraction and keep it between 0 and totalBytes. With totalBytes 10 and offset 8, 2 bytes
    // pass and 3 fail; offset 10 leaves room for none.
    const auto size = static_cast<std::int64_t>(data.size());
    return totalBytes > 0 && offset >= 0 && offset <= totalBytes && size >= 1 && size <= maxChunkBytes
        && size <= totalBytes - offset;
}

bool isCanvasSidecarFileName(std::string_view fileName)
{
    // The match is case-sensitive, and the bare suffix on its own also counts.
    return fileName.ends_with("-canvas.json");
}

void fromJson(const In& in, SourceImagePayload& out)
{
    out.sourceID = in.get<Uuid>("sourceID");
    out.jpeg = in.get<Bytes>("jpeg");
}

Json toJson(const SourceImagePayload& v)
{
    return Out().set("sourceID", v.sourceID).set("jpeg", v.jpeg).take();
}

void fromJson(const In& in, PhotoUploadPayload& out)
{
    out.sourceID = in.get<Uuid>("sourceID");
    out.fileName = in.get<std::string>("fileName");
    out.offset = in.get<std::int64_t>("offset");
    out.totalBytes = in.get<std::int64_t>("totalBytes");
    out.data = in.get<Bytes>("data");
}

Json toJson(const PhotoUploadPayload& v)
{
    return Out()
        .set("sourceID", v.sourceID)
        .set("fileName", v.fileName)
        .set("offset", v.offset)
        .set("totalBytes", v.totalBytes)
        .set("data", v.data)
        .take();
}

void fromJson(const In& in, SelectSourcePayload& out)
{
    out.sourceID = in.get<Uuid>("sourceID");
}

Json toJson(const SelectSourcePayload& v)
{
    return Out().set("sourceID", v.sourceID).take();
}

void fromJson(const In& in, SourceOrderPayload& out)
{
    out.sourceIDs = in.get<std::vector<Uuid>>("sourceIDs");
}

Json toJson(const SourceOrderPayload& v)
{
    return Out().set("sourceIDs", v.sourceIDs).take();
}

void fromJson(const In& in, CanvasSourceSidecar& out)
{
    // Read with opt because either field may be missing.
    out.background = in.opt<NotesBackground>("background");
    out.pageAspect = in.opt<double>("pageAspect");
}

Json toJson(const CanvasSourceSidecar& v)
{
    return Out().opt("background", v.background).opt("pageAspect", v.pageAspect).take();
}

} // namespace glyphory
