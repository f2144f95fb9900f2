#pragma once
// A lesson's ink: strokes with their timed points, colour roles, ink style and pane.

#include "core/json/JsonKit.h"

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace glyphory {

enum class RoleCue { solid, dashed, dotted };

enum class ColourRole { lightDirection, pose, composition, mistake, emphasis, neutral, technical };

struct RGB {
    double red = 0, green = 0, blue = 0;
    bool operator==(const RGB&) const = default;
};

// The fixed colour text ("#RRGGBB") of a role.
std::string_view colourHex(ColourRole role);
// The role's colour as 0…1 components; an unparsable colour text gives black.
RGB colourRGB(ColourRole role);
RoleCue colourCue(ColourRole role);
// "#RRGGBB" (or without "#") parsed as the colour rules do: nothing left or junk gives 0.
RGB rgbFromHex(std::string_view hex);

enum class StrokeOrigin { sidecar, iPadApp };

struct InkStyle {
    std::string penID;
    double width = 0;
    double opacity = 0;
    std::optional<std::string> colorHex;
    bool operator==(const InkStyle&) const = default;
};

// Where a stroke was drawn: over the source itself, or on a note page.
struct PhotoPane {
    bool operator==(const PhotoPane&) const = default;
};
struct NotePane {
    Uuid pageID;
    bool operator==(const NotePane&) const = default;
};
using Pane = std::variant<PhotoPane, NotePane>;

struct StrokePoint {
    double t = 0;
    double x = 0;
    double y = 0;
    double pressure = 0;
    std::optional<double> altitude;
    std::optional<double> azimuth;
    bool operator==(const StrokePoint&) const = default;
};

struct Stroke {
    Uuid id;
    Uuid sourceID;
    std::vector<StrokePoint> points;
    double tStart = 0;
    double tEnd = 0;
    ColourRole colourRole = ColourRole::neutral;
    InkStyle style;
    StrokeOrigin origin = StrokeOrigin::iPadApp;
    bool isPointer = false;
    Pane pane;
    std::optional<double> tRemoved;
    std::optional<Bytes> pkDrawing;

    // A stroke whose times come from its first and last point (0 when there are none).
    static Stroke make(Uuid id, Uuid sourceID, std::vector<StrokePoint> points, ColourRole role,
        InkStyle style, StrokeOrigin origin, bool isPointer, Pane pane);

    bool operator==(const Stroke&) const = default;
};

// Pen drawings are laid out on a canvas this many units wide.
struct InkSpace {
    static constexpr double width = 1000;
};

namespace json {
template<> struct EnumNames<RoleCue> {
    static constexpr std::string_view typeName = "RoleCue";
    static constexpr std::array<std::pair<RoleCue, std::string_view>, 3> cases {
        { { RoleCue::solid, "solid" }, { RoleCue::dashed, "dashed" }, { RoleCue::dotted, "dotted" } }
    };
};
template<> struct EnumNames<ColourRole> {
    static constexpr std::string_view typeName = "ColourRole";
    static constexpr std::array<std::pair<ColourRole, std::string_view>, 7> cases { {
        { ColourRole::lightDirection, "lightDirection" },
        { ColourRole::pose, "pose" },
        { ColourRole::composition, "composition" },
        { ColourRole::mistake, "mistake" },
        { ColourRole::emphasis, "emphasis" },
        { ColourRole::neutral, "neutral" },
        { ColourRole::technical, "technical" },
    } };
};
template<> struct EnumNames<StrokeOrigin> {
    static constexpr std::string_view typeName = "StrokeOrigin";
    static constexpr std::array<std::pair<StrokeOrigin, std::string_view>, 2> cases {
        { { StrokeOrigin::sidecar, "sidecar" }, { StrokeOrigin::iPadApp, "iPadApp" } }
    };
};
} // namespace json

void fromJson(const json::In& in, InkStyle& out);
json::Json toJson(const InkStyle& v);
void fromJson(const json::In& in, Pane& out);
json::Json toJson(const Pane& v);
void fromJson(const json::In& in, StrokePoint& out);
json::Json toJson(const StrokePoint& v);
void fromJson(const json::In& in, Stroke& out);
json::Json toJson(const Stroke& v);

} // namespace glyphory
