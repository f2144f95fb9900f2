// The flat look's selfie bubble: the camera image in a rounded rectangle or circle with a soft
// drop shadow and a thin light rim, inset in a corner or at the middle of a side of an area.

#include "render/stage/FlatSelfieBubble.h"

#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

double targetAspect(std::optional<SelfieShape> shape, const QImage& image)
{
    if (!shape)
        return double(image.width()) / image.height();
    switch (*shape) {
    case SelfieShape::rounded:
        return 4.0 / 3.0;
    case SelfieShape::circle:
    case SelfieShape::square:
        return 1.0;
    case SelfieShape::wide:
        return 16.0 / 9.0;
    }
    return 1.0;
}

double sizeFactor(SelfieSize size)
{
    switch (size) {
    case SelfieSize::small:
        return 0.75;
    case SelfieSize::medium:
        return 1.0;
    case SelfieSize::large:
        return 1.35;
    }
    return 1.0;
}

} // namespace

FlatSelfieBubble::FlatSelfieBubble(RowPool& pool)
    : m_pool(pool)
{ }

std::optional<QImage> FlatSelfieBubble::draw(const QImage& selfieImage, const RenderCanvas& canvas,
    const RenderLayers& layers, const QRectF& area, double scale)
{
    const double pwd = 2 * std::round(double(canvas.width) * scale / 2);
    const double phd = 2 * std::round(double(canvas.height) * scale / 2);
    if (!std::isfinite(pwd) || !std::isfinite(phd) || pwd > RenderCanvas::maxPixelSide
        || phd > RenderCanvas::maxPixelSide)
        return std::nullopt;
    const int pw = std::max(2, int(pwd)), ph = std::max(2, int(phd));
    if (m_image.size() != QSize(pw, ph) || m_image.isNull())
        m_image = QImage(pw, ph, kFormat);
    if (m_image.isNull())
        return std::nullopt;
    m_image.fill(Qt::transparent);

    // The shape-less medium bubble that is neither mirrored nor flipped keeps only the
    // middle-of-side placements; every other placement sends it to the bottom right.
    std::optional<SelfiePlacement> placement = layers.selfiePlacement;
    if (!layers.selfieShape && layers.selfieSize == SelfieSize::medium && !layers.selfieMirrored
        && !layers.selfieUpsideDown && placement != SelfiePlacement::midLeft
        && placement != SelfiePlacement::midRight)
        placement.reset();

    const double aw = area.width() - 32, ah = area.height() - 32;
    if (!(area.width() > 0) || !(area.height() > 0) || selfieImage.width() < 1 || selfieImage.height() < 1
        || !(aw > 0) || !(ah > 0))
        return m_image.copy();

    const double v = targetAspect(layers.selfieShape, selfieImage);
    double bw = double(canvas.width) * 0.22 * sizeFactor(layers.selfieSize), bh = bw / v;
    if (bh > ah) {
        bw = ah * v;
        bh = ah;
    }
    if (bw > aw) {
        bw = aw;
        bh = aw / v;
    }
    const auto is = [&](std::initializer_list<SelfiePlacement> list) {
        return placement && std::find(list.begin(), list.end(), *placement) != list.end();
    };
    using P = SelfiePlacement;
    const double x
        = is({ P::edgeTopLeft, P::edgeBottomLeft, P::midLeft }) ? area.left() + 16 : area.right() - 16 - bw;
    const double y = is({ P::midLeft, P::midRight }) ? area.center().y() - bh / 2
        : is({ P::edgeTopLeft, P::edgeTopRight })    ? area.top() + 16
                                                     : area.bottom() - 16 - bh;
    const QRectF bubble(x, y, bw, bh);
    QPainterPath path;
    if (layers.selfieShape == SelfieShape::circle)
        path.addEllipse(bubble);
    else
        path.addRoundedRect(bubble, 14, 14);

    // Shadow: relative to the standard card shadow, 8 points below at the standard distance.
    const ShadowSettings& standard = ShadowSettings::standard;
    const double dRel = layers.cardShadow.distance / standard.distance;
    const double oRel = layers.cardShadow.opacity / standard.opacity;
    const double fRel = layers.cardShadow.feather / standard.feather;
    if (oRel > 0 && std::isfinite(oRel)) {
        QImage shape(pw, ph, kFormat);
        if (!shape.isNull()) {
            shape.fill(Qt::transparent);
            QPainter p(&shape);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            p.fillPath(path, QColor(0, 0, 0, int(std::lround(std::min(1.0, 0.3 * oRel) * 255))));
            p.end();
            // A blur radius of 16 px at the standard feather spreads like a Gaussian of half that.
            const double sigma = 16 * scale * fRel / 2;
            QImage spread = sigma > 0.05 ? kernels::gaussianBlur(shape, sigma, m_pool) : shape;
            const int dy = int(std::lround(8 * scale * dRel));
            kernels::blendOver(m_image, spread, 0, dy, 1.0, m_pool);
        }
    }

    QPainter painter(&m_image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(scale, scale);
    painter.fillPath(path, Qt::black); // what casts the shadow; the picture covers it
    painter.save();
    painter.setClipPath(path);
    if (layers.selfieMirrored) {
        painter.translate(2 * bubble.center().x(), 0);
        painter.scale(-1, 1);
    }
    if (layers.selfieUpsideDown) {
        painter.translate(0, 2 * bubble.center().y());
        painter.scale(1, -1);
    }
    // The shape's centred crop of the camera image; the user's zoom crop within it is left to
    // the selfie crop rule when that exists.
    QRectF crop(0, 0, 1, 1);
    if (layers.selfieShape) {
        const double a = double(selfieImage.width()) / selfieImage.height();
        const double t = targetAspect(layers.selfieShape, selfieImage);
        crop = a > t ? QRectF((1 - t / a) / 2, 0, t / a, 1) : QRectF(0, (1 - a / t) / 2, 1, a / t);
    }
    const QRectF drawRect(bubble.left() - crop.left() * bw / crop.width(),
        bubble.top() - crop.top() * bh / crop.height(), bw / crop.width(), bh / crop.height());
    painter.drawImage(drawRect, selfieImage);
    painter.restore();
    QPen rim(QColor::fromRgbF(1, 1, 1, 0.25f));
    rim.setWidthF(1);
    painter.setPen(rim);
    painter.drawPath(path);
    painter.end();
    return m_image.copy();
}

} // namespace glyphory
