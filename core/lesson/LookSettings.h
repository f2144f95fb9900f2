/*
 * Defines the value types for a lesson's look and declares how they become menu text and JSON.
 * Enums name the fixed choices, small structs carry the numbers, and a variant holds one of
 * several kinds of note-page background. Project keeps these as optional fields, so "not chosen"
 * is expressed there and not by an extra enumerator here. The JSON names are a stored format,
 * separate from the display names shown to a user.
 */
#pragma once
// The look a user chooses per lesson: stage style, wide or tall frame, selfie placement, shape,
// size and crop, shadows and the note-page background.

#include "core/json/JsonKit.h"

#include <array>
#include <string>
#include <variant>

namespace glyphory {

// Scoped enums are needed here because names repeat: flat is also in TallStyle, and wide is also
// in SelfieShape.
enum class StageStyle { flat, openBook, dolly };
enum class LessonAspect { wide, tall };
enum class TallLayout { camTop, camBottom, bubble };
enum class TallStyle { flat, bare };
// There are eleven placements but the picker array has room for eight, so a lesson can carry a
// placement that the menu does not offer. Code that switches on this must handle those too.
enum class SelfiePlacement {
    edgeTopLeft,
    edgeBottomLeft,
    edgeTopRight,
    edgeBottomRight,
    midLeft,
    midRight,
    floor,
    seamTop,
    seamBottom,
    sidePanel,
    sidePanelFull
};
enum class SelfieShape { rounded, circle, square, wide };
enum class SelfieSize { small, medium, large };
enum class NotesPreset { gridLight, gridDark, kraft, blueGrid };
enum class NotesPattern { dots, grid };

// The returned view owns no text. Copy it into a std::string if the label has to be kept or
// changed.
std::string_view displayName(StageStyle v);
std::string_view displayName(LessonAspect v);
std::string_view displayName(TallLayout v);
std::string_view displayName(TallStyle v);
std::string_view displayName(SelfiePlacement v);
std::string_view displayName(SelfieShape v);
std::string_view displayName(NotesPreset v);

bool isSidePanel(SelfiePlacement v);
// The placements the look editor offers, in menu order.
const std::array<SelfiePlacement, 8>& selfiePickerCases();

std::string_view shortLabel(SelfieSize v);
double scale(SelfieSize v);

// The defaults are the neutral crop: no zoom, centred. Nothing limits the fields when they are
// set, so call clamped() and use its result; it is const and leaves this object as it was. For
// example, zoom 5, cx -0.2 and a NaN cy come back as 3, 0 and 0.5.
struct SelfieCrop {
    double zoom = 1;
    double cx = 0.5;
    double cy = 0.5;
    // Zoom within 1…3 and centre within 0…1; non-finite values take the neutral crop's.
    SelfieCrop clamped() const;
    bool operator==(const SelfieCrop&) const = default;
};

struct ShadowSettings {
    double distance = 0;
    double opacity = 0;
    double feather = 0;
    // Each value within 0…1; a non-finite value becomes 0.
    ShadowSettings clamped() const;
    bool operator==(const ShadowSettings&) const = default;

