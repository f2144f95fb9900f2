#pragma once
// The motion a frame carries when the shown source changes: a transition around a photo
// switch or chapter start, and the page swipe that follows a switch, with its easing curves.
// Plain values; safe to copy between threads.

#include "core/json/JsonKit.h"
#include "render/scene/ValueHash.h"

#include <memory>
#include <optional>

namespace glyphory {

struct TransitionPhase {
    enum class Kind { photoSwitch, chapter };

    Kind kind = Kind::photoSwitch;
    double at = 0; // lesson time of the change
    double phase = 0; // (t − at) / 0.6 clamped to −1…1
    std::optional<Uuid> fromSourceID;
    std::optional<Uuid> toSourceID;

    bool operator==(const TransitionPhase&) const = default;
};

struct SwipeSource;

struct Swipe {
    enum class Easing { linear, easeIn, easeOut, easeInOut, smootherstep, spring };
    static constexpr double duration = 0.8; // seconds

    double progress = 0; // eased progress of the incoming page
    double speed = 0; // eased progress per second
    std::shared_ptr<const SwipeSource> from; // the frame swiped away; never null in a real swipe
};

namespace easing {
// The curve's value at x, with x clamped to 0…1 (a NaN counts as 0). Every curve maps 0 to 0
// and 1 to 1; the spring overshoots to 1.025 near x = 0.72 before settling.
double apply(Swipe::Easing curve, double x);
// The curve's slope at x: the absolute central difference over ±0.001 of the clamped curve.
double speed(Swipe::Easing curve, double x);
} // namespace easing

namespace json {
GLYPHORY_ENUM_NAMES(TransitionPhase::Kind, 2, { TransitionPhase::Kind::photoSwitch, "photoSwitch" },
    { TransitionPhase::Kind::chapter, "chapter" })
GLYPHORY_ENUM_NAMES(Swipe::Easing, 6, { Swipe::Easing::linear, "linear" },
    { Swipe::Easing::easeIn, "easeIn" }, { Swipe::Easing::easeOut, "easeOut" },
    { Swipe::Easing::easeInOut, "easeInOut" }, { Swipe::Easing::smootherstep, "smootherstep" },
    { Swipe::Easing::spring, "spring" })
} // namespace json

} // namespace glyphory

template<> struct std::hash<glyphory::TransitionPhase> {
    std::size_t operator()(const glyphory::TransitionPhase& v) const noexcept
    {
        return glyphory::valuehash::of(
            glyphory::json::rawValue(v.kind), v.at, v.phase, v.fromSourceID, v.toSourceID);
    }
};
