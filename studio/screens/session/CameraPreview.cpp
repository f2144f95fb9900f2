/*
 * Turns raw camera frames into pictures and paints the latest one mirrored. A frame enters through
 * the callable from sink(), where cameraFrameImage() copies its planes into a QVideoFrame and lets
 * Qt convert that to RGB. The result travels by queued call to CameraPreviewFeed::show(), whose
 * signal makes CameraPreviewItem repaint. The sink and the feed share one atomic flag: it is
 * raised before a conversion and lowered on the main thread, so the pace of conversion follows the
 * pace of the main thread's event loop.
 */
#include "studio/screens/session/CameraPreview.h"

#include <QPainter>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <atomic>
#include <cstring>

namespace glyphory {

namespace {

QVideoFrameFormat::PixelFormat pixelFormat(CameraFrame::Format format)
{
    switch (format) {
    case CameraFrame::Format::yuv420p:
        return QVideoFrameFormat::Format_YUV420P;
    case CameraFrame::Format::nv12:
        return QVideoFrameFormat::Format_NV12;
    case CameraFrame::Format::yuyv:
        return QVideoFrameFormat::Format_YUYV;
    case CameraFrame::Format::bgra:
        return QVideoFrameFormat::Format_BGRA8888;
    }
    return QVideoFrameFormat::Format_Invalid;
}

// Rows of each plane of a frame `height` high.
int planeRows(CameraFrame::Format format, int plane, int height)
{
    // The two chroma formats halve the vertical resolution of the planes after the first. Rounding
    // up keeps the last line of an odd height: 1080 rows give 540 and 5 give 3.
    const bool chroma
        = plane > 0 && (format == CameraFrame::Format::yuv420p || format == CameraFrame::Format::nv12);
    return chroma ? (height + 1) / 2 : height;
}

} // namespace

QImage cameraFrameImage(const CameraFrame& frame)
{
    // A format that pixelFormat() does not know passes this test but yields an invalid
    // QVideoFrame, so map() fails below and the result is null as well.
    if (frame.width <= 0 || frame.height <= 0 || !frame.pixels)
        return {};
    QVideoFrame video(QVideoFrameFormat(QSize(frame.width, frame.height), pixelFormat(frame.format)));
    if (!video.map(QVideoFrame::WriteOnly))
        return {};
    const auto& source = *frame.pixels;
    bool fits = true;
    for (int plane = 0; plane < video.planeCount() && fits; ++plane) {
        const int rows = planeRows(frame.format, plane, frame.height);
        const int from = frame.strides[static_cast<std::size_t>(plane)];
        const int to = video.bytesPerLine(plane);
        // Source and destination may pad their rows differently, so each row is copied separately.
        // With strides of 1984 and 1920, 1920 bytes are copied and neither row is overrun.
        const int bytes = std::min(from, to);
        const auto offset = static_cast<std::size_t>(frame.offsets[static_cast<std::size_t>(plane)]);
        // A frame whose planes do not lie inside its pixels is not drawn.
        fits = from > 0
            && offset + static_cast<std::size_t>(from) * static_cast<std::size_t>(rows) <= source.size();
        for (int row = 0; fits && row < rows; ++row)
            std::memcpy(video.bits(plane) + row * to,
                source.data() + offset + static_cast<std::size_t>(row * from),
                static_cast<std::size_t>(bytes));
    }
    // Reached after a rejected plane too, because the loop merely ends. The write mapping has to
    // be released before toImage() maps the frame for reading.
    video.unmap();
    return fits ? video.toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

// Held by shared_ptr from the feed and from each sink, so the flag still exists for a sink that
// outlives the feed.
struct CameraPreviewFeed::Shared {
    std::atomic<bool> waiting { false }; // a picture is on its way to the main thread
    QPointer<CameraPreviewFeed> feed; // read only on the main thread
};

CameraPreviewFeed::CameraPreviewFeed(QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->feed = this;
}

CameraPreviewFeed::~CameraPreviewFeed() = default;

std::function<void(const CameraFrame&)> CameraPreviewFeed::sink()
{
    // The recorder's thread converts; the main thread only swaps the picture in.
    return [shared = m_shared, target = QPointer<QObject>(this)](const CameraFrame& frame) {
        // The exchange reads and raises the flag in one step, so two callers arriving together
        // can't both start a conversion. The loser returns before any pixels are copied.
        if (shared->waiting.exchange(true))
            return;
        // A null picture from a malformed frame is still delivered, and show() then clears the one
        // on screen.
        QImage image = cameraFrameImage(frame);
        if (!target) {
            shared->waiting = false;
            return;
        }
        QMetaObject::invokeMethod(
            target.data(),
            [shared, image = std::move(image)]() mutable {
                // Lowered before the picture is shown, so the sink can already start on the next
                // frame.
                shared->waiting = false;
                if (shared->feed)
                    shared->feed->show(std::move(image));
            },
            Qt::QueuedConnection);
    };
}

void CameraPreviewFeed::show(QImage image)
{
    // Clearing an empty feed emits nothing; each other call signals, even with an equal picture.
    if (image.isNull() && m_image.isNull())
        return;
    m_image = std::move(image);
    Q_EMIT imageChanged();
}

CameraPreviewItem::CameraPreviewItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    // The bars beside a fitted picture, and the whole item without one, stay unpainted, so the
    // item must not claim to be opaque.
    setOpaquePainting(false);
}

void CameraPreviewItem::setFeed(CameraPreviewFeed* feed)
{
    if (feed == m_feed)
        return;
    // Otherwise the previous feed would go on triggering repaints here.
    disconnect(m_watch);
    m_feed = feed;
    if (feed)
        m_watch = connect(feed, &CameraPreviewFeed::imageChanged, this, [this] { update(); });
    Q_EMIT feedChanged();
    update();
}

void CameraPreviewItem::paint(QPainter* painter)
{
    if (!m_feed || m_feed->image().isNull() || width() <= 0 || height() <= 0)
        return;
    const QImage& image = m_feed->image();
    // A 1280 × 720 picture in a 400 × 400 item becomes 400 × 225, with 87.5 left above and below.
    QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target(
        (width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Mirrored about the item's vertical centre line.
    painter->translate(width(), 0);
    // Together with the translation this maps x to width() - x: in a 400 wide item, 0 lands on
    // 400. The target is centred, so it keeps its place and only its content flips.
    painter->scale(-1, 1);
    painter->drawImage(target, image);
}

} // namespace glyphory
