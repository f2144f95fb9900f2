/*
 * Cuts the visible span out of a stored web page and returns it as one bounded, opaque sRGB
 * picture. One function settles the span from the last scroll sample; the other gets its pixels
 * from a tile index, drawn by WebPageTiles, or from a single picture decoded whole and cropped by
 * rows. Both routes end in the same colour conversion, shrinking and flattening onto white.
 */
#include "core/webpage/WebPageWindow.h"

#include "core/support/SafeRead.h"
#include "core/webpage/WebPageTiles.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace fs = std::filesystem;

WebPageWindow webPageVisibleWindow(const std::optional<WebScrollSample>& sample, double pageHeight)
{
    // A NaN or infinite height counts as 0; webPageWindowImage gives no picture for the empty
    // window that results.
    const double page = std::isfinite(pageHeight) ? std::max(0.0, pageHeight) : 0.0;
    if (!sample)
        return { 0, page };
    const double viewport = std::isfinite(sample->viewportHeight) ? sample->viewportHeight : 1;
    const double height = std::min(page, std::max(1.0, viewport));
    const double scroll = std::isfinite(sample->scrollY) ? sample->scrollY : 0;
    // On a page of 1000 points with a viewport of 300, a scroll of 900 becomes 700, the last top
    // that still fills the window.
    const double top = std::round(std::clamp(scroll, 0.0, std::max(0.0, page - height)));
    return { top, height };
}

namespace {

bool isIndexFile(const fs::path& file)
{
    QString ext = QString::fromStdString(file.extension().string()).toLower();
    return ext == QStringLiteral(".json");
}

// Judges the size the header states, before decoding: 10000 by 7000 fits on each side but exceeds
// the total of 67108864 pixels.
bool withinLimits(QSize size)
{
    return size.isValid() && size.width() <= WebPageTiles::maxImageSide
        && size.height() <= WebPageTiles::maxImageSide
        && std::int64_t(size.width()) * size.height() <= WebPageTiles::maxImagePixels;
}

// The page's single picture cut to the window; the picture's height spans the page height.
std::optional<QImage> pictureWindow(const fs::path& file, WebPageWindow window, double pageHeight)
{
    const auto checked = tryOpenForReading(file);
    if (!checked)
        return std::nullopt;
    QImageReader reader(QFile::decodeName(pathOfDescriptor(checked->fd).c_str()));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!withinLimits(size))
        return std::nullopt;
    // A picture 2000 rows high for 1000 points has 2 rows per point; a window from 100.25 to
    // 150.25 takes rows 200 up to, not including, 301, so partly covered rows are kept.
    const double perPoint = size.height() / pageHeight;
    const int top = std::clamp(static_cast<int>(std::floor(window.top * perPoint)), 0, size.height() - 1);
    const int bottom = std::clamp(
        static_cast<int>(std::ceil((window.top + window.height) * perPoint)), top + 1, size.height());
    QImage picture = reader.read();
    if (picture.isNull())
        return std::nullopt;
    return picture.copy(0, top, picture.width(), std::min(bottom, picture.height()) - top);
}

} // namespace

std::optional<QImage> webPageWindowImage(
    const fs::path& file, WebPageWindow window, double pageHeight, int maxPixelSize)
{
    // The negated comparisons turn NaN away too, and pageHeight must be above 0 because
    // pictureWindow divides by it.
    if (!(pageHeight > 0) || !std::isfinite(pageHeight) || !(window.height > 0) || !std::isfinite(window.top)
        || !std::isfinite(window.height) || maxPixelSize < 1)
        return std::nullopt;
    std::optional<QImage> cut;
    if (isIndexFile(file)) {
        try {
            const WebPageTiles tiles(file);
            cut = tiles.image(window.top, window.height, tiles.pageWidth(), maxPixelSize, false);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    } else {
        cut = pictureWindow(file, window, pageHeight);
    }
    if (!cut || cut->isNull())
        return std::nullopt;
    QImage image = std::move(*cut);
    const QColorSpace space = image.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    if (image.width() > maxPixelSize || image.height() > maxPixelSize)
        image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Transparent parts of a page show white, as the page itself does.
    if (image.hasAlphaChannel()) {
        QImage opaque(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        opaque.setColorSpace(QColorSpace::SRgb);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
        // The painter must let go of the image before it is moved from.
        painter.end();
        image = std::move(opaque);
    } else {
        image.convertTo(QImage::Format_RGB32);
    }
    if (image.isNull())
        return std::nullopt;
    // Pixels that came without a colour profile were not converted above; they are taken to be
    // sRGB.
    image.setColorSpace(QColorSpace::SRgb);
    return image;
}

} // namespace glyphory
