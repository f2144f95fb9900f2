/*
 * Connects a LivePreviewModel to painted Qt Quick items. Assigning a model hooks its change signal
 * to modelDidChange, which starts or stops the repaint timer and asks for a repaint. Painting
 * fills a rounded surface, clips to it and hands the painter to the subclass's paintContent, which
 * takes a fresh scene and ink context from the model. Nothing drawn is kept here between two
 * paints.
 */
#include "studio/screens/preview/LivePaneItems.h"

#include "studio/screens/preview/LivePreviewModel.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace glyphory::studio {

namespace {

constexpr double cornerRadius = 16;

} // namespace

LivePaneItem::LivePaneItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    m_animation.setInterval(LivePreviewModel::frameInterval);
    connect(&m_animation, &QTimer::timeout, this, [this] { update(); });
}

QObject* LivePaneItem::model() const
{
    return m_model.data();
}

void LivePaneItem::setModel(QObject* model)
{
    auto* live = qobject_cast<LivePreviewModel*>(model);
    if (live == m_model.data())
        return;
    // m_changed still belongs to the previous model, so it goes first, or that model would keep
    // repainting this pane. On the first call it holds no connection and this does nothing.
    disconnect(m_changed);
    m_model = live;
    if (live)
        m_changed = connect(live, &LivePreviewModel::changed, this, &LivePaneItem::modelDidChange);
    Q_EMIT modelChanged();
    modelDidChange();
}

void LivePaneItem::setFillColor(const QColor& colour)
{
    if (colour == m_fill)
        return;
    m_fill = colour;
    Q_EMIT fillColorChanged();
    update();
}

void LivePaneItem::modelDidChange()
{
    const bool wanted = m_model && wantsAnimation(*m_model);
    // Acts on a transition only. Starting a running QTimer again would push its next tick back,
    // and changes arriving faster than the interval could hold it off for good.
    if (wanted != m_animation.isActive()) {
        if (wanted)
            m_animation.start();
        else
            m_animation.stop();
        Q_EMIT animatingChanged();
    }
    update();
}

void LivePaneItem::paint(QPainter* painter)
{
    const QRectF bounds = boundingRect();
    if (bounds.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPainterPath surface;
    surface.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter->fillPath(surface, m_fill);
    if (!m_model)
        return;
    painter->save();
    painter->setClipPath(surface, Qt::IntersectClip);
    // The screen's pixel ratio; 2 where no screen tells it.
    const double pixelScale = window() ? window()->effectiveDevicePixelRatio() : 2.0;
    paintContent(*painter, *m_model, pixelScale > 0 ? pixelScale : 2.0);
    painter->restore();
}

void LiveSourcePaneItem::paintContent(QPainter& painter, LivePreviewModel& model, double pixelScale)
{
    const QSizeF pane = size();
    // Without a current source or a picture for it there is no scene, and the pane shows just its
    // filled surface.
    if (const auto scene = model.sourceScene(pane))
        live::drawSourcePane(painter, *scene, pane, model.inkContext(pixelScale), model.lensShadow());
}

bool LiveSourcePaneItem::wantsAnimation(const LivePreviewModel& model) const
{
    const MediaSource* source = model.currentSource();
    return source && live::needsAnimation(model.sourceStrokes(source->id));
}

void LiveNotePageItem::paintContent(QPainter& painter, LivePreviewModel& model, double pixelScale)
{
    live::drawNotePage(painter, model.notePageScene(), size(), model.inkContext(pixelScale));
}

bool LiveNotePageItem::wantsAnimation(const LivePreviewModel& model) const
{
    return live::needsAnimation(model.notePageScene().strokes);
}

} // namespace glyphory::studio
