/*
 * Turns a photo file into a premultiplied ARGB image whose longer side is within the caller's
 * bound. The file is opened and checked first, then its leading bytes, not its name, decide
 * between libheif and Qt's reader. Both routes compare the size given in the header, where there
 * is one, with the same pixel limit before decoding. A failure on either route gives an empty
 * result.
 */
#include "render/scene/PhotoDecoder.h"
#include "core/support/SafeRead.h"

#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace glyphory::scene {

namespace {

Q_LOGGING_CATEGORY(lcPhoto, "app.glyphory.studio.scene")

// Larger pictures are refused before decoding: 256 MiB of 32-bit pixels, Qt's own default
// allocation limit, set explicitly on every reader.
constexpr std::int64_t maxDecodedPixels = std::int64_t(64) << 20;

// Fits the longer side to maxPixel and never enlarges: 4000 by 3000 with a bound of 2000 becomes
// 2000 by 1500. The minimum of 1 matters for thin pictures, where 10000 by 2 at a bound of 1000
// would round to a height of 0.
QSize boundedSize(QSize size, int maxPixel)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= maxPixel)
        return size;
    const double s = double(maxPixel) / longer;
    return { std::max(1, int(std::lround(size.width() * s))),
        std::max(1, int(std::lround(size.height() * s))) };
}

// These deleters let unique_ptr release libheif's C objects on every early return below.
struct HeifContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

// Decodes the primary image at full size, copies it into a QImage and only then shrinks it.
std::optional<QImage> decodeHeif(const std::filesystem::path& file, int maxPixel)
{
    std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context)
        return std::nullopt;
    if (heif_context_read_from_file(context.get(), file.c_str(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    // libheif returns the handle through a raw pointer; it passes to its owner as soon as the call
    // has succeeded.
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, HeifHandleFree> handle(rawHandle);
    const int w = heif_image_handle_get_width(handle.get());
    const int h = heif_image_handle_get_height(handle.get());
    if (w <= 0 || h <= 0)
        return std::nullopt;
    // One factor is widened first because the product can exceed an int: 60000 by 60000 is 3.6
    // billion.
    if (std::int64_t(w) * h > maxDecodedPixels) {
        qCWarning(lcPhoto) << "refused picture" << QString::fromStdString(file.string()) << w << "x" << h
                           << "pixels: larger than the decoding limit";
        return std::nullopt;
    }
    // libheif applies the stored rotation and mirroring while decoding.
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code
        != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, HeifImageFree> image(rawImage);
    // The copy relies on the decoded image's own size and row stride, so these are read from it
    // and not from the handle.
    const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // A stride shorter than four bytes per pixel would make the row copy read beyond its row.
    if (!data || iw <= 0 || ih <= 0 || stride < iw * 4)
        return std::nullopt;
    QImage out(iw, ih, QImage::Format_RGBA8888);
    if (out.isNull())
        return std::nullopt;
    // Copied row by row because libheif may pad its rows, so stride can be larger than iw * 4.
    for (int y = 0; y < ih; ++y)
        std::memcpy(out.scanLine(y), data + std::ptrdiff_t(y) * stride, std::size_t(iw) * 4);
    const QSize target = boundedSize(out.size(), maxPixel);
    // The target already has the right proportions; ignoring the aspect ratio makes the result
    // exactly that size.
    if (target != out.size())
        out = out.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// Checks the start of an ISO media file: bytes 4 to 7 must read "ftyp" and bytes 8 to 11, the
// major brand, must be one listed here. A file that cannot be opened or has fewer than 12 bytes
// counts as not HEIF.
bool looksLikeHeif(const std::filesystem::path& file)
{
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(12);
    if (head.size() < 12 || head.mid(4, 4) != "ftyp")
        return false;
    const QByteArray brand = head.mid(8, 4);
    return brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "heim"
        || brand == "heis" || brand == "hevc" || brand == "avif";
}

std::optional<QImage> decodePhoto(const std::filesystem::path& file, int maxPixel)
{
    // A bound of zero or less is raised to 1, so boundedSize never works with an empty target.
    const int limit = std::max(1, maxPixel);
    // The decoders read the checked file through its descriptor's name; pictures compiled into
    // the program (":/…") are ours and read by name.
    const bool compiledIn = file.native().starts_with(":/");
    const auto checked = compiledIn ? std::nullopt : tryOpenForReading(file);
    if (!compiledIn && !checked)
        return std::nullopt;
    // The path names an open descriptor, so checked must stay alive until decoding has finished.
    const std::filesystem::path readable = compiledIn ? file : pathOfDescriptor(checked->fd);
    if (looksLikeHeif(readable)) {
        auto image = decodeHeif(readable, limit);
        if (!image)
            qCDebug(lcPhoto) << "cannot decode HEIF photo" << QString::fromStdString(file.string());
        // A HEIF file that fails to decode ends here and is not tried with Qt's reader.
        return image;
    }
    QImageReader reader(QString::fromStdString(readable.string()));
    // Makes read() apply the stored orientation, so the image comes out upright.
    reader.setAutoTransform(true);
    // An explicit cap rather than Qt's process-wide default, which another part may change.
    reader.setAllocationLimit(int(maxDecodedPixels * 4 >> 20));
    if (!reader.canRead())
        return std::nullopt;
    // The size is invalid when the format's handler cannot tell it before decoding; the checks
    // below are then skipped and the bound is applied after reading.
    QSize size = reader.size();
    // A picture whose header claims more pixels than we ever decode (a decompression bomb, a
    // broken file) is refused before anything is allocated.
    if (size.isValid() && std::int64_t(size.width()) * size.height() > maxDecodedPixels) {
        qCWarning(lcPhoto) << "refused picture" << QString::fromStdString(file.string()) << size.width()
                           << "x" << size.height() << "pixels: larger than the decoding limit";
        return std::nullopt;
    }
    if (size.isValid()) {
        // The reader scales before the orientation is applied, so a turned photo keeps its bound.
        const QSize target = boundedSize(size, limit);
        // Asking the reader for the smaller size spares a separate scaling step afterwards.
        if (target != size)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        qCDebug(lcPhoto) << "cannot decode photo" << QString::fromStdString(file.string())
                         << reader.errorString();
        return std::nullopt;
    }
    const QSize target = boundedSize(image.size(), limit); // readers that could not tell the size first
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace glyphory::scene
