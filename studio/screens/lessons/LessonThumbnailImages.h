#pragma once
// The pictures the lesson cards show (animated thumbnail frames, quick looks, the library's
// stills), held under keys for the "image://lessonthumbs/<key>" provider. The holder of a key
// drops it when its picture is no longer shown; a dropped key answers a null image.
//
// Threads: put/drop from the main thread; the provider reads from the scene graph's loader
// threads, so the table is locked.

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

class QQmlEngine;

#include <map>
#include <memory>
#include <mutex>

namespace glyphory {

class LessonThumbnailImages final {
public:
    static constexpr const char* providerName = "lessonthumbs";

    // The image's URL for QML; each put gives a new key, so a changed picture is a new URL.
    QString put(const QImage& image);
    void drop(const QString& url);
    QImage image(const QString& key) const;
    std::size_t size() const;

private:
    mutable std::mutex m_lock;
    std::map<QString, QImage> m_images; // guarded by m_lock
    quint64 m_next = 0; // guarded by m_lock
};

class LessonThumbnailImageProvider final : public QQuickImageProvider {
public:
    explicit LessonThumbnailImageProvider(std::shared_ptr<const LessonThumbnailImages> images);
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    std::shared_ptr<const LessonThumbnailImages> m_images;
};

// Adds the provider of `images` to `engine` (which owns the provider).
void installLessonThumbnailImages(QQmlEngine& engine, std::shared_ptr<const LessonThumbnailImages> images);

} // namespace glyphory
