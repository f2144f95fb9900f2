#pragma once
// The part of the camera picture a selfie shows: the centred aspect-fill crop `base` (unit
// coordinates) narrowed by the user's zoom and moved to its centre, kept inside the picture.

#include "core/lesson/LookSettings.h"

#include <QRectF>

#include <algorithm>
#include <optional>

namespace glyphory {

inline QRectF selfieCropRect(const std::optional<SelfieCrop>& crop, const QRectF& base)
{
    if (!crop)
        return base;
    const SelfieCrop c = crop->clamped();
    const double w = base.width() / c.zoom, h = base.height() / c.zoom;
    const double x = std::min(std::max(w / 2, c.cx), 1 - w / 2);
    const double y = std::min(std::max(h / 2, c.cy), 1 - h / 2);
    return QRectF(x - w / 2, y - h / 2, w, h);
}

} // namespace glyphory
