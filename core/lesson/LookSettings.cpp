/*
 * Holds the labels, limits and JSON forms of a lesson's look settings. Labels and factors are
 * looked up by enum value in small tables, so each table must follow the order of its enum. The
 * JSON readers take numbers as they are written; bringing them into range is left to clamped(),
 * which a user of the values has to call. Backgrounds are stored as a tag with a payload, and
 * reader and writer must agree on both.
 */
#include "core/lesson/LookSettings.h"

#include <cmath>

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

std::string_view displayName(StageStyle v)
{
    // The enum value is the index and there is no range check: a new enumerator needs its name at
    // the same position here and in the tables below.
    static constexpr std::string_view names[] = { "Flat 2D", "Open book", "Dolly-in" };
    return names[static_cast<int>(v)];
}
std::string_view displayName(LessonAspect v)
{
    static constexpr std::string_view names[] = { "Wide", "Tall" };
    return names[static_cast<int>(v)];
}
std::string_view displayName(TallLayout v)
{
    static constexpr std::string_view names[] = { "Cam top", "Cam bottom", "Bubble" };
    return names[static_cast<int>(v)];
}
std::string_view displayName(TallStyle v)
{
    static constexpr std::string_view names[] = { "Flat", "Bare" };
    return names[static_cast<int>(v)];
}
std::string_view displayName(SelfiePlacement v)
{
    // These must stay in enumerator order, which is not the order the picker shows.
    static constexpr std::string_view names[]
        = { "Top left", "Bottom left", "Top right", "Bottom right", "Middle left", "Middle right",
              "Floor (experimental)", "Top seam", "Bottom seam", "Scratchpad + Camera", "Big Cam!" };
    return names[static_cast<int>(v)];
}
std::string_view displayName(SelfieShape v)
{
    static constexpr std::string_view names[] = { "Rounded", "Circle", "Square", "Wide" };
    return names[static_cast<int>(v)];
}
std::string_view displayName(NotesPreset v)
{
    static constexpr std::string_view names[] = { "Grid", "Dark grid", "Kraft", "Blue grid" };
    return names[static_cast<int>(v)];
}

bool isSidePanel(SelfiePlacement v)
{
    return v == SelfiePlacement::sidePanel || v == SelfiePlacement::sidePanelFull;
}

const std::array<SelfiePlacement, 8>& selfiePickerCases()
{
    // A subset in display order: placements left out here can still be read from a lesson and
    // still have a display name.
    static const std::array<SelfiePlacement, 8> cases { SelfiePlacement::edgeTopLeft,
        SelfiePlacement::edgeBottomLeft, SelfiePlacement::edgeTopRight, SelfiePlacement::edgeBottomRight,
        SelfiePlacement::seamTop, SelfiePlacement::seamBottom, SelfiePlacement::sidePanel,
        SelfiePlacement::sidePanelFull };
    return cases;
}

std::string_view shortLabel(SelfieSize v)
{
    static constexpr std::string_view labels[] = { "S", "M", "L" };
    return labels[static_cast<int>(v)];
}

double scale(SelfieSize v)
{
    // The middle entry leaves a size unchanged; a length of 200 becomes 150, 200 or 270.
    static constexpr double scales[] = { 0.75, 1.0, 1.35 };
    return scales[static_cast<int>(v)];
}

namespace {
double clampOr(double v, double fallback, double lo, double hi)
{
    // NaN has to be caught first, since its comparisons are all false and it would pass through
    // max and min unchanged. Infinity also takes the fallback, not the nearer limit.
    if (!std::isfinite(v))
        v = fallback;
    return std::min(std::max(v, lo), hi);
}
} // namespace

SelfieCrop SelfieCrop::clamped() const
{
    // A zoom of 5 becomes 3, a zoom of 0.5 becomes 1, and a centre that is not finite goes back to
    // the middle, 0.5.
    return { clampOr(zoom, 1, 1, 3), clampOr(cx, 0.5, 0, 1), clampOr(cy, 0.5, 0, 1) };
}

