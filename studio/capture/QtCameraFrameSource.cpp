/*
 * Delivers pictures from a Qt camera as CameraFrame values. useDevice() finds the camera and wires
 * camera, session and video sink together; start() and stop() then only switch the camera. For
 * each picture Qt announces, the handler takes the clock's time and toFrame() copies the pixels,
 * directly for the layouts CameraFrame knows and through a QImage for others. Pictures that cannot
 * be converted are dropped.
 */
#include "studio/capture/QtCameraFrameSource.h"

#include "core/support/Error.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

#include <cstring>

namespace glyphory {

QtCameraFrameSource::QtCameraFrameSource(const Clock& clock)
    : m_clock(clock)
{ }

QtCameraFrameSource::~QtCameraFrameSource()
{
    clearDevice();
}

void QtCameraFrameSource::useDevice(const std::string& id)
{
    const QByteArray wanted = QByteArray::fromStdString(id);
    std::optional<QCameraDevice> found;
    for (const QCameraDevice& d : QMediaDevices::videoInputs())
        if (d.id() == wanted)
            found = d;
    // Checked before the old device is cleared, so an unknown id throws and leaves the current
    // camera as it was.
    if (!found)
        throw Error("The selected camera cannot be used for video capture.");
    clearDevice();
    m_videoSink = std::make_unique<QVideoSink>();
    m_camera = std::make_unique<QCamera>(*found);
    m_session = std::make_unique<QMediaCaptureSession>();
    m_session->setCamera(m_camera.get());
    m_session->setVideoSink(m_videoSink.get());
    // The video sink is also the connection's context object, so destroying it in clearDevice()
    // ends the calls into this object.
    QObject::connect(m_videoSink.get(), &QVideoSink::videoFrameChanged, m_videoSink.get(),
        [this](const QVideoFrame& picture) {
            // With nobody listening, the picture is skipped before the cost of copying it.
            if (!m_sink)
                return;
            if (auto frame = toFrame(picture, m_clock.uptime()))
                m_sink(*frame);
        });
    m_device = id;
}

void QtCameraFrameSource::clearDevice()
{
    stop();
    // The session goes first because it refers to the camera and the sink, which it does not own.
    m_session.reset();
    m_camera.reset();
    m_videoSink.reset();
    m_device.reset();
}

void QtCameraFrameSource::start()
{
    if (m_camera)
        m_camera->start();
}

void QtCameraFrameSource::stop()
{
    if (m_camera)
        m_camera->stop();
}

bool QtCameraFrameSource::isRunning() const
{
    return m_camera && m_camera->isActive();
}

std::optional<CameraFrame> QtCameraFrameSource::toFrame(const QVideoFrame& picture, double time)
{
    // Mapping needs a non-const frame; the copy shares the picture's data instead of duplicating
    // it.
    QVideoFrame mapped(picture);
    CameraFrame frame;
    frame.width = mapped.width();
    frame.height = mapped.height();
    frame.time = time;
    std::optional<CameraFrame::Format> format;
    switch (mapped.pixelFormat()) {
    case QVideoFrameFormat::Format_YUV420P:
        format = CameraFrame::Format::yuv420p;
        break;
    case QVideoFrameFormat::Format_NV12:
        format = CameraFrame::Format::nv12;
        break;
    case QVideoFrameFormat::Format_YUYV:
        format = CameraFrame::Format::yuyv;
        break;
    case QVideoFrameFormat::Format_BGRA8888:
    // Same byte layout as BGRA, with the fourth byte unused.
    case QVideoFrameFormat::Format_BGRX8888:
        format = CameraFrame::Format::bgra;
        break;
    default:
        break;
    }
    // An unknown layout and a failed mapping both fall through to the QImage path below.
    if (format && mapped.map(QVideoFrame::ReadOnly)) {
        auto pixels = std::make_shared<std::vector<std::uint8_t>>();
        // The encoder reads as many planes as the layout has, each rows × stride long: a frame
        // that maps to less is dropped rather than read past its end.
        const int planes = *format == CameraFrame::Format::yuv420p ? 3
            : *format == CameraFrame::Format::nv12                 ? 2
                                                                   : 1;
        if (mapped.planeCount() < planes) {
            mapped.unmap();
            return std::nullopt;
        }
        for (int i = 0; i < planes; ++i) {
            // Chroma planes of the 4:2:0 layouts have half the rows, rounded up so an odd last row
            // keeps its colour: 721 rows need 361.
            const int rows
                = (i > 0 && *format != CameraFrame::Format::yuyv && *format != CameraFrame::Format::bgra)
                ? (frame.height + 1) / 2
                : frame.height;
            const std::size_t bytes = static_cast<std::size_t>(mapped.bytesPerLine(i)) * rows;
            if (mapped.bytesPerLine(i) <= 0 || static_cast<std::size_t>(mapped.mappedBytes(i)) < bytes) {
                mapped.unmap();
                return std::nullopt;
            }
            // Planes are packed one after another, keeping their strides. For NV12 at 640×480 with
            // a stride of 640, the first plane starts at 0 and fills 307200 bytes, and the second
            // starts at 307200 and adds 153600.
            frame.offsets[i] = static_cast<int>(pixels->size());
            frame.strides[i] = mapped.bytesPerLine(i);
            // Copied, as the mapped memory is no longer valid after unmap().
            pixels->insert(pixels->end(), mapped.bits(i), mapped.bits(i) + bytes);
        }
        mapped.unmap();
        frame.format = *format;
        frame.pixels = std::move(pixels);
        return frame;
    }
    // Any other layout goes through a picture of known layout.
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return std::nullopt;
    // Size and stride are taken from the image, since they must describe the bytes copied below.
    frame.width = image.width();
    frame.height = image.height();
    // ARGB32 is a 32-bit value per pixel, which a little-endian machine stores as the bytes B, G,
    // R, A.
    frame.format = CameraFrame::Format::bgra;
    frame.strides[0] = static_cast<int>(image.bytesPerLine());
    frame.pixels = std::make_shared<std::vector<std::uint8_t>>(
        image.constBits(), image.constBits() + image.sizeInBytes());
    return frame;
}

} // namespace glyphory
