#pragma once
// Bodies of the live-ink messages the tablet streams while a lesson is recorded: a stroke's
// begin, its points one by one, its end, the pen drawing that may follow, tool changes and
// chapter marks. Every field is required. Plain values: any thread may encode or decode them.

#include "core/json/JsonKit.h"
#include "core/lesson/Ink.h"
#include "core/wire/PayloadHash.h"

#include <string>

namespace glyphory {

// strokeBegin: everything about a stroke but its points.
struct StrokeBeginPayload {
    Uuid strokeID;
    Uuid sourceID;
    ColourRole colourRole = ColourRole::neutral;
    bool isPointer = false;
    Pane pane;
    InkStyle style;
    bool operator==(const StrokeBeginPayload&) const = default;
};

// strokePoint: one sampled point; its `t` is the sender's session-clock time.
struct StrokePointPayload {
    Uuid strokeID;
    StrokePoint point;
    bool operator==(const StrokePointPayload&) const = default;
};

// strokeEnd.
struct StrokeEndPayload {
    Uuid strokeID;
    bool operator==(const StrokeEndPayload&) const = default;
};

// strokePK: the pen drawing of a stroke that already exists. The bytes are kept as they come;
// nothing here checks that they hold a drawing.
struct StrokePKPayload {
    Uuid strokeID;
    Bytes pkDrawing;
    bool operator==(const StrokePKPayload&) const = default;
};

// toolChange: defined for completeness of the vocabulary; this side neither sends nor reads it.
struct ToolChangePayload {
    ColourRole colourRole = ColourRole::neutral;
    std::string tool;
    bool operator==(const ToolChangePayload&) const = default;
};

// chapterMarker: `t` is the sender's session-clock time.
struct ChapterMarkerPayload {
    std::string title;
    double t = 0;
    bool operator==(const ChapterMarkerPayload&) const = default;
};

void fromJson(const json::In& in, StrokeBeginPayload& out);
json::Json toJson(const StrokeBeginPayload& v);
void fromJson(const json::In& in, StrokePointPayload& out);
json::Json toJson(const StrokePointPayload& v);
void fromJson(const json::In& in, StrokeEndPayload& out);
json::Json toJson(const StrokeEndPayload& v);
void fromJson(const json::In& in, StrokePKPayload& out);
json::Json toJson(const StrokePKPayload& v);
void fromJson(const json::In& in, ToolChangePayload& out);
json::Json toJson(const ToolChangePayload& v);
void fromJson(const json::In& in, ChapterMarkerPayload& out);
json::Json toJson(const ChapterMarkerPayload& v);

} // namespace glyphory

GLYPHORY_PAYLOAD_HASH(StrokeBeginPayload, v.strokeID, v.sourceID, v.colourRole, v.isPointer, v.pane, v.style)
GLYPHORY_PAYLOAD_HASH(StrokePointPayload, v.strokeID, v.point)
GLYPHORY_PAYLOAD_HASH(StrokeEndPayload, v.strokeID)
GLYPHORY_PAYLOAD_HASH(StrokePKPayload, v.strokeID, v.pkDrawing)
GLYPHORY_PAYLOAD_HASH(ToolChangePayload, v.colourRole, v.tool)
GLYPHORY_PAYLOAD_HASH(ChapterMarkerPayload, v.title, v.t)
