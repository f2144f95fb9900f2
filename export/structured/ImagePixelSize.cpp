/*
 * Measures a picture with one of two readers: libheif for HEIF files and Qt's QImageReader for the
 * rest. The file is opened once up front, and both the HEIF test and the readers get a path made
 * from that descriptor instead of the original name. `checked` therefore has to stay alive until
 * the measuring is done.
 */
#include "export/structured/ImagePixelSize.h"

#include "core/support/SafeRead.h"
#include "render/scene/PhotoDecoder.h"

#include <QImageReader>

#include <libheif/heif.h>

#include <memory>

namespace glyphory {
namespace {

std::optional<SizeF> heifSize(const std::filesystem::path& file)
{
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    if (!context || heif_context_read_from_file(context.get(), file.c_str(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok)
        return std::nullopt;
    // Declared after the context, so it is released before the context is freed.
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
        raw, heif_image_handle_release);
    // libheif answers the size with the stored rotation already applied.
    const int w = heif_image_handle_get_width(handle.get());
    const int h = heif_image_handle_get_height(handle.get());
    if (w <= 0 || h <= 0)
        return std::nullopt;
    return SizeF { double(w), double(h) };
}

} // namespace

std::optional<SizeF> imagePixelSize(const std::filesystem::path& file)
{
    // Opening a FIFO or device placed in a lesson would block or read forever.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    const auto checked = tryOpenForReading(file);
    if (!checked)
        return std::nullopt;
    const std::filesystem::path readable = pathOfDescriptor(checked->fd);
    if (scene::looksLikeHeif(readable))
        return heifSize(readable);
    QImageReader reader(QString::fromStdString(readable.string()));
    reader.setAutoTransform(false);
    if (!reader.canRead())
        return std::nullopt;
    // Qt answers an invalid size when the format cannot tell it without decoding.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    SizeF out { double(size.width()), double(size.height()) };
    // Each quarter turn, mirrored or not, carries this bit (Rotate270 is 7, Rotate90 is 4), while
    // a half turn (3) does not. A picture stored as 4000 × 3000 with a quarter turn gives 3000 ×
    // 4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        std::swap(out.width, out.height);
    return out;
}

} // namespace glyphory
