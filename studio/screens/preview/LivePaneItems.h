#pragma once
// The live preview's two painted panes over a LivePreviewModel: the source pane (the picture,
// its strokes and the lens) and the note page. Each fills its rounded surface and draws through
// LivePanes; each repaints when the model changes and, only while it holds a dashed, `mistake`
// or pointer stroke, every 33 ms so the dashes march and the laser fades.
//
// Main thread.

#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace glyphory::studio {

class LivePreviewModel;

// Not final: QML derives from registered types.
class LivePaneItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY fillColorChanged)
    Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)

public:
    explicit LivePaneItem(QQuickItem* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor& colour);
    bool animating() const { return m_animation.isActive(); }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void modelChanged();
    void fillColorChanged();
    void animatingChanged();

protected:
    // What the pane draws inside its surface; the base draws only the surface.
    virtual void paintContent(QPainter&, LivePreviewModel&, double) { }
    virtual bool wantsAnimation(const LivePreviewModel&) const { return false; }

private:
    void modelDidChange();

    QPointer<LivePreviewModel> m_model;
    QMetaObject::Connection m_changed;
    QColor m_fill = Qt::transparent;
    QTimer m_animation;
};

class LiveSourcePaneItem : public LivePaneItem {
    Q_OBJECT
    QML_ELEMENT

public:
    using LivePaneItem::LivePaneItem;

protected:
    void paintContent(QPainter& painter, LivePreviewModel& model, double pixelScale) override;
    bool wantsAnimation(const LivePreviewModel& model) const override;
};

class LiveNotePageItem : public LivePaneItem {
    Q_OBJECT
    QML_ELEMENT

public:
    using LivePaneItem::LivePaneItem;

protected:
    void paintContent(QPainter& painter, LivePreviewModel& model, double pixelScale) override;
    bool wantsAnimation(const LivePreviewModel& model) const override;
};

} // namespace glyphory::studio
