/*
 * Loads a thumbnail on a worker thread and paints it cropped to a rounded box. Setting either half
 * of the key, or completing the component, leads to reload(), which numbers the load and hands a
 * copy of the key to QtConcurrent. The watcher brings the result back to the item's thread, where
 * the number decides whether it is still wanted.
 */
#include "studio/screens/session/PhotoThumbnailItem.h"

#include "studio/screens/session/PhotoThumbnailCache.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtConcurrent>

namespace glyphory {

PhotoThumbnailItem::PhotoThumbnailItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &PhotoThumbnailItem::radiusChanged, this, [this] { update(); });
}

void PhotoThumbnailItem::setBundlePath(const QString& path)
{
    if (path == m_bundlePath)
        return;
    m_bundlePath = path;
    Q_EMIT keyChanged();
    reload();
}

void PhotoThumbnailItem::setPath(const QString& path)
{
    if (path == m_path)
        return;
    m_path = path;
    Q_EMIT keyChanged();
    reload();
}

void PhotoThumbnailItem::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    reload();
}

void PhotoThumbnailItem::reload()
{
    // QML sets the initial properties one by one; waiting for completion turns them into a single
    // load of the full key.
    if (!isComponentComplete())
        return;
    const std::uint64_t generation = ++m_generation;
    PhotoThumbnailKey key { .bundlePath
        = m_bundlePath.isEmpty() ? std::nullopt : std::optional<std::string>(m_bundlePath.toStdString()),
        .path = m_path.toStdString() };
    auto* watcher = new QFutureWatcher<std::optional<QImage>>(this);
    // The watcher is a child of the item, so destroying the item also removes this callback; the
    // worker has its own key and doesn't touch the item.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        // Comes before the generation test so that outdated loads free their watcher too.
        watcher->deleteLater();
        // A result for a key that is no longer ours is dropped; the newer load answers.
        if (generation != m_generation)
            return;
        QImage image = watcher->result().value_or(QImage());
        // Copies of one QImage share a cache key, so getting the same cached thumbnail again
        // causes no repaint. A failed load gives a null image, which replaces the old picture.
        const bool changed = image.cacheKey() != m_image.cacheKey();
        m_image = std::move(image);
        if (changed) {
            update();
            Q_EMIT imageChanged();
        }
        Q_EMIT loadEnded();
    });
    watcher->setFuture(QtConcurrent::run([key] { return PhotoThumbnailCache::shared().load(key); }));
}

void PhotoThumbnailItem::paint(QPainter* painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    const QRectF box = boundingRect();
    QPainterPath clip;
    clip.addRoundedRect(box, m_radius, m_radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(clip);
    // Fill the box, keeping the aspect: the overflow is cut off by the clip.
    const qreal scale = std::max(box.width() / m_image.width(), box.height() / m_image.height());
    // The larger ratio covers the box: a 240 × 160 picture in a 120 × 120 box scales by 0.75 to
    // 180 × 120, losing 30 on each side.
    const QSizeF drawn(m_image.width() * scale, m_image.height() * scale);
    const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2,
        drawn.width(), drawn.height());
    painter->drawImage(target, m_image);
}

} // namespace glyphory
