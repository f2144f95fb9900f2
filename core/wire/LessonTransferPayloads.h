#pragma once
// Bodies of the messages that move a recorded lesson from the tablet into the library, file
// by file: the resume question and its answer, the chunks, the completion with the final file
// list, the receipt, and a new title. Reading checks types only: paths, sizes and offsets are
// read as given and the receiver applies its own limits and the safe-path rule.
// Plain values: any thread may encode or decode them.

#include "core/json/JsonKit.h"
#include "core/wire/PayloadHash.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphory {

// One file of a lesson: its bundle-relative path and size.
struct LessonFileInfo {
    std::string path;
    std::int64_t bytes = 0;
    bool operator==(const LessonFileInfo&) const = default;
};

// lessonChunk (tablet to desktop): one piece (at most 1 MiB) of one file of the lesson.
struct LessonChunkPayload {
    Uuid lessonID;
    std::string lessonName;
    std::string path;
    std::int64_t offset = 0;
    std::int64_t totalBytes = 0;
    Bytes data;
    bool operator==(const LessonChunkPayload&) const = default;
};

// lessonResumeQuery (tablet to desktop, unsequenced).
struct LessonResumeQueryPayload {
    Uuid lessonID;
    std::vector<LessonFileInfo> files;
    bool operator==(const LessonResumeQueryPayload&) const = default;
};

// lessonResumeInfo (desktop to tablet, unsequenced): how many leading bytes of each file are
// already held (0 asks for the whole file); `error` is set when the upload is paused.
struct LessonResumeInfoPayload {
    Uuid lessonID;
    bool alreadyInLibrary = false;
    std::map<std::string, std::int64_t> have;
    std::optional<std::string> error;
    bool operator==(const LessonResumeInfoPayload&) const = default;
};

// lessonComplete (tablet to desktop): every file sent; the final list to check against.
struct LessonCompletePayload {
    Uuid lessonID;
    std::string lessonName;
    std::vector<LessonFileInfo> files;
    bool operator==(const LessonCompletePayload&) const = default;
};

// lessonReceived (desktop to tablet): the lesson is installed.
struct LessonReceivedPayload {
    Uuid lessonID;
    bool operator==(const LessonReceivedPayload&) const = default;
};

// lessonTitle (tablet to desktop).
struct LessonTitlePayload {
    Uuid lessonID;
    std::optional<std::string> title;
    bool operator==(const LessonTitlePayload&) const = default;
};

void fromJson(const json::In& in, LessonFileInfo& out);
json::Json toJson(const LessonFileInfo& v);
void fromJson(const json::In& in, LessonChunkPayload& out);
json::Json toJson(const LessonChunkPayload& v);
// The same text as toJson's, written without the tree (chunk bodies are 1 MiB).
void appendCompactText(std::string& out, const LessonChunkPayload& v);
// The lessonChunk message body for `size` bytes at `data`: the very text of appendCompactText,
// written once into the body that goes to the link, without a payload value or a text between.
Bytes lessonChunkBody(const Uuid& lessonID, const std::string& lessonName, const std::string& path,
    std::int64_t offset, std::int64_t totalBytes, const std::uint8_t* data, std::size_t size);
// Reads a chunk body as json::decode<LessonChunkPayload> does, with no tree in between: the
// Base64 text is decoded straight from the parsed document into the chunk's bytes. Anything
// the quick reader declines goes the usual way. None when the body is not a chunk.
std::optional<LessonChunkPayload> decodeLessonChunk(std::string_view text);
// The same answer into `chunk`, its data decoded straight from the body's text into the memory
// `chunk.data` already holds: a receiver that keeps one value decodes chunk after chunk without
// a fresh 1 MiB buffer or a copy of the text. False where decodeLessonChunk gives none (`chunk`
// then unspecified).
bool decodeLessonChunkInto(std::string_view text, LessonChunkPayload& chunk);
void fromJson(const json::In& in, LessonResumeQueryPayload& out);
json::Json toJson(const LessonResumeQueryPayload& v);
void fromJson(const json::In& in, LessonResumeInfoPayload& out);
json::Json toJson(const LessonResumeInfoPayload& v);
void fromJson(const json::In& in, LessonCompletePayload& out);
json::Json toJson(const LessonCompletePayload& v);
void fromJson(const json::In& in, LessonReceivedPayload& out);
json::Json toJson(const LessonReceivedPayload& v);
void fromJson(const json::In& in, LessonTitlePayload& out);
json::Json toJson(const LessonTitlePayload& v);

} // namespace glyphory

GLYPHORY_PAYLOAD_HASH(LessonFileInfo, v.path, v.bytes)
GLYPHORY_PAYLOAD_HASH(LessonChunkPayload, v.lessonID, v.lessonName, v.path, v.offset, v.totalBytes, v.data)
GLYPHORY_PAYLOAD_HASH(LessonResumeQueryPayload, v.lessonID, v.files)
GLYPHORY_PAYLOAD_HASH(LessonResumeInfoPayload, v.lessonID, v.alreadyInLibrary, v.have, v.error)
GLYPHORY_PAYLOAD_HASH(LessonCompletePayload, v.lessonID, v.lessonName, v.files)
GLYPHORY_PAYLOAD_HASH(LessonReceivedPayload, v.lessonID)
GLYPHORY_PAYLOAD_HASH(LessonTitlePayload, v.lessonID, v.title)
