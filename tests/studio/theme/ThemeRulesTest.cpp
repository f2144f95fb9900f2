// The rules of the look: the label colour on a tint, the ring's drawn share and its spoken label.

#include "studio/screens/theme/ThemeRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace glyphory {
namespace {

TEST(ThemeRules, LabelColourOnTint)
{
    EXPECT_EQ(foregroundOnTint(palette::lime), palette::onAccent); // luminance 0.885
    EXPECT_EQ(foregroundOnTint(QColor::fromRgbF(0.98f, 0.23f, 0.27f)), QColor(Qt::white)); // about 0.459
    // Luminance 0.55 itself is not above the line.
    EXPECT_EQ(foregroundOnTint(QColor::fromRgbF(0.55f, 0.55f, 0.55f)), QColor(Qt::white));
    EXPECT_EQ(foregroundOnTint(QColor::fromRgbF(0.56f, 0.56f, 0.56f)), palette::onAccent);
    // A colour in another model is read as sRGB first; no colour at all gets white.
    EXPECT_EQ(foregroundOnTint(QColor::fromHsvF(64 / 360.f, 0.77f, 1.0f)), palette::onAccent);
    EXPECT_EQ(foregroundOnTint(QColor()), QColor(Qt::white));
}

TEST(ThemeRules, RingShareAndLabel)
{
    struct Case {
        double fraction;
        double shown;
        const char* label;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case c : { Case { 0.5, 0.5, "50 percent" }, Case { 0.999, 0.999, "99 percent" },
             Case { 0, 0.02, "0 percent" }, Case { -0.5, 0.02, "-50 percent" },
             Case { 1.7, 1, "170 percent" }, Case { nan, 1, "100 percent" }, Case { inf, 1, "100 percent" },
             Case { -inf, 0.02, "2 percent" }, Case { 1e300, 1, "100 percent" } }) {
        EXPECT_DOUBLE_EQ(ringShownFraction(c.fraction), c.shown) << c.fraction;
        EXPECT_EQ(ringAccessibleLabel(c.fraction, false), QString::fromLatin1(c.label)) << c.fraction;
    }
    EXPECT_EQ(ringAccessibleLabel(0.4, true), QStringLiteral("Waiting"));
}

} // namespace
} // namespace glyphory
