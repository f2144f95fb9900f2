/*
 * Turns strokes and their parts into JSON and back, and gives each colour role its fixed colour
 * and line pattern. A stroke is read member by member; its points, style and pane go through the
 * readers here, and the writers use the same keys, so a key changed on one side must change on the
 * other. Colours pass from role to hex text to components, which keeps one table as the source of
 * both forms.
 */
#include "core/lesson/Ink.h"

#include <charconv>

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

std::string_view colourHex(ColourRole role)
{
    switch (role) {
    case ColourRole::lightDirection:
        return "#F0E442";
    case ColourRole::pose:
        return "#56B4E9";
    case ColourRole::composition:
        return "#009E73";
    case ColourRole::mistake:
        return "#D55E00";
    case ColourRole::emphasis:
        return "#CC79A7";
    case ColourRole::neutral:
        return "#000000";
    case ColourRole::technical:
        return "#0072B2";
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // about a role added without a colour.
    return "#000000";
}

RGB rgbFromHex(std::string_view hex)
{
    if (!hex.empty() && hex.front() == '#')
        hex.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    // The whole text has to be consumed: from_chars stops quietly at the first bad digit, so "12G"
    // would otherwise pass as 0x12. More digits than 32 bits can hold set ec and also give black.
    if (hex.empty() || ec != std::errc() || end != hex.data() + hex.size())
        value = 0;
    // Each component is one byte scaled to 0…1. "#56B4E9" gives 86/255, 180/255 and 233/255, about
    // 0.34, 0.71 and 0.91.
    return { ((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0 };
}

RGB colourRGB(ColourRole role)
{
    return rgbFromHex(colourHex(role));
}

RoleCue colourCue(ColourRole role)
{
    switch (role) {
    case ColourRole::mistake:
        return RoleCue::dashed;
    case ColourRole::technical:
        return RoleCue::dotted;
    // A role added later falls in here and draws solid until it gets a case of its own.
    default:
        return RoleCue::solid;
    }
}

Stroke Stroke::make(Uuid id, Uuid sourceID, std::vector<StrokePoint> points, ColourRole role, InkStyle style,
    StrokeOrigin origin, bool isPointer, Pane pane)
{
    Stroke s;
    s.id = id;
    s.sourceID = sourceID;
    // Both times are taken before the points are moved out below; afterwards the parameter can no
    // longer be relied on. Points are not sorted here, so the caller passes them in time order.
    s.tStart = points.empty() ? 0 : points.front().t;
    s.tEnd = points.empty() ? 0 : points.back().t;
    s.points = std::move(points);
    s.colourRole = role;
    s.style = std::move(style);
    s.origin = origin;
    s.isPointer = isPointer;
    s.pane = std::move(pane);
    return s;
}

void fromJson(const In& in, InkStyle& out)
{
    out.penID = in.get<std::string>("penID");
    out.width = in.get<double>("width");
    out.opacity = in.get<double>("opacity");
    out.colorHex = in.opt<std::string>("colorHex");
}

Json toJson(const InkStyle& v)
{
    return Out()
        .set("penID", v.penID)
        .set("width", v.width)
        .set("opacity", v.opacity)
        .opt("colorHex", v.colorHex)
        .take();
}

void fromJson(const In& in, Pane& out)
{
    // The index is the position in this list, so 0 means photo and the rest of the function
    // handles note.
    const auto c = json::taggedCase(in, { "photo", "note" });
    if (c.index == 0) {
        out = PhotoPane {};
        return;
    }
    const In payload(*c.value, in, c.key);
    out = NotePane { payload.get<Uuid>("pageID") };
}

Json toJson(const Pane& v)
{
    if (const auto* note = std::get_if<NotePane>(&v))
        return json::tagged("note", Out().set("pageID", note->pageID).take());
    return json::tagged("photo");
}

void fromJson(const In& in, StrokePoint& out)
{
    // The hot path of big strokes.json files: look members up once each.
    out.t = in.get<double>("t");
    out.x = in.get<double>("x");
    out.y = in.get<double>("y");
    out.pressure = in.get<double>("pressure");
    out.altitude = in.opt<double>("altitude");
    out.azimuth = in.opt<double>("azimuth");
}

Json toJson(const StrokePoint& v)
{
    return Out()
        .set("t", v.t)
        .set("x", v.x)
        .set("y", v.y)
        .set("pressure", v.pressure)
        .opt("altitude", v.altitude)
        .opt("azimuth", v.azimuth)
        .take();
}

void fromJson(const In& in, Stroke& out)
{
    out.id = in.get<Uuid>("id");
    out.sourceID = in.get<Uuid>("sourceID");
    out.points = in.get<std::vector<StrokePoint>>("points");
    // The stored times are taken as they stand and not worked out again from the points, unlike in
    // make().
    out.tStart = in.get<double>("tStart");
    out.tEnd = in.get<double>("tEnd");
    out.colourRole = in.get<ColourRole>("colourRole");
    out.style = in.get<InkStyle>("style");
    out.origin = in.get<StrokeOrigin>("origin");
    out.isPointer = in.get<bool>("isPointer");
    out.pane = in.get<Pane>("pane");
    out.tRemoved = in.opt<double>("tRemoved");
    out.pkDrawing = in.opt<Bytes>("pkDrawing");
}

Json toJson(const Stroke& v)
{
    return Out()
        .set("id", v.id)
        .set("sourceID", v.sourceID)
        .set("points", v.points)
        .set("tStart", v.tStart)
        .set("tEnd", v.tEnd)
        .set("colourRole", v.colourRole)
        .set("style", v.style)
        .set("origin", v.origin)
        .set("isPointer", v.isPointer)
        .set("pane", v.pane)
        .opt("tRemoved", v.tRemoved)
        .opt("pkDrawing", v.pkDrawing)
        .take();
}

} // namespace glyphory
