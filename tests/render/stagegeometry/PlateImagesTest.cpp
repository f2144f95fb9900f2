// The flattened notes plate and the centre crop, checked pixel by pixel against colours worked
// out by hand.

#include "render/stage/geometry/PlateImages.h"

#include <gtest/gtest.h>

using namespace glyphory::stage;

TEST(PlateImages, FlattenedPlateSizesAndCompositing)
{
    QImage plate(1280, 720, QImage::Format_ARGB32_Premultiplied);
    plate.fill(QColor(200, 40, 0));
    EXPECT_EQ(flattenedPlate(plate, std::nullopt), plate);

    // Half-transparent blue ink over the opaque plate: each channel is ink + plate x (1 - 0.5).
    QImage ink(100, 100, QImage::Format_ARGB32_Premultiplied);
    ink.fill(QColor(0, 0, 255, 128));
    const QImage flat = flattenedPlate(plate, ink);
    EXPECT_EQ(flat.size(), QSize(640, 360));
    EXPECT_TRUE(flat.hasAlphaChannel());
    const QColor c = flat.pixelColor(320, 180);
    EXPECT_NEAR(c.red(), 200 * 127 / 255.0, 2);
    EXPECT_NEAR(c.green(), 40 * 127 / 255.0, 2);
    EXPECT_NEAR(c.blue(), 128, 2);
    EXPECT_EQ(c.alpha(), 255);

    QImage sliver(2000, 1, QImage::Format_ARGB32_Premultiplied);
    sliver.fill(Qt::white);
    EXPECT_EQ(flattenedPlate(sliver, ink).size(), QSize(640, 1));
    EXPECT_EQ(flattenedPlate(QImage(), ink).size(), QSize(640, 1));
}

TEST(PlateImages, CentreCrop)
{
    // Columns numbered by their red channel, so the crop's first column tells its origin.
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (int x = 0; x < 1920; ++x)
        for (int y = 0; y < 1080; y += 270)
            image.setPixel(x, y, qRgb(x % 256, x / 256, y / 270));
    const auto square = centreCrop(image, 1);
    ASSERT_TRUE(square);
    EXPECT_EQ(square->size(), QSize(1080, 1080));
    EXPECT_EQ(square->pixel(0, 0), qRgb(420 % 256, 420 / 256, 0));
    EXPECT_EQ(square->pixel(1079, 810), qRgb(1499 % 256, 1499 / 256, 3));

    const auto tall = centreCrop(image, 0.5);
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->size(), QSize(540, 1080));
    const auto wide = centreCrop(image, 4);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), QSize(1920, 480));

    EXPECT_FALSE(centreCrop(image, 0));
    EXPECT_FALSE(centreCrop(image, -1));
    EXPECT_FALSE(centreCrop(QImage(), 1));
}
