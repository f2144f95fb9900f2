// The tile drawings at the tile's own 160 × 100: where the accent figure lies (by its path's
// bounds and by the pixels drawn), and the key QML passes around.

#include "studio/screens/lesson/MacLessonDiagram.h"
#include "studio/screens/theme/ThemeRules.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace glyphory::test {
namespace {

using studio::MacLessonDiagram;
using D = MacLessonDiagram;

const QSizeF tileSize(160, 100);

// The bounds of the one accent-coloured figure of a drawing.
QRectF accentBounds(const MacLessonDiagram& d, QSizeF size = tileSize)
{
    QRectF out;
    int count = 0;
    for (const auto& part : d.shapes(size))
        if (part.color == palette::lime) {
            out = part.path.boundingRect();
            ++count;
        }
    EXPECT_EQ(count, 1) << d.key().toStdString();
    return out;
}

// The figures come from fractions of the size in floating point, so each side is compared with a
// tolerance. The key passed as the text tells which row of a table failed.
void expectRect(const QRectF& got, const QRectF& want, const std::string& what)
{
    EXPECT_NEAR(got.x(), want.x(), 1e-6) << what;
    EXPECT_NEAR(got.y(), want.y(), 1e-6) << what;
    EXPECT_NEAR(got.width(), want.width(), 1e-6) << what;
    EXPECT_NEAR(got.height(), want.height(), 1e-6) << what;
}

TEST(LessonDiagram, AccentFigureGeometryAtTheTileSize)
{
    // At 160 × 100 the wide camera spot is 22% of the width by 26% of the height, with 2% margins:
    // 121.6 + 35.2 = 156.8 leaves 3.2 on the right, and 72 + 26 = 98 leaves 2 below. The bubble is
    // a 35.2 square with 4% margins: 118.4 + 35.2 = 153.6 leaves 6.4, and 60.8 + 35.2 = 96 leaves
    // 4. Without a spot it goes to the bottom right.
    const struct {
        MacLessonDiagram diagram;
        QRectF rect;
    } cases[] = {
        { { D::WideCamera { SelfiePlacement::edgeTopRight } }, { 121.6, 2, 35.2, 26 } },
        { { D::WideCamera { SelfiePlacement::edgeTopLeft } }, { 3.2, 2, 35.2, 26 } },
        { { D::WideCamera { SelfiePlacement::seamBottom } }, { 88, 72, 35.2, 26 } },
        { { D::WideCamera { SelfiePlacement::sidePanel } }, { 108.8, 14, 41.6, 30 } },
        { { D::WideCamera { SelfiePlacement::sidePanelFull } }, { 108.8, 14, 41.6, 72 } },
        // Spots never offered draw where the bottom-right one does.
        { { D::WideCamera { SelfiePlacement::floor } }, { 121.6, 72, 35.2, 26 } },
        { { D::WideCamera { SelfiePlacement::midLeft } }, { 121.6, 72, 35.2, 26 } },
        { { D::TallCamera { TallLayout::bubble, SelfiePlacement::edgeBottomLeft } },
            { 6.4, 60.8, 35.2, 35.2 } },
        { { D::TallCamera { TallLayout::bubble, SelfiePlacement::edgeTopRight } }, { 118.4, 4, 35.2, 35.2 } },
        { { D::TallCamera { TallLayout::bubble, std::nullopt } }, { 118.4, 60.8, 35.2, 35.2 } },
        { { D::TallCamera { TallLayout::camTop, std::nullopt } }, { 56, 8, 48, 25.2 } },
        { { D::TallCamera { TallLayout::camBottom, SelfiePlacement::edgeTopLeft } }, { 56, 66.8, 48, 25.2 } },
        // The wide shape keeps 16:9 at the tile's 1.6; the 0.8 W limit bites on a squarer area.
        { { D::Shape { SelfieShape::wide } }, { (160 - 64 * 16.0 / 9) / 2, 18, 64 * 16.0 / 9, 64 } },
        { { D::Shape { SelfieShape::circle } }, { 48, 18, 64, 64 } },
        { { D::Shape { SelfieShape::square } }, { 48, 18, 64, 64 } },
    };
    for (const auto& c : cases)
        expectRect(accentBounds(c.diagram), c.rect, c.diagram.key().toStdString());
    // On 100 × 100 the 16:9 width of 64 × 16 / 9 = 113.8 exceeds 0.8 × 100, so the width becomes
    // 80 and x is (100 - 80) / 2 = 10, while the height stays 64. At the tile size the limit is
    // 128 and does not bite.
    expectRect(accentBounds({ D::Shape { SelfieShape::wide } }, QSizeF(100, 100)), { 10, 18, 80, 64 },
        "wide shape on a square area");
    // The same width as a plain number, so that the formula in the table is not the only thing it
    // is held against.
    EXPECT_NEAR(accentBounds({ D::Shape { SelfieShape::wide } }).width(), 113.8, 0.05);
}

TEST(LessonDiagram, CamTopIgnoresTheSpotAndBubbleSitsOutsideThePhone)
{
    // The whole list of shapes is compared, not just the accent, so a spot must not move any other
    // part of the drawing either.
    const auto reference = D { D::TallCamera { TallLayout::camTop, std::nullopt } }.shapes(tileSize);
    for (const auto spot : json::allCases<SelfiePlacement>())
        EXPECT_EQ((D { D::TallCamera { TallLayout::camTop, spot } }.shapes(tileSize)), reference);
    // The phone spans x from 56 to 104. A left bubble ends at 6.4 + 35.2 = 41.6 and a right one
    // starts at 118.4, which leaves 14.4 on either side.
    const QRectF phone(56, 8, 48, 84);
    for (const auto spot : { SelfiePlacement::edgeTopLeft, SelfiePlacement::edgeTopRight,
             SelfiePlacement::edgeBottomLeft, SelfiePlacement::edgeBottomRight })
        EXPECT_FALSE(accentBounds({ D::TallCamera { TallLayout::bubble, spot } }).intersects(phone));
}

TEST(LessonDiagram, PaintsTheAccentWhereItsFigureIs)
{
    QImage image(160, 100, QImage::Format_ARGB32_Premultiplied);
    // Starting from full transparency lets an alpha of 0 below mean that nothing was painted
    // there.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image's pixels are read.
        QPainter p(&image);
        D { D::WideCamera { SelfiePlacement::edgeTopRight } }.draw(p, tileSize);
    }
    // The camera covers 121.6 to 156.8 across and 2 to 28 down, so this pixel is at its centre,
    // away from softened edges.
    EXPECT_EQ(image.pixelColor(139, 15).rgb(), palette::lime.rgb()) << "inside the camera";
    // Reading a pixel undoes the premultiplication, so the card gives full white here and its 16%
    // shows only in the alpha.
    EXPECT_EQ(image.pixelColor(30, 50).rgb() & 0xFFFFFF, 0xFFFFFFu) << "the white 16% card";
    EXPECT_NEAR(image.pixelColor(30, 50).alphaF(), 0.16, 0.01);
    EXPECT_EQ(image.pixelColor(80, 5).alpha(), 0) << "between the card's top and the camera nothing is drawn";

