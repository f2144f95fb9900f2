/*
 * Flips negative sizes before scaling: (10, 0, -4, 2) doubled gives (12, 0, 8, 4).
 */
#include "render/scene/PaneLayout.h"

namespace glyphory {

QRectF scaled(const QRectF& rect, double factor)
{
    const QRectF r = rect.normalized();
    return { r.x() * factor, r.y() * factor, r.width() * factor, r.height() * factor };
}

} // namespace glyphory
