/*
 * Supplies the values that follow from an output shape (ratio, pixel size, file name suffix, safe
 * zones) and converts render targets to and from JSON. `make` fills what the caller left out from
 * the preset, while reading JSON takes each field from the document.
 */
#include "core/lesson/RenderTarget.h"

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

AspectRatio ratio(AspectPreset p)
{
    switch (p) {
    case AspectPreset::landscape16x9:
        return { 16, 9 };
    case AspectPreset::vertical9x16:
        return { 9, 16 };
    case AspectPreset::square1x1:
        return { 1, 1 };
    case AspectPreset::portrait4x5:
        return { 4, 5 };
    }
    // Reached only by a value outside the listed presets, which is treated as landscape, as in
    // defaultResolution.
    return { 16, 9 };
}

SizeF defaultResolution(AspectPreset p)
{
    switch (p) {
    case AspectPreset::landscape16x9:
        return { 1920, 1080 };
    case AspectPreset::vertical9x16:
        return { 1080, 1920 };
    case AspectPreset::square1x1:
        return { 1080, 1080 };
    case AspectPreset::portrait4x5:
        // Sizes agree with ratio(): 1080 / 4 and 1350 / 5 are both 270.
        return { 1080, 1350 };
    }
    return { 1920, 1080 };
}

std::string_view fileSuffix(AspectPreset p)
{
    switch (p) {
    case AspectPreset::landscape16x9:
        return "_landscape";
    case AspectPreset::vertical9x16:
        return "_vertical";
    case AspectPreset::square1x1:
        return "_square";
    case AspectPreset::portrait4x5:
        return "_4x5";
    }
    return "";
}

bool isLandscape(AspectPreset p)
{
    return p == AspectPreset::landscape16x9;
}

const SafeZones SafeZones::none { 0, 0, 0, 0 };
const SafeZones SafeZones::vertical { 0.1, 0.2, 0.05, 0.12 };

RenderTarget RenderTarget::make(AspectPreset preset, std::optional<SizeF> resolution, int fps,
    std::optional<SafeZones> safeZones, Codec codec)
{
    RenderTarget t;
    t.preset = preset;
    // A given resolution is used as it is, even if its shape differs from the preset's.
    t.resolution = resolution.value_or(defaultResolution(preset));
    t.fps = fps;
    // Only the vertical preset gets insets by default; passing SafeZones::none explicitly turns
    // them off there too.
    t.safeZones
        = safeZones.value_or(preset == AspectPreset::vertical9x16 ? SafeZones::vertical : SafeZones::none);
    t.codec = codec;
    return t;
}

void fromJson(const In& in, SafeZones& out)
{
    out.top = in.get<double>("top");
    out.bottom = in.get<double>("bottom");
    out.left = in.get<double>("left");
    out.right = in.get<double>("right");
}

Json toJson(const SafeZones& v)
{
    return Out().set("top", v.top).set("bottom", v.bottom).set("left", v.left).set("right", v.right).take();
}

void fromJson(const In& in, SizeF& out)
{
    const auto values = in.as<std::vector<double>>();
    // A size is stored as a plain array, such as [1920, 1080]; any other count of numbers is
    // refused before the elements are accessed.
    if (values.size() != 2)
        in.fail("Expected a size as two numbers, width then height.");
    out = { values[0], values[1] };
}

Json toJson(const SizeF& v)
{
    return json::toJson(std::vector<double> { v.width, v.height });
}

void fromJson(const In& in, RenderTarget& out)
{
    out.preset = in.get<AspectPreset>("preset");
    out.resolution = in.get<SizeF>("resolution");
    out.fps = in.get<int>("fps");
    out.safeZones = in.get<SafeZones>("safeZones");
    out.codec = in.get<Codec>("codec");
}

Json toJson(const RenderTarget& v)
{
    return Out()
        .set("preset", v.preset)
        .set("resolution", v.resolution)
        .set("fps", v.fps)
        .set("safeZones", v.safeZones)
        .set("codec", v.codec)
        .take();
}

} // namespace glyphory