    // Only declared here, because ShadowSettings is still incomplete inside its own braces and
    // cannot yet hold objects of its own type.
    static const ShadowSettings none;
    static const ShadowSettings soft;
    static const ShadowSettings standard;
    static const ShadowSettings strong;
};

// The background of a note page.
struct NotesTransparent {
    // With no fields, two values of this type are always equal, so comparing two transparent
    // backgrounds gives true.
    bool operator==(const NotesTransparent&) const = default;
};
struct NotesPresetBackground {
    NotesPreset preset = NotesPreset::gridLight;
    bool operator==(const NotesPresetBackground&) const = default;
};
struct NotesColor {
    std::string hex;
    bool operator==(const NotesColor&) const = default;
};
struct NotesPatternBackground {
    NotesPattern pattern = NotesPattern::dots;
    std::string hex;
    bool operator==(const NotesPatternBackground&) const = default;
};
struct NotesImage {
    std::string path;
    bool operator==(const NotesImage&) const = default;
};
using NotesBackground
    = std::variant<NotesTransparent, NotesPresetBackground, NotesColor, NotesPatternBackground, NotesImage>;

namespace notes_background {
// Equality compares the hex text and not the colour, so NotesColor { "#ffffff" } is not equal to
// white.
inline const NotesBackground white = NotesColor { "#FFFFFF" };
inline const NotesBackground black = NotesColor { "#000000" };
inline const NotesBackground chromaBlue = NotesColor { "#0047BB" };
inline const NotesBackground chromaGreen = NotesColor { "#00B140" };
} // namespace notes_background

namespace json {
// Each number is the count of pairs that follow, so a new enumerator needs a new pair and a higher
// count. Changing one of the texts changes what is stored in lessons, while the enumerator itself
// can be renamed freely.
GLYPHORY_ENUM_NAMES(StageStyle, 3, { StageStyle::flat, "flat" }, { StageStyle::openBook, "openBook" },
    { StageStyle::dolly, "dolly" })
GLYPHORY_ENUM_NAMES(LessonAspect, 2, { LessonAspect::wide, "wide" }, { LessonAspect::tall, "tall" })
GLYPHORY_ENUM_NAMES(TallLayout, 3, { TallLayout::camTop, "camTop" }, { TallLayout::camBottom, "camBottom" },
    { TallLayout::bubble, "bubble" })
GLYPHORY_ENUM_NAMES(TallStyle, 2, { TallStyle::flat, "flat" }, { TallStyle::bare, "bare" })
GLYPHORY_ENUM_NAMES(SelfiePlacement, 11, { SelfiePlacement::edgeTopLeft, "edgeTopLeft" },
    { SelfiePlacement::edgeBottomLeft, "edgeBottomLeft" }, { SelfiePlacement::edgeTopRight, "edgeTopRight" },
    { SelfiePlacement::edgeBottomRight, "edgeBottomRight" }, { SelfiePlacement::midLeft, "midLeft" },
    { SelfiePlacement::midRight, "midRight" }, { SelfiePlacement::floor, "floor" },
    { SelfiePlacement::seamTop, "seamTop" }, { SelfiePlacement::seamBottom, "seamBottom" },
    { SelfiePlacement::sidePanel, "sidePanel" }, { SelfiePlacement::sidePanelFull, "sidePanelFull" })
GLYPHORY_ENUM_NAMES(SelfieShape, 4, { SelfieShape::rounded, "rounded" }, { SelfieShape::circle, "circle" },
    { SelfieShape::square, "square" }, { SelfieShape::wide, "wide" })
GLYPHORY_ENUM_NAMES(SelfieSize, 3, { SelfieSize::small, "small" }, { SelfieSize::medium, "medium" },
    { SelfieSize::large, "large" })
GLYPHORY_ENUM_NAMES(NotesPreset, 4, { NotesPreset::gridLight, "gridLight" },
    { NotesPreset::gridDark, "gridDark" }, { NotesPreset::kraft, "kraft" },
    { NotesPreset::blueGrid, "blueGrid" })
GLYPHORY_ENUM_NAMES(NotesPattern, 2, { NotesPattern::dots, "dots" }, { NotesPattern::grid, "grid" })
} // namespace json

// Reading a placement also accepts the older names lessons may still carry; writing uses
// the current raw values only. Unknown text fails with "Unknown webcam spot <text>".
void fromJson(const json::In& in, SelfiePlacement& out);

void fromJson(const json::In& in, SelfieCrop& out);
json::Json toJson(const SelfieCrop& v);
void fromJson(const json::In& in, ShadowSettings& out);
json::Json toJson(const ShadowSettings& v);
// NotesBackground is an alias of a std::variant, yet argument-dependent lookup can still find
// these two functions, because the variant's alternatives are types of this namespace.
void fromJson(const json::In& in, NotesBackground& out);
json::Json toJson(const NotesBackground& v);

} // namespace glyphory