ShadowSettings ShadowSettings::clamped() const
{
    // A value that is not finite becomes 0, the same as in the "none" preset.
    return { clampOr(distance, 0, 0, 1), clampOr(opacity, 0, 0, 1), clampOr(feather, 0, 0, 1) };
}

const ShadowSettings ShadowSettings::none { 0, 0, 0 };
const ShadowSettings ShadowSettings::soft { 0.25, 0.3, 0.3 };
const ShadowSettings ShadowSettings::standard { 0.5, 0.5, 0.5 };
const ShadowSettings ShadowSettings::strong { 0.85, 0.7, 0.8 };

void fromJson(const In& in, SelfiePlacement& out)
{
    const auto text = in.as<std::string>();
    // Spot names that are still accepted on reading and mapped to a current placement. Several may
    // lead to the same one, so the old name cannot be recovered from the value.
    static constexpr std::pair<std::string_view, SelfiePlacement> older[] = {
        { "notesTopRight", SelfiePlacement::edgeTopRight },
        { "notesBottomRight", SelfiePlacement::edgeBottomRight },
        { "photoTopLeft", SelfiePlacement::edgeTopLeft },
        { "photoBottomLeft", SelfiePlacement::edgeBottomLeft },
        { "floatTop", SelfiePlacement::edgeBottomLeft },
        { "floatBottom", SelfiePlacement::edgeBottomLeft },
    };
    // This table is searched before the current names, so a name in it wins over an enumerator
    // spelled the same.
    for (const auto& [name, value] : older)
        if (name == text) {
            out = value;
            return;
        }
    if (const auto v = json::enumFromRaw<SelfiePlacement>(text)) {
        out = *v;
        return;
    }
    in.fail("Unknown webcam spot " + text);
}

void fromJson(const In& in, SelfieCrop& out)
{
    out.zoom = in.get<double>("zoom");
    out.cx = in.get<double>("cx");
    out.cy = in.get<double>("cy");
}

Json toJson(const SelfieCrop& v)
{
    return Out().set("zoom", v.zoom).set("cx", v.cx).set("cy", v.cy).take();
}

void fromJson(const In& in, ShadowSettings& out)
{
    out.distance = in.get<double>("distance");
    out.opacity = in.get<double>("opacity");
    out.feather = in.get<double>("feather");
}

Json toJson(const ShadowSettings& v)
{
    return Out().set("distance", v.distance).set("opacity", v.opacity).set("feather", v.feather).take();
}

void fromJson(const In& in, NotesBackground& out)
{
    // The switch below goes by position in this list, so a new tag belongs at the end with a case
    // of its own; otherwise the default would read it as an image.
    const auto c = json::taggedCase(in, { "transparent", "preset", "color", "pattern", "image" });
    const In payload(*c.value, in, c.key);
    switch (c.index) {
    case 0:
        out = NotesTransparent {};
        break;
    case 1:
        // "_0" is the key of a payload value that has no name of its own; toJson writes the same
        // key.
        out = NotesPresetBackground { payload.get<NotesPreset>("_0") };
        break;
    case 2:
        out = NotesColor { payload.get<std::string>("hex") };
        break;
    case 3:
        out = NotesPatternBackground { payload.get<NotesPattern>("_0"), payload.get<std::string>("hex") };
        break;
    default:
        out = NotesImage { payload.get<std::string>("path") };
        break;
    }
}

Json toJson(const NotesBackground& v)
{
    // std::visit needs an overload for every alternative, so a new kind of background does not
    // compile until it is given one here.
    struct Visitor {
        Json operator()(const NotesTransparent&) const { return json::tagged("transparent"); }
        Json operator()(const NotesPresetBackground& b) const
        {
            return json::tagged("preset", Out().set("_0", b.preset).take());
        }
        Json operator()(const NotesColor& b) const
        {
            return json::tagged("color", Out().set("hex", b.hex).take());
        }
        Json operator()(const NotesPatternBackground& b) const
        {
            return json::tagged("pattern", Out().set("_0", b.pattern).set("hex", b.hex).take());
        }
        Json operator()(const NotesImage& b) const
        {
            return json::tagged("image", Out().set("path", b.path).take());
        }
    };
    return std::visit(Visitor {}, v);
}

} // namespace glyphory