    // The dolly arrow is a 1.5-point accent stroke under the camera.
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        D { D::WideLook { StageStyle::dolly } }.draw(p, tileSize);
    }
    // A thin stroke may cover its pixels only in part, so the alpha is only required to be more
    // than half, and the colour may be off by a little from rounding.
    const QColor arrow = image.pixelColor(128, 80);
    EXPECT_GT(arrow.alpha(), 128);
    EXPECT_NEAR(arrow.red(), 232, 3);
    EXPECT_NEAR(arrow.green(), 255, 3);
    EXPECT_NEAR(arrow.blue(), 58, 3);
    EXPECT_EQ(image.pixelColor(128, 84).alpha(), 0);
}

TEST(LessonDiagram, KeysRoundTripAndJunkIsRefused)
{
    // Built from the enums' full lists, so a value added to one of them is tested here without
    // touching this test.
    std::vector<MacLessonDiagram> all;
    for (const auto v : json::allCases<StageStyle>())
        all.push_back({ D::WideLook { v } });
    for (const auto v : json::allCases<TallStyle>())
        all.push_back({ D::TallLook { v } });
    for (const auto v : json::allCases<SelfiePlacement>()) {
        all.push_back({ D::WideCamera { v } });
        all.push_back({ D::TallCamera { TallLayout::bubble, v } });
    }
    // These have no spot. The bubble layout is among them, so its key without a spot must read
    // back as different from the keys with one.
    for (const auto v : json::allCases<TallLayout>())
        all.push_back({ D::TallCamera { v, std::nullopt } });
    for (const auto v : json::allCases<SelfieShape>())
        all.push_back({ D::Shape { v } });
    for (const auto& d : all) {
        EXPECT_EQ(MacLessonDiagram::fromKey(d.key()), d) << d.key().toStdString();
        EXPECT_FALSE(d.shapes(tileSize).empty());
        EXPECT_TRUE(d.shapes(QSizeF(0, 100)).empty()) << "nothing at an empty size";
    }
    // The round trip would also pass with other spellings, so one key is fixed as text: kind,
    // layout and spot, separated by colons.
    EXPECT_EQ((D { D::TallCamera { TallLayout::bubble, SelfiePlacement::edgeTopLeft } }.key()),
        QStringLiteral("tallCamera:bubble:edgeTopLeft"));
    // Refused are a missing value, an unknown value, one part too many, an unknown spot and an
    // unknown kind.
    for (const char* junk : { "", "shape", "shape:", "shape:oval", "wideLook:flat:x", "tallCamera:bubble:up",
             "nothing:flat", "tallLook" })
        EXPECT_FALSE(MacLessonDiagram::fromKey(QString::fromLatin1(junk))) << junk;
}

} // namespace
} // namespace glyphory::test
