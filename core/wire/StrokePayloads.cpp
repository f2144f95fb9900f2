/*
 * Translates the live-ink message bodies to and from JSON, with one reader and one writer per
 * payload. Each key is spelled once in the reader and once in the writer, so a renamed or added
 * field has to change in both, and in the header's hash list. A reader fills the caller's struct
 * field by field without undoing anything, so if one get throws, the fields before it already hold
 * new values.
 */
#include "core/wire/StrokePayloads.h"

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

void fromJson(const In& in, StrokeBeginPayload& out)
{
    out.strokeID = in.get<Uuid>("strokeID");
    out.sourceID = in.get<Uuid>("sourceID");
    out.colourRole = in.get<ColourRole>("colourRole");
    out.isPointer = in.get<bool>("isPointer");
    out.pane = in.get<Pane>("pane");
    out.style = in.get<InkStyle>("style");
}

Json toJson(const StrokeBeginPayload& v)
{
    return Out()
        .set("strokeID", v.strokeID)
        .set("sourceID", v.sourceID)
        .set("colourRole", v.colourRole)
        .set("isPointer", v.isPointer)
        .set("pane", v.pane)
        .set("style", v.style)
        .take();
}

void fromJson(const In& in, StrokePointPayload& out)
{
    out.strokeID = in.get<Uuid>("strokeID");
    out.point = in.get<StrokePoint>("point");
}

Json toJson(const StrokePointPayload& v)
{
    return Out().set("strokeID", v.strokeID).set("point", v.point).take();
}

void fromJson(const In& in, StrokeEndPayload& out)
{
    out.strokeID = in.get<Uuid>("strokeID");
}

Json toJson(const StrokeEndPayload& v)
{
    return Out().set("strokeID", v.strokeID).take();
}

void fromJson(const In& in, StrokePKPayload& out)
{
    out.strokeID = in.get<Uuid>("strokeID");
    out.pkDrawing = in.get<Bytes>("pkDrawing");
}

Json toJson(const StrokePKPayload& v)
{
    return Out().set("strokeID", v.strokeID).set("pkDrawing", v.pkDrawing).take();
}

void fromJson(const In& in, ToolChangePayload& out)
{
    out.colourRole = in.get<ColourRole>("colourRole");
    // Plain text, not an enum like the role above: a tool name nobody has heard of is still
    // accepted here.
    out.tool = in.get<std::string>("tool");
}

Json toJson(const ToolChangePayload& v)
{
    return Out().set("colourRole", v.colourRole).set("tool", v.tool).take();
}

void fromJson(const In& in, ChapterMarkerPayload& out)
{
    out.title = in.get<std::string>("title");
    out.t = in.get<double>("t");
}

Json toJson(const ChapterMarkerPayload& v)
{
    return Out().set("title", v.title).set("t", v.t).take();
}

} // namespace glyphory
