#pragma once
// The stage's reading of a stage-fit timeline: how far each sampled frame's content would have
// to shrink to stay inside the canvas when posed. Pure functions of plain values; any thread.

#include "render/scene/StageFitTimeline.h"
#include "render/stage/geometry/StageGeometry.h"

#include <vector>

namespace glyphory {

struct StageFit {
    // Per sample, the factor (0.4…1) by which the content posed at depth D would have to
    // shrink about the canvas centre to stay 12 points inside a W x H canvas, as a running
    // minimum that restarts when the notes-only state changes. Swipes, notes-only frames and
    // fully hidden notes add no limit; a sample equal to its predecessor is not solved again.
    static std::vector<double> fullDepths(
        const std::vector<FitSample>& samples, double W, double H, double D);
    // The same for a timeline's samples on its canvas at depth 1.
    static std::vector<double> fullDepths(const StageFitTimeline& timeline);
    // The shrink factor of one layout's card (depth 0) and sheet (depth 60 D): 1 when both stay
    // 12 points inside, else the largest factor that fits, at least 0.4.
    static double fitFraction(const stage::StageLayout& layout, double W, double H, double D);
    // The sample's layout with the card cut down to the visible part of the picture.
    static stage::StageLayout visibleLayout(const FitSample& sample, double W, double H, double D);
};

} // namespace glyphory
