#pragma once
// The small schematic drawn in each look tile of the lesson screen's option sections: a stage
// style, a tall style, a camera spot of either format or a camera shape. Fixed drawings scaled to
// the tile; they never depend on the lesson. `shapes` is the drawing as data (what a test probes),
// `draw` paints exactly those shapes. Pure functions, any thread.

#include "core/lesson/LookSettings.h"

#include <QColor>
#include <QPainterPath>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickPaintedItem>

#include <optional>
#include <variant>
#include <vector>

class QPainter;

namespace glyphory::studio {

struct MacLessonDiagram {
    struct WideLook {
        StageStyle style;
        bool operator==(const WideLook&) const = default;
    };
    struct TallLook {
        TallStyle style;
        bool operator==(const TallLook&) const = default;
    };
    struct WideCamera {
        SelfiePlacement spot;
        bool operator==(const WideCamera&) const = default;
    };
    struct TallCamera {
        TallLayout layout;
        std::optional<SelfiePlacement> spot;
        bool operator==(const TallCamera&) const = default;
    };
    struct Shape {
        SelfieShape shape;
        bool operator==(const Shape&) const = default;
    };
    std::variant<WideLook, TallLook, WideCamera, TallCamera, Shape> kind;

    // One filled or stroked figure of the drawing, in the drawing area's points.
    struct Part {
        QPainterPath path;
        QColor color;
        double strokeWidth = 0; // 0: filled (non-zero winding)
        bool operator==(const Part&) const = default;
    };
    std::vector<Part> shapes(QSizeF size) const;
    void draw(QPainter& painter, QSizeF size) const;

    // The text form QML passes around: "wideLook:flat", "tallCamera:bubble:edgeTopLeft",
    // "tallCamera:camTop", "shape:wide" …; none for anything else.
    QString key() const;
    static std::optional<MacLessonDiagram> fromKey(const QString& key);
    bool operator==(const MacLessonDiagram&) const = default;
};

// A tile's drawing, painted from its key; nothing for an unknown key.
class LessonDiagramItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(LessonDiagram)
    Q_PROPERTY(QString diagram READ diagram WRITE setDiagram NOTIFY diagramChanged)

public:
    explicit LessonDiagramItem(QQuickItem* parent = nullptr);
    QString diagram() const { return m_key; }
    void setDiagram(const QString& key);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void diagramChanged();

private:
    QString m_key;
    std::optional<MacLessonDiagram> m_diagram;
};

} // namespace glyphory::studio
