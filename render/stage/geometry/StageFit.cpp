/*
 * Turns a run of sampled frames into shrink factors, one per sample. Each sample that can set a
 * limit is solved into a layout, its card is cut to the visible picture, and the projected corners
 * of card and sheet are measured against the canvas. The smallest factor so far carries over to
 * later samples, so their order matters.
 */
#include "render/stage/geometry/StageFit.h"

#include "render/stage/geometry/StageLayoutSolver.h"

#include <algorithm>
#include <cmath>

namespace glyphory {

std::vector<double> StageFit::fullDepths(const std::vector<FitSample>& samples, double W, double H, double D)
{
    std::vector<double> out;
    out.reserve(samples.size());
    double m = 1;
    const FitSample* previous = nullptr;
    for (const FitSample& s : samples) {
        if (previous && previous->layout.notesOnly != s.layout.notesOnly)
            m = 1;
        // The running minimum already holds the limit of an equal predecessor, so repeating it
        // skips a solve without changing the result.
        if (previous && *previous == s) {
            out.push_back(m);
            previous = &s;
            continue;
        }
        const double g = s.swiping || s.layout.notesOnly || s.layout.notesHiddenProgress >= 1
            ? 1
            : fitFraction(visibleLayout(s, W, H, D), W, H, D);
        m = std::min(g, m);
        out.push_back(m);
        previous = &s;
    }
    return out;
}

stage::StageLayout StageFit::visibleLayout(const FitSample& s, double W, double H, double D)
{
    using namespace stage;
    StageLayout L = stageLayout(s.layout, s.noteInkVisible, W, H, D);
    const double fullHeight = std::max(1.0, height(s.full));
    const double aFull = width(s.full) / fullHeight;
    const QRectF& card = L.cardRect;
    // The whole picture is fitted into the card first. A 1600 x 1200 picture in a 960 x 1360 card
    // gives hc 720 and k 0.6, so a crop starting 100 units from the picture's left starts 60
    // points in.
    const double hc = std::min(width(card) / std::max(0.01, aFull), height(card));
    const double wc = aFull * hc;
    const QRectF fitted(midX(card) - wc / 2, midY(card) - hc / 2, wc, hc);
    const double k = hc / fullHeight;
    const QRectF V(minX(fitted) + k * (minX(s.visible) - minX(s.full)),
        minY(fitted) + k * (minY(s.visible) - minY(s.full)), k * width(s.visible), k * height(s.visible));
    // `card` refers to this member, so V must be complete before the write.
    L.cardRect = V;
    L.photoWall.rect = V;
    return L;
}

double StageFit::fitFraction(const stage::StageLayout& L, double W, double H, double D)
{
    using namespace stage;
    const double cx = W / 2, cy = H / 2;
    double ex = 1, ey = 1;
    const auto extend = [&](const QRectF& r, const WallPlacement& wall, double d) {
        // The walls' own z is not part of the fit.
        const WallProjection projection(wall, W, H, 1, false);
        for (const QPointF corner : { QPointF(minX(r), minY(r)), QPointF(maxX(r), minY(r)),
                 QPointF(maxX(r), maxY(r)), QPointF(minX(r), maxY(r)) }) {
            const TurnedPoint p = projection.turned(corner.x(), corner.y(), d);
            const double w = std::max(0.25, 1 - p.z / eyeDistance);
            ex = std::max(ex, std::abs(p.x - cx) / w);
            ey = std::max(ey, std::abs(p.y - cy) / w);
        }
    };
    extend(L.cardRect, L.photoWall, 0);
    extend(L.sheetRect, L.notesWall, sheetDepth * D);
    // With W 1920 and ex 1000 this is 948 / 1000 = 0.948; ex and ey start at 1, so neither divisor
    // can be 0.
    const double fx = (W / 2 - 12) / ex;
    const double fy = (H / 2 - 12) / ey;
    if (fx < 1 || fy < 1)
        return std::max(0.4, std::min(fx, fy));
    return 1;
}

std::vector<double> StageFit::fullDepths(const StageFitTimeline& timeline)
{
    return fullDepths(timeline.samples, double(timeline.canvas.width), double(timeline.canvas.height), 1);
}

} // namespace glyphory
