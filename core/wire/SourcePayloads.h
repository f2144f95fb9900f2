#pragma once
// Bodies of the messages that carry a lesson's sources: the picture the desktop sends back,
// source files uploaded in chunks, the selected source and the sources' order; and the
// description of a canvas source, which arrives as the content of an uploaded file.
// Plain values: any thread may encode or decode them.

#include "core/json/JsonKit.h"
#include "core/lesson/LookSettings.h"
#include "core/wire/PayloadHash.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

// sourceImage (desktop to tablet): a source's picture as JPEG. The bytes are not checked.
struct SourceImagePayload {
    Uuid sourceID;
    Bytes jpeg;
    bool operator==(const SourceImagePayload&) const = default;
};

// photoUpload (tablet to desktop): one chunk of one source file. Reading checks types only;
// `isAcceptableChunk` is the rule a receiver applies before it stores anything.
struct PhotoUploadPayload {
    static constexpr std::int64_t maxChunkBytes = 1'048'576;

    Uuid sourceID;
    std::string fileName;
    std::int64_t offset = 0;
    std::int64_t totalBytes = 0;
    Bytes data;

    // True when the file size is positive, the chunk holds 1…maxChunkBytes bytes and lies
    // wholly inside the announced file. Written so that no sum can overflow.
    bool isAcceptableChunk() const;

    bool operator==(const PhotoUploadPayload&) const = default;
};

// selectSource.
struct SelectSourcePayload {
    Uuid sourceID;
    bool operator==(const SelectSourcePayload&) const = default;
};

// sourceOrder: the sources in the tablet's order; repeats are kept as sent.
struct SourceOrderPayload {
    std::vector<Uuid> sourceIDs;
    bool operator==(const SourceOrderPayload&) const = default;
};

// The content of an uploaded file named "…-canvas.json": both fields optional, `{}` is valid.
struct CanvasSourceSidecar {
    std::optional<NotesBackground> background;
    std::optional<double> pageAspect;
    bool operator==(const CanvasSourceSidecar&) const = default;
};

// True when an uploaded file's name says it holds a CanvasSourceSidecar.
bool isCanvasSidecarFileName(std::string_view fileName);

void fromJson(const json::In& in, SourceImagePayload& out);
json::Json toJson(const SourceImagePayload& v);
void fromJson(const json::In& in, PhotoUploadPayload& out);
json::Json toJson(const PhotoUploadPayload& v);
void fromJson(const json::In& in, SelectSourcePayload& out);
json::Json toJson(const SelectSourcePayload& v);
void fromJson(const json::In& in, SourceOrderPayload& out);
json::Json toJson(const SourceOrderPayload& v);
void fromJson(const json::In& in, CanvasSourceSidecar& out);
json::Json toJson(const CanvasSourceSidecar& v);

} // namespace glyphory

GLYPHORY_PAYLOAD_HASH(SourceImagePayload, v.sourceID, v.jpeg)
GLYPHORY_PAYLOAD_HASH(PhotoUploadPayload, v.sourceID, v.fileName, v.offset, v.totalBytes, v.data)
GLYPHORY_PAYLOAD_HASH(SelectSourcePayload, v.sourceID)
GLYPHORY_PAYLOAD_HASH(SourceOrderPayload, v.sourceIDs)
GLYPHORY_PAYLOAD_HASH(CanvasSourceSidecar, v.background, v.pageAspect)
