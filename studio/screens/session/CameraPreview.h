#pragma once
// The Session tab's live camera picture. CameraPreviewFeed takes the camera recorder's frames on
// the recorder's thread, turns at most one at a time into a picture and hands the newest to the
// main thread; frames that come while one waits are dropped. CameraPreviewItem draws the feed's
// picture fitted into its bounds (letterboxed, never cropped or stretched) and always mirrored,
// as a person expects to see themselves. It draws on the software scene graph too.
//
// The feed and the item live on the main thread; the sink the feed hands out may be called on
// any thread and stays safe after the feed is gone.

#include "studio/capture/CameraFrame.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace glyphory {

// A camera frame as an RGB picture; a null image for a frame that does not hold its planes.
QImage cameraFrameImage(const CameraFrame& frame);

class CameraPreviewFeed : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the session tab's model hands it out")

public:
    explicit CameraPreviewFeed(QObject* parent = nullptr);
    ~CameraPreviewFeed() override;

    // Where the recorder's frames go (any thread).
    std::function<void(const CameraFrame&)> sink();
    const QImage& image() const { return m_image; }
    // Shows `image` (main thread); also how tests hand in a picture.
    void show(QImage image);
    void clear() { show({}); }

Q_SIGNALS:
    void imageChanged();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QImage m_image;
};

class CameraPreviewItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(CameraPreview)
    Q_PROPERTY(glyphory::CameraPreviewFeed* feed READ feed WRITE setFeed NOTIFY feedChanged)

public:
    explicit CameraPreviewItem(QQuickItem* parent = nullptr);

    CameraPreviewFeed* feed() const { return m_feed; }
    void setFeed(CameraPreviewFeed* feed);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void feedChanged();

private:
    QPointer<CameraPreviewFeed> m_feed;
    QMetaObject::Connection m_watch;
};

} // namespace glyphory
