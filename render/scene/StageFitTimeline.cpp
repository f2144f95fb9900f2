#include "render/scene/StageFitTimeline.h"

#include "render/scene/SceneSampling.h"
#include "render/stage/geometry/StageLayoutSolver.h"

namespace glyphory {

std::optional<StageFitTimeline::Preview> StageFitTimeline::preview() const
{
    std::lock_guard lock(m_lock);
    return m_preview;
}

void StageFitTimeline::setPreview(std::optional<Preview> preview)
{
    std::lock_guard lock(m_lock);
    m_preview = std::move(preview);
}

std::vector<double> StageFitTimeline::fullDepths(
    const std::vector<FitSample>& samples, double W, double H, double D)
{
    std::vector<double> out;
    out.reserve(samples.size());
    double m = 1;
    const FitSample* previous = nullptr;
    for (const FitSample& s : samples) {
        if (previous && previous->layout.notesOnly != s.layout.notesOnly)
            m = 1;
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

stage::StageLayout StageFitTimeline::visibleLayout(const FitSample& s, double W, double H, double D)
{
    using namespace stage;
    StageLayout L = stageLayout(s.layout, s.noteInkVisible, W, H, D);
    const double fullHeight = std::max(1.0, height(s.full));
    const double aFull = width(s.full) / fullHeight;
    const QRectF& card = L.cardRect;
    const double hc = std::min(width(card) / std::max(0.01, aFull), height(card));
    const double wc = aFull * hc;
    const QRectF fitted(midX(card) - wc / 2, midY(card) - hc / 2, wc, hc);
    const double k = hc / fullHeight;
    const QRectF V(minX(fitted) + k * (minX(s.visible) - minX(s.full)),
        minY(fitted) + k * (minY(s.visible) - minY(s.full)), k * width(s.visible), k * height(s.visible));
    L.cardRect = V;
    L.photoWall.rect = V;
    return L;
}

double StageFitTimeline::fitFraction(const stage::StageLayout& L, double W, double H, double D)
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
    const double fx = (W / 2 - 12) / ex;
    const double fy = (H / 2 - 12) / ey;
    if (fx < 1 || fy < 1)
        return std::max(0.4, std::min(fx, fy));
    return 1;
}

namespace scene {

bool isSwiping(const std::vector<SourceShow>& timeline, double t)
{
    if (timeline.size() < 2)
        return false;
    const std::size_t k = countAt(timeline, t);
    return k >= 2 && t - timeline[k - 1].t < swipeSeconds;
}

QRectF fullContentRect(const PaneLayout& layout, const QRectF& c)
{
    if (layout.photoRect) {
        const QRectF& p = *layout.photoRect;
        if (p.width() >= 1 && p.height() >= 1)
            return { p.x() + c.x() * p.width(), p.y() + c.y() * p.height(), c.width() * p.width(),
                c.height() * p.height() };
        return p;
    }
    const QRectF& pane = layout.photoPane;
    // The inset as the rectangle arithmetic gives it, even when it turns empty.
    const QRectF r(pane.x() + 40, pane.y() + 40, pane.width() - 80, pane.height() - 80);
    if (!(r.width() > 0 && r.height() > 0))
        return r;
    double w = r.width();
    double h = w / 1.3333333333333333;
    if (h > r.height()) {
        h = r.height();
        w = h * 1.3333333333333333;
    }
    const QPointF centre = r.center();
    return { centre.x() - w / 2, centre.y() - h / 2, w, h };
}

} // namespace scene

} // namespace glyphory
