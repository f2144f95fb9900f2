#pragma once
// The recorded-lesson preview's picture: the proxy movie's latest frame while the model has a
// proxy player, else the model's latest single frame, stretched to the item's whole rectangle
// (the movie's own shape is not kept); nothing before either exists. It only displays: the
// transport starts, pauses and seeks the players.
//
// Threads: main thread (the scene graph node is built on the render thread from the image
// taken on the main thread).

#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace glyphory::preview {
class LessonPreviewModel;
class MoviePlayer;
} // namespace glyphory::preview

namespace glyphory::studio {

// Not final: QML derives from a registered type.
class LessonLayeredPreview : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // A LessonPreviewModel.
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)

public:
    explicit LessonLayeredPreview(QQuickItem* parent = nullptr);
    ~LessonLayeredPreview() override;

    QObject* model() const;
    void setModel(QObject* model);

    // What the next frame draws.
    QImage shownImage() const;

Q_SIGNALS:
    void modelChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    void followProxyPlayer();

    QPointer<preview::LessonPreviewModel> m_model;
    QPointer<preview::MoviePlayer> m_player;
    QMetaObject::Connection m_imageChanged;
    QMetaObject::Connection m_proxyChanged;
    QMetaObject::Connection m_frameChanged;
    qint64 m_shownKey = 0; // cacheKey of the image in the node
};

} // namespace glyphory::studio
