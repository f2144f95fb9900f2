/*
 * Guards the one changeable value of the timeline with a lock, and works out whether a page swipe
 * is running at a time and where the photo's whole content lies on the canvas.
 */
#include "render/scene/StageFitTimeline.h"

#include "render/scene/SceneSampling.h"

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

namespace scene {

bool isSwiping(const std::vector<SourceShow>& timeline, double t)
{
    if (timeline.size() < 2)
        return false;
    const std::size_t k = countAt(timeline, t);
    // k shows have begun by t, so entry k - 1 is the current one. With shows at 0 and 10, t = 10.5
    // is swiping and t = 11 is not.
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
    // An inset of 1000 × 600 first gives a card of 1000 × 750, which is too high, so the height
    // becomes 600 and the width 800.
    if (h > r.height()) {
        h = r.height();
        w = h * 1.3333333333333333;
    }
    const QPointF centre = r.center();
    return { centre.x() - w / 2, centre.y() - h / 2, w, h };
}

} // namespace scene

} // namespace glyphory
