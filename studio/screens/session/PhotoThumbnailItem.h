#pragma once
// A photo strip cell's picture: the thumbnail of (bundlePath, path) loaded off the main thread
// through the shared PhotoThumbnailCache, drawn to fill the item (cropped, aspect kept) inside a
// rounded clip. A changed key starts a new load; the old picture stays until the new result
// arrives, and a result for a key no longer shown is dropped. Nothing is drawn without a picture
// (the view's placeholder shows then).
//
// Main thread (a Qt Quick item); the cache is the only thing the worker touches.

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

namespace glyphory {

// Not final: QML derives from a creatable type.
class PhotoThumbnailItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString bundlePath READ bundlePath WRITE setBundlePath NOTIFY keyChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY keyChanged)
    Q_PROPERTY(qreal radius MEMBER m_radius NOTIFY radiusChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    // The picture's own size in pixels (0 × 0 without one).
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY imageChanged)

public:
    explicit PhotoThumbnailItem(QQuickItem* parent = nullptr);

    QString bundlePath() const { return m_bundlePath; }
    void setBundlePath(const QString& path);
    QString path() const { return m_path; }
    void setPath(const QString& path);
    bool hasImage() const { return !m_image.isNull(); }
    QSize imageSize() const { return m_image.size(); }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void keyChanged();
    void radiusChanged();
    void imageChanged();
    // A load ended (with or without a picture); for tests and probes.
    void loadEnded();

protected:
    void componentComplete() override;

private:
    void reload();

    QString m_bundlePath;
    QString m_path;
    qreal m_radius = 10;
    QImage m_image;
    std::uint64_t m_generation = 0;
};

} // namespace glyphory
