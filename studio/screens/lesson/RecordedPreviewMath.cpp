#include "studio/screens/lesson/RecordedPreviewMath.h"

#include <algorithm>
#include <cmath>

namespace glyphory::studio {

QString previewTimeText(double seconds)
{
    // Beyond about 3000 years the whole seconds no longer fit the text's integers.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e11)
        return QStringLiteral("00:00");
    const auto whole = static_cast<long long>(std::floor(seconds));
    return QStringLiteral("%1:%2")
        .arg(whole / 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QRectF pictureRect(QSizeF box, QSizeF canvas)
{
    if (!(canvas.width() > 0) || !(canvas.height() > 0) || !(box.width() > 0) || !(box.height() > 0))
        return {};
    const double s = std::min(box.height() / canvas.height(), box.width() / canvas.width());
    const double w = canvas.width() * s;
    const double h = canvas.height() * s;
    return { (box.width() - w) / 2, (box.height() - h) / 2, w, h };
}

LoadDecision loadDecision(bool active, const std::optional<std::filesystem::path>& modelBundle,
    const std::filesystem::path& lessonURL, bool modelLoaded)
{
    LoadDecision d;
    if (!active) {
        d.stop = true;
        d.leave = true;
        return d;
    }
    d.activate = true;
    const bool other = !modelBundle || *modelBundle != lessonURL;
    d.stop = other;
    // A stop empties the model, so only the same lesson still loaded is re-applied.
    d.queue = (modelLoaded && !other) ? LoadDecision::Queue::reloadLook : LoadDecision::Queue::load;
    return d;
}

SelfieCrop draggedCrop(
    SelfieCrop start, QSizeF translation, QSizeF spot, QRectF base, bool mirrored, bool upsideDown)
{
    // A stored crop may carry a zoom of 0 or NaN: clamp first, so the division stays finite.
    start = start.clamped();
    double dx = translation.width() / std::max(1.0, spot.width()) * base.width();
    if (!mirrored)
        dx = -dx;
    double dy = translation.height() / std::max(1.0, spot.height()) * base.height();
    if (upsideDown)
        dy = -dy;
    SelfieCrop moved { start.zoom, start.cx + dx / start.zoom, start.cy - dy / start.zoom };
    return moved.clamped();
}

} // namespace glyphory::studio
