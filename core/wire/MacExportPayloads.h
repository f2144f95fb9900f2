#pragma once
// Bodies of the exchange in which the tablet asks the desktop for a video of a lesson: the
// request with its look settings, progress reports, failure, and the finished video streamed
// back in chunks with a completion. Reading checks types only: an unsupported height, an
// unknown orientation or look text, or a negative offset reads as given and the export
// service decides. Plain values: any thread may encode or decode them.

#include "core/json/JsonKit.h"
#include "core/lesson/LookSettings.h"
#include "core/wire/PayloadHash.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glyphory {

// macExportRequest (tablet to desktop). The look texts travel as the raw values of the
// lesson's look enumerations and are not checked here. Written with the extra key
// "cleanVoice": false, which older receivers expect; reading never looks at it.
struct MacExportRequestPayload {
    Uuid lessonID;
    std::int64_t outputHeight = 0;
    std::string orientation;
    bool removePenTaps = false;
    std::optional<std::int64_t> resumeOffset;
    std::optional<bool> selfieMirrored;
    std::optional<SelfieCrop> selfieCrop;
    std::optional<std::string> selfiePlacement;
    std::optional<std::string> stageStyle;
    std::optional<std::string> aspect;
    std::optional<std::string> tallLayout;
    std::optional<std::string> tallStyle;
    std::optional<ShadowSettings> cardShadow;
    std::optional<ShadowSettings> inkShadow;
    std::optional<std::string> selfieSize;
    std::optional<std::string> selfieShape;
    std::optional<bool> selfieFlipVertical;
    std::optional<bool> selfieUpsideDown;
    std::optional<bool> videoSound;
    std::optional<bool> videoSoundChosen;
    std::optional<std::string> stageBackground;
    std::optional<bool> exportSharpen;
    bool operator==(const MacExportRequestPayload&) const = default;
};

// macExportProgress (desktop to tablet). `stage` is a stage word ("queued", "waiting",
// "rendering", "sending", "paused", "resumed", "cancelled"); any text reads.
struct MacExportProgressPayload {
    Uuid lessonID;
    double fraction = 0;
    std::optional<double> etaSeconds;
    std::string stage;
    std::optional<std::int64_t> queueAhead;
    std::optional<double> framesPerSecond;
    std::optional<std::int64_t> bytesTransferred;
    std::optional<std::int64_t> totalBytes;

    // The same report with nothing that JSON cannot carry: a non-finite fraction becomes 0
    // (NaN, -infinity) or 1 (+infinity); a non-finite estimate or speed becomes absent.
    // Writing applies this, so a report is always sent rather than dropped.
    MacExportProgressPayload sanitised() const;

    bool operator==(const MacExportProgressPayload&) const = default;
};

// macExportFailed (desktop to tablet): `message` is a sentence for the user.
struct MacExportFailedPayload {
    Uuid lessonID;
    std::string message;
    bool operator==(const MacExportFailedPayload&) const = default;
};

// videoChunk (desktop to tablet): one piece (at most 1 MiB) of the finished video.
struct VideoChunkPayload {
    Uuid lessonID;
    std::int64_t offset = 0;
    std::int64_t totalBytes = 0;
    Bytes data;
    bool operator==(const VideoChunkPayload&) const = default;
};

// videoComplete (desktop to tablet): every piece has been sent; `outputHeight` is the
// request's.
struct VideoCompletePayload {
    Uuid lessonID;
    std::int64_t totalBytes = 0;
    std::int64_t outputHeight = 0;
    bool operator==(const VideoCompletePayload&) const = default;
};

void fromJson(const json::In& in, MacExportRequestPayload& out);
json::Json toJson(const MacExportRequestPayload& v);
void fromJson(const json::In& in, MacExportProgressPayload& out);
json::Json toJson(const MacExportProgressPayload& v);
void fromJson(const json::In& in, MacExportFailedPayload& out);
json::Json toJson(const MacExportFailedPayload& v);
void fromJson(const json::In& in, VideoChunkPayload& out);
json::Json toJson(const VideoChunkPayload& v);
// The same text as toJson's, written without the tree (chunk bodies are 1 MiB).
void appendCompactText(std::string& out, const VideoChunkPayload& v);
// The videoChunk message body for `size` bytes at `data`: the very text of appendCompactText,
// written once into the body that goes to the link, without a payload value or a text between.
Bytes videoChunkBody(const Uuid& lessonID, std::int64_t offset, std::int64_t totalBytes,
    const std::uint8_t* data, std::size_t size);
// Reads a videoChunk body as json::decode<VideoChunkPayload> does, with no tree in between: the
// Base64 text is decoded straight from the parsed document into the chunk's bytes. Anything the
// quick reader declines goes the usual way. None when the body is not a chunk.
std::optional<VideoChunkPayload> decodeVideoChunk(std::string_view text);
// The same answer into `chunk`, its data decoded into the memory `chunk.data` already holds (see
// decodeLessonChunkInto). False where decodeVideoChunk gives none.
bool decodeVideoChunkInto(std::string_view text, VideoChunkPayload& chunk);
void fromJson(const json::In& in, VideoCompletePayload& out);
json::Json toJson(const VideoCompletePayload& v);

} // namespace glyphory

GLYPHORY_PAYLOAD_HASH(MacExportRequestPayload, v.lessonID, v.outputHeight, v.orientation, v.removePenTaps,
    v.resumeOffset, v.selfieMirrored, v.selfieCrop, v.selfiePlacement, v.stageStyle, v.aspect, v.tallLayout,
    v.tallStyle, v.cardShadow, v.inkShadow, v.selfieSize, v.selfieShape, v.selfieFlipVertical,
    v.selfieUpsideDown, v.videoSound, v.videoSoundChosen, v.stageBackground, v.exportSharpen)
GLYPHORY_PAYLOAD_HASH(MacExportProgressPayload, v.lessonID, v.fraction, v.etaSeconds, v.stage, v.queueAhead,
    v.framesPerSecond, v.bytesTransferred, v.totalBytes)
GLYPHORY_PAYLOAD_HASH(MacExportFailedPayload, v.lessonID, v.message)
GLYPHORY_PAYLOAD_HASH(VideoChunkPayload, v.lessonID, v.offset, v.totalBytes, v.data)
GLYPHORY_PAYLOAD_HASH(VideoCompletePayload, v.lessonID, v.totalBytes, v.outputHeight)
