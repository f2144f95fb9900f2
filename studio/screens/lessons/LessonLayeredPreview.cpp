/*
 * Draws one image as a texture node in the scene graph. setModel() rewires the model's signals and
 * followProxyPlayer() those of its current player, so a new single frame and a new movie frame
 * both end in update(). The next updatePaintNode() then asks shownImage() which of the two to
 * draw.
 */
#include "studio/screens/lessons/LessonLayeredPreview.h"

#include "preview/engine/MoviePlayer.h"
#include "preview/model/LessonPreviewModel.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

namespace glyphory::studio {

LessonLayeredPreview::LessonLayeredPreview(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

LessonLayeredPreview::~LessonLayeredPreview() = default;

QObject* LessonLayeredPreview::model() const
{
    return m_model.data();
}

void LessonLayeredPreview::setModel(QObject* model)
{
    auto* typed = qobject_cast<preview::LessonPreviewModel*>(model);
    if (typed == m_model)
        return;
    QObject::disconnect(m_imageChanged);
    QObject::disconnect(m_proxyChanged);
    m_model = typed;
    if (m_model) {
        m_imageChanged
            = connect(m_model, &preview::LessonPreviewModel::imageChanged, this, &QQuickItem::update);
        m_proxyChanged = connect(m_model, &preview::LessonPreviewModel::proxyPlayerChanged, this,
            &LessonLayeredPreview::followProxyPlayer);
    }
    followProxyPlayer();
    Q_EMIT modelChanged();
}

void LessonLayeredPreview::followProxyPlayer()
{
    QObject::disconnect(m_frameChanged);
    m_player = m_model ? qobject_cast<preview::MoviePlayer*>(m_model->proxyPlayer().get()) : nullptr;
    if (m_player)
        m_frameChanged = connect(m_player, &preview::MoviePlayer::frameChanged, this, &QQuickItem::update);
    update();
}

QImage LessonLayeredPreview::shownImage() const
{
    if (!m_model)
        return {};
    // m_player is refreshed by a signal; comparing it with the model's current player keeps a
    // replaced player's last frame from being drawn. A player without a frame yet falls through to
    // the model's image.
    if (m_player && m_model->proxyPlayer().get() == m_player) {
        QImage frame = m_player->latestFrame();
        if (!frame.isNull())
            return frame;
    }
    return m_model->image();
}

QSGNode* LessonLayeredPreview::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    const QImage image = shownImage();
    if (image.isNull() || width() <= 0 || height() <= 0) {
        delete old;
        m_shownKey = 0;
        return nullptr;
    }
    auto* node = static_cast<QSGImageNode*>(old);
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        // A new node has no texture, so the zero key forces the upload below even for an image
        // that was shown before.
        m_shownKey = 0;
    }
    if (image.cacheKey() != m_shownKey) {
        node->setTexture(window()->createTextureFromImage(image));
        m_shownKey = image.cacheKey();
    }
    // Set on every pass, so a resize alone needs no new texture.
    node->setRect(boundingRect());
    return node;
}

} // namespace glyphory::studio
