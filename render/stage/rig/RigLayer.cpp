/*
 * Links layers into a tree and works out each one's matrix into its superlayer; both ways of
 * adding detach the layer first, so it sits in one list at most and its back pointer agrees with
 * that list.
 */
#include "render/stage/rig/RigLayer.h"

#include <algorithm>

namespace glyphory {

void RigLayer::addSublayer(RigLayer* layer)
{
    layer->removeFromSuperlayer();
    layer->m_superlayer = this;
    m_sublayers.push_back(layer);
}

void RigLayer::insertSublayer(RigLayer* layer, RigLayer* sibling)
{
    layer->removeFromSuperlayer();
    layer->m_superlayer = this;
    // Searched only after the removal, which shifts this list when the layer was already in it and
    // would invalidate the iterator.
    const auto it = std::find(m_sublayers.begin(), m_sublayers.end(), sibling);
    m_sublayers.insert(it, layer);
}

void RigLayer::removeFromSuperlayer()
{
    if (!m_superlayer)
        return;
    auto& siblings = m_superlayer->m_sublayers;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    m_superlayer = nullptr;
}

void RigLayer::setFrame(const QRectF& frame)
{
    bounds = QRectF(0, 0, frame.width(), frame.height());
    // Uses the anchor as it is now: at 0.5, a frame with x 10 and width 100 gives position 60.
    // Changing anchorPoint afterwards moves the frame.
    position
        = QPointF(frame.x() + anchorPoint.x() * frame.width(), frame.y() + anchorPoint.y() * frame.height());
}

namespace {

QPointF anchorOf(const RigLayer& l)
{
    return { l.bounds.x() + l.anchorPoint.x() * l.bounds.width(),
        l.bounds.y() + l.anchorPoint.y() * l.bounds.height() };
}

} // namespace

Mat4 RigLayer::toSuperlayer() const
{
    const QPointF a = anchorOf(*this);
    Mat4 m = Mat4::translation(-a.x(), -a.y(), 0) * transform
        * Mat4::translation(position.x(), position.y(), zPosition);
    if (m_superlayer && !m_superlayer->sublayerTransform.isIdentity()) {
        const QPointF pa = anchorOf(*m_superlayer);
        m = m * Mat4::translation(-pa.x(), -pa.y(), 0) * m_superlayer->sublayerTransform
            * Mat4::translation(pa.x(), pa.y(), 0);
    }
    return m;
}

} // namespace glyphory
