#include "studio/screens/theme/ThemeRules.h"

#include <algorithm>
#include <cmath>

namespace glyphory {

QColor foregroundOnTint(const QColor& tint)
{
    const QColor rgb = tint.isValid() ? tint.toRgb() : QColor();
    if (!rgb.isValid())
        return Qt::white;
    const double luminance = 0.299 * rgb.redF() + 0.587 * rgb.greenF() + 0.114 * rgb.blueF();
    return luminance > 0.55 ? palette::onAccent : QColor(Qt::white);
}

double ringShownFraction(double fraction)
{
    if (std::isnan(fraction))
        return 1;
    return std::max(std::min(fraction, 1.0), 0.02);
}

QString ringAccessibleLabel(double fraction, bool indeterminate)
{
    if (indeterminate)
        return QStringLiteral("Waiting");
    double percent = fraction * 100;
    // Far out of range the label says what the ring draws; 1e15 stays exact in a 64-bit integer.
    if (!std::isfinite(percent) || std::abs(percent) > 1e15)
        percent = ringShownFraction(fraction) * 100;
    return QString::number(static_cast<qint64>(std::trunc(percent))) + QStringLiteral(" percent");
}

} // namespace glyphory
