// The stage background picker's colours: the lenient hex reading, the "#RRGGBB" writing, and
// which ring a saved selection shows.

#include "studio/screens/lesson/StageBackgroundPalette.h"

#include <gtest/gtest.h>

namespace glyphory::test {
namespace {

using namespace studio;

TEST(StageBackground, ReadsHexLeniently)
{
    // Number signs are dropped at both ends and a leading plus is accepted, but a space inside or
    // a minus makes the text unreadable. Unreadable text gives opaque black, not an invalid
    // colour.
    const struct {
        const char* text;
        QRgb rgb;
    } cases[] = {
        { "#E9E2D6", 0xE9E2D6 }, { "#1c1c1e", 0x1C1C1E }, { "##123456#", 0x123456 }, { "+abcdef", 0xABCDEF },
        { "#FF123456", 0x123456 }, // 32 bits read; the colour takes the low 24
        { "blue", 0 }, { "", 0 }, { "#", 0 }, { "#12 34", 0 },
        { "#1FFFFFFFF", 0 }, // beyond 32 bits: unreadable
        { "-12", 0 }, { "#１２", 0 }, // digits outside ASCII are no hex digits
    };
    for (const auto& c : cases) {
        // Decoded as UTF-8 because one row holds full-width digits, which Latin-1 would turn into
        // other characters.
        const QColor color = stageBackgroundColor(QString::fromUtf8(c.text));
        EXPECT_EQ(color.rgb() & 0xFFFFFF, c.rgb) << c.text;
        EXPECT_EQ(color.alpha(), 255) << c.text;
    }
}

TEST(StageBackground, WritesUpperCaseHexRoundingHalfAway)
{
    // 0.5 × 255 = 127.5 rounds up to 128, which is 80 in hex, and 0.25 × 255 = 63.75 rounds to 64,
    // which is 40. Cutting off instead would give 7F and 3F.
    EXPECT_EQ(stageBackgroundHex(QColor::fromRgbF(0.5f, 0.25f, 1.0f)), QStringLiteral("#8040FF"));
    EXPECT_EQ(stageBackgroundHex(QColor(Qt::black)), QStringLiteral("#000000"));
    EXPECT_EQ(stageBackgroundHex(QColor::fromRgb(0xE9, 0xE2, 0xD6)), QStringLiteral("#E9E2D6"));
    EXPECT_EQ(stageBackgroundHex(QColor()), QStringLiteral("#000000")) << "an invalid colour writes black";
    EXPECT_EQ(stageBackgroundHex(QColor::fromHsvF(0, 1, 1)), QStringLiteral("#FF0000")) << "converted to RGB";
    // Holds only while the presets themselves are written as a number sign and six upper-case
    // digits.
    for (const auto& p : stagePresets)
        EXPECT_EQ(
            stageBackgroundHex(stageBackgroundColor(QString::fromLatin1(p.hex))), QString::fromLatin1(p.hex));
}

TEST(StageBackground, RingFollowsTheSelection)
{
    const struct {
        std::optional<QString> selection;
        // The match ignores case, but it is not made on the colour shown: "blue" shows as black
        // and still does not ring the Black preset.
        int ringed; // preset index, -1 the well
        const char* wellHex;
    } cases[] = {
        { std::nullopt, 0, "#000000" }, // absent: Black ringed, the well black without ring
        { QStringLiteral("#1c1c1e"), 1, "#1C1C1E" },
        { QStringLiteral("#E9E2D6"), 5, "#E9E2D6" },
        { QStringLiteral("#123456"), -1, "#123456" },
        { QStringLiteral("blue"), -1, "#000000" }, // unreadable: the well shows black, ringed
        { QStringLiteral("#000000"), 0, "#000000" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selectedStagePreset(c.selection), c.ringed)
            << c.selection.value_or(QStringLiteral("none")).toStdString();
        EXPECT_EQ(stageBackgroundHex(stageBackgroundColor(currentStageHex(c.selection))),
            QString::fromLatin1(c.wellHex));
    }
}

TEST(StageBackground, SwatchesReportBlackAsAbsent)
{
    EXPECT_EQ(stagePresetChoice(0), std::nullopt);
    EXPECT_EQ(stagePresetChoice(1), QStringLiteral("#1C1C1E"));
    EXPECT_EQ(stagePresetChoice(5), QStringLiteral("#E9E2D6"));
    // The presets are 0 to 7, so 8 is past the end. It gives the same absent value as Black at 0,
    // and a caller cannot tell the two apart.
    EXPECT_EQ(stagePresetChoice(8), std::nullopt);
    StageBackgrounds qml;
    // Towards QML the absent value is a null variant, and the same null passed back in selects
    // preset 0.
    EXPECT_TRUE(qml.presetChoice(0).isNull());
    EXPECT_EQ(qml.presetChoice(7).toString(), QStringLiteral("#FFFFFF"));
    EXPECT_EQ(qml.selectedPreset(QVariant()), 0);
    EXPECT_EQ(qml.selectedPreset(QVariant(QStringLiteral("#f2f2f7"))), 6);
    EXPECT_EQ(qml.presets().size(), 8);
}

} // namespace
} // namespace glyphory::test
