#pragma once
// A rounded rectangle stroked with dashes inside the item's bounds: the frame of the Session tab's
// empty photo drop zone. Main thread.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace glyphory {

class DashedFrameItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(DashedFrame)
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY changed)
    Q_PROPERTY(qreal lineWidth MEMBER m_lineWidth NOTIFY changed)
    Q_PROPERTY(qreal radius MEMBER m_radius NOTIFY changed)
    Q_PROPERTY(qreal dash MEMBER m_dash NOTIFY changed) // the length of a dash and of a gap

public:
    explicit DashedFrameItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    QColor m_color;
    qreal m_lineWidth = 2;
    qreal m_radius = 16;
    qreal m_dash = 6;
};

} // namespace glyphory
