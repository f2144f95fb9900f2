/*
 * Turns a source file into JPEG bytes. The kind picks the decoder: a window of a web page, a still
 * of a video, or a photo for the rest. The result is flattened onto white where needed and encoded
 * in memory, and each failure comes back as an error value.
 */
#include "studio/session/SourceImage.h"

#include "core/webpage/WebPageWindow.h"
#include "render/media/VideoFrameSource.h"
#include "render/scene/PhotoDecoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QPainter>

namespace glyphory {

std::string describe(SourceImageError)
{
    // Neither case has a sentence of its own; the user sees the generic one.
    return "The operation couldn't be completed.";
}

std::variant<Bytes, SourceImageError> makeSourceImage(const SourcePictureRequest& request)
{
    if (!request.file)
        return SourceImageError::unreadable;
    std::optional<QImage> image;
    // A web source without a page height, or with a height of 0, has no window to compute and goes
    // to the photo decoder below.
    if (request.kind == SourceKind::web && request.pageHeight && *request.pageHeight > 0) {
        const WebPageWindow window = webPageVisibleWindow(request.sample, *request.pageHeight);
        image = webPageWindowImage(*request.file, window, *request.pageHeight, sourceImageMaxPixel);
    } else if (request.kind == SourceKind::video) {
        image = media::VideoFrameSource::stillImage(*request.file, sourceImageMaxPixel);
    } else {
        image = scene::decodePhoto(*request.file, sourceImageMaxPixel);
    }
    if (!image || image->isNull())
        return SourceImageError::unreadable;

    QByteArray encoded;
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly))
        return SourceImageError::encodeFailed;
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(sourceImageQuality);
    // JPEG has no alpha: a transparent picture shows on white, as the tablet draws it.
    QImage opaque = *image;
    if (opaque.hasAlphaChannel()) {
        QImage flat(opaque.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        // The new image takes over the color space, so the copied pixel values keep their meaning.
        flat.setColorSpace(opaque.colorSpace());
        QPainter painter(&flat);
        painter.drawImage(0, 0, opaque);
        painter.end();
        opaque = std::move(flat);
    }
    // Writing may report success and still leave nothing, so the empty result is tested too.
    if (!writer.write(opaque) || encoded.isEmpty())
        return SourceImageError::encodeFailed;
    return Bytes(encoded.begin(), encoded.end());
}

} // namespace glyphory
