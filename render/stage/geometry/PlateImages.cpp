/*
 * Draws a plate and its ink into one small picture, and cuts a centred part out of an image. Both
 * functions work in the recycler's memory when one is given and in a plain QImage otherwise.
 */
#include "render/stage/geometry/PlateImages.h"

#include "render/stage/rig/ImageRecycler.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace glyphory::stage {

QImage flattenedPlate(const QImage& plate, const std::optional<QImage>& ink, ImageRecycler* recycler)
{
    if (!ink)
        return plate;
    constexpr int side = kFlatPlateWidth;
    const double h = std::floor(side * double(plate.height()) / std::max(1, plate.width()));
    // A plate far taller than wide would ask for an absurd bitmap; keep it to a sane one.
    const int rows = int(std::clamp(h, 1.0, 32768.0));
    QImage out = recycler ? recycler->take(side, rows, QImage::Format_ARGB32_Premultiplied)
                          : QImage(side, rows, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return plate;
    // A new QImage starts uninitialised and both pictures are blended over what is there, so
    // without this stray pixels would show through their transparent parts.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF whole(0, 0, side, rows);
    painter.drawImage(whole, plate);
    painter.drawImage(whole, *ink);
    painter.end();
    return out;
}

std::optional<QImage> centreCrop(const QImage& image, double aspect, ImageRecycler* recycler)
{
    const double w = image.width(), h = image.height();
    if (!(w > 0) || !(h > 0) || !(aspect > 0) || !std::isfinite(aspect))
        return std::nullopt;
    const double cw = std::min(aspect * h, w), ch = std::min(w / aspect, h);
    const double x = (w - cw) / 2, y = (h - ch) / 2;
    // Whole pixels around the exact crop, kept inside the image.
    const int x0 = std::max(0, int(std::floor(x))), y0 = std::max(0, int(std::floor(y)));
    // At 16:9 a 400 x 300 image has an exact crop of 225 rows starting at 37.5; rounding outward
    // takes rows 37 to 262, which is 226, so the result can miss the aspect slightly.
    const int x1 = std::min(int(w), int(std::ceil(x + cw))), y1 = std::min(int(h), int(std::ceil(y + ch)));
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    const QRect pixels(x0, y0, x1 - x0, y1 - y0);
    return recycler ? recycler->copy(image, pixels) : image.copy(pixels);
}

} // namespace glyphory::stage
