/*
 * Maps linear progress to eased progress and to its slope. The slope is measured on the clamped
 * curve, so it falls to 0 once x is clearly outside 0…1.
 */
#include "render/scene/Transitions.h"

#include <algorithm>
#include <cmath>

namespace glyphory::easing {

namespace {
double smootherstep(double x)
{
    return x * x * x * (x * (6 * x - 15) + 10);
}
} // namespace

double apply(Swipe::Easing curve, double x)
{
    if (!(x > 0))
        x = 0; // also catches NaN
    x = std::min(1.0, x);
    switch (curve) {
    case Swipe::Easing::linear:
        return x;
    case Swipe::Easing::easeIn:
        return x * x * x;
    case Swipe::Easing::easeOut:
        return 1 - std::pow(1 - x, 3);
    case Swipe::Easing::easeInOut:
        // Both halves give 0.5 at x = 0.5, so the curve has no jump there.
        return x < 0.5 ? 4 * x * x * x : 1 - 0.5 * std::pow(2 - 2 * x, 3);
    case Swipe::Easing::smootherstep:
        return smootherstep(x);
    case Swipe::Easing::spring: {
        // A parabola in s through (0, 0) and (1, 1) peaking at 1.025.
        const double s = smootherstep(x);
        return 2.3701562118716426 * s - 1.3701562118716426 * s * s;
    }
    }
    return x;
}

double speed(Swipe::Easing curve, double x)
{
    // At x = 0 the clamp flattens the lower side, so the linear curve gives 0.5 there but 1
    // further inside.
    return std::abs(apply(curve, x + 0.001) - apply(curve, x - 0.001)) / 0.002;
}

} // namespace glyphory::easing
