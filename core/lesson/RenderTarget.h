#pragma once
// Output target presets: the shape, resolution, frame rate, safe zones and codec of a video.

#include "core/json/JsonKit.h"

#include <optional>
#include <string_view>

namespace glyphory {

enum class AspectPreset { landscape16x9, vertical9x16, square1x1, portrait4x5 };
enum class Codec { h264, hevc };

struct SizeF {
    double width = 0;
    double height = 0;
    bool operator==(const SizeF&) const = default;
};

struct AspectRatio {
    double width = 0;
    double height = 0;
    bool operator==(const AspectRatio&) const = default;
};

AspectRatio ratio(AspectPreset p);
SizeF defaultResolution(AspectPreset p);
std::string_view fileSuffix(AspectPreset p);
bool isLandscape(AspectPreset p);

struct SafeZones {
    double top = 0;
    double bottom = 0;
    double left = 0;
    double right = 0;
    bool operator==(const SafeZones&) const = default;

    static const SafeZones none;
    static const SafeZones vertical;
};

struct RenderTarget {
    AspectPreset preset = AspectPreset::landscape16x9;
    SizeF resolution;
    int fps = 30;
    SafeZones safeZones;
    Codec codec = Codec::h264;

    // Absent resolution: the preset's default; absent safe zones: the vertical ones for
    // vertical9x16, none otherwise. Given values are kept as they are.
    static RenderTarget make(AspectPreset preset, std::optional<SizeF> resolution, int fps,
        std::optional<SafeZones> safeZones, Codec codec);
    bool operator==(const RenderTarget&) const = default;
};

namespace json {
GLYPHORY_ENUM_NAMES(AspectPreset, 4, { AspectPreset::landscape16x9, "landscape16x9" },
    { AspectPreset::vertical9x16, "vertical9x16" }, { AspectPreset::square1x1, "square1x1" },
    { AspectPreset::portrait4x5, "portrait4x5" })
GLYPHORY_ENUM_NAMES(Codec, 2, { Codec::h264, "h264" }, { Codec::hevc, "hevc" })
} // namespace json

void fromJson(const json::In& in, SafeZones& out);
json::Json toJson(const SafeZones& v);
// A size is written as [width, height].
void fromJson(const json::In& in, SizeF& out);
json::Json toJson(const SizeF& v);
void fromJson(const json::In& in, RenderTarget& out);
json::Json toJson(const RenderTarget& v);

} // namespace glyphory

// Targets and safe zones are hashable over all their fields (presets and codecs by their raw
// names), so they can key tables.
template<> struct std::hash<glyphory::SafeZones> {
    std::size_t operator()(const glyphory::SafeZones& v) const noexcept
    {
        std::size_t seed = 0;
        for (double d : { v.top, v.bottom, v.left, v.right })
            seed = seed * 1000003u ^ std::hash<double> {}(d == 0 ? 0.0 : d);
        return seed;
    }
};

template<> struct std::hash<glyphory::RenderTarget> {
    std::size_t operator()(const glyphory::RenderTarget& v) const noexcept
    {
        using namespace glyphory;
        std::size_t seed = std::hash<std::string_view> {}(json::rawValue(v.preset));
        for (double d : { v.resolution.width, v.resolution.height })
            seed = seed * 1000003u ^ std::hash<double> {}(d == 0 ? 0.0 : d);
        seed = seed * 1000003u ^ std::hash<int> {}(v.fps);
        seed = seed * 1000003u ^ std::hash<SafeZones> {}(v.safeZones);
        return seed * 1000003u ^ std::hash<std::string_view> {}(json::rawValue(v.codec));
    }
};
