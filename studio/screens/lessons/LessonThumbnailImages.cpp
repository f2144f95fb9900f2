/*
 * Keeps pictures in a locked table and serves them to QML by URL. put() stores an image under the
 * next number and returns prefix plus key; the engine hands the key part to requestImage(), which
 * looks it up.
 */
#include "studio/screens/lessons/LessonThumbnailImages.h"

#include <QQmlEngine>

namespace glyphory {

namespace {
const QString kPrefix
    = QStringLiteral("image://") + QLatin1String(LessonThumbnailImages::providerName) + u'/';
}

QString LessonThumbnailImages::put(const QImage& image)
{
    std::lock_guard lock(m_lock);
    // The first key is "1", and a dropped number is not given out again, so an old URL cannot come
    // to show another picture.
    const QString key = QString::number(++m_next);
    m_images[key] = image;
    return kPrefix + key;
}

void LessonThumbnailImages::drop(const QString& url)
{
    // An empty URL also ends here, so a caller may drop one it never filled.
    if (!url.startsWith(kPrefix))
        return;
    std::lock_guard lock(m_lock);
    m_images.erase(url.mid(kPrefix.size()));
}

QImage LessonThumbnailImages::image(const QString& key) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_images.find(key);
    return it == m_images.end() ? QImage() : it->second;
}

std::size_t LessonThumbnailImages::size() const
{
    std::lock_guard lock(m_lock);
    return m_images.size();
}

LessonThumbnailImageProvider::LessonThumbnailImageProvider(
    std::shared_ptr<const LessonThumbnailImages> images)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_images(std::move(images))
{ }

QImage LessonThumbnailImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // A 400 by 300 picture asked for at 100 by 100 comes back as 133 by 100: the shape is kept and
    // the request is covered.
    QImage image = m_images->image(id);
    // The card asks for its own pixel size; a smaller picture is never blown up here.
    if (!image.isNull() && requestedSize.isValid() && requestedSize.width() > 0 && requestedSize.height() > 0
        && (image.width() > requestedSize.width() || image.height() > requestedSize.height()))
        image = image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}

void installLessonThumbnailImages(QQmlEngine& engine, std::shared_ptr<const LessonThumbnailImages> images)
{
    engine.addImageProvider(QLatin1String(LessonThumbnailImages::providerName),
        new LessonThumbnailImageProvider(std::move(images)));
}

} // namespace glyphory
