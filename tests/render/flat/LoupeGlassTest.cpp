// The magnifier glass: its refraction tables against a separate computation with GLSL's
// refract(), what the pass leaves alone, table reuse, and the lens of hostile lesson values.

#include "render/flat/LoupeGlass.h"
#include "render/flat/FlatRenderer.h"
#include "render/flat/FrameGeometry.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace glyphory {
namespace {

using Vec3 = std::array<double, 3>;

// GLSL refract(I, N, eta), written from its definition.
Vec3 refract(const Vec3& I, const Vec3& N, double eta)
{
    const double d = N[0] * I[0] + N[1] * I[1] + N[2] * I[2];
    const double k = 1 - eta * eta * (1 - d * d);
    if (k < 0)
        return { 0, 0, 0 };
    const double a = eta * d + std::sqrt(k);
    return { eta * I[0] - a * N[0], eta * I[1] - a * N[1], eta * I[2] - a * N[2] };
}

// The pixel (column, row) a lens pixel's channel shows: a ray looking straight down into a
// glass whose surface is flat inside 80 % of the radius and bevelled beyond, followed until it
// has gone a quarter of the side deep. The second value says how close the landing point came to
// a pixel border (a float computation may then fall on the other side).
std::pair<std::array<int, 2>, double> landing(int side, int column, int row, double ior)
{
    const double R = side / 2.0;
    const double px = column + 0.5 - R, py = row + 0.5 - R;
    const double d = std::hypot(px, py) / R;
    double slope = 0;
    if (d > 0.8) {
        const double t = std::min((d - 0.8) / 0.2, 0.985);
        slope = std::min(std::tan(std::asin(t)), 8.0); // the bevel's rise per unit of run
    }
    const double ux = d > 1e-4 ? px / (d * R) : 0, uy = d > 1e-4 ? py / (d * R) : 0;
    const double len = std::sqrt(slope * slope + 1);
    const Vec3 normal { ux * slope / len, uy * slope / len, 1 / len };
    const Vec3 ray = refract({ 0, 0, -1 }, normal, 1 / ior);
    const double depth = std::max(-ray[2], 0.15);
    const double x = column + 0.5 + ray[0] * (R / 2) / depth, y = row + 0.5 + ray[1] * (R / 2) / depth;
    auto border = [](double v) { return std::abs(v - std::round(v)); };
    auto cell = [side](double v) { return std::clamp(int(std::floor(v)), 0, side - 1); };
    return { { cell(x), cell(y) }, std::min(border(x), border(y)) };
}

// What the tables say of one pixel: its kind and, for a glass pixel, its entry.
struct Listed {
    enum Kind { none, clear, hazed, bent } kind = none;
    std::size_t entry = 0;
    int times = 0;
};

std::vector<Listed> listing(const flat::GlassLUT& lut)
{
    std::vector<Listed> pixels(std::size_t(lut.side) * lut.side);
    std::size_t entry = 0;
    const auto walk = [&](const std::vector<flat::GlassLUT::Span>& spans, Listed::Kind kind) {
        for (const auto& s : spans)
            for (int column = s.first; column < s.end; ++column) {
                Listed& p = pixels.at(std::size_t(s.row) * lut.side + column);
                p.kind = kind;
                p.entry = kind == Listed::clear ? 0 : entry++;
                ++p.times;
            }
    };
    walk(lut.bent, Listed::bent);
    walk(lut.hazed, Listed::hazed);
    walk(lut.clear, Listed::clear);
    return pixels;
}

TEST(LoupeGlass, TablesMatchGlslRefraction)
{
    constexpr int N = 64, B = 4 * N + 16; // a padded row, as a bitmap may have
    const auto lut = flat::GlassLUT::make(N, B);
    ASSERT_TRUE(lut);
    const auto listed = listing(*lut);
    std::size_t nearBorder = 0, inside = 0, glass = 0;
    for (int row = 0; row < N; ++row)
        for (int column = 0; column < N; ++column) {
            const Listed& p = listed[std::size_t(row) * N + column];
            const double d = std::hypot(column + 0.5 - N / 2.0, row + 0.5 - N / 2.0) / (N / 2.0);
            if (!(d < 1)) {
                EXPECT_EQ(p.times, 0) << "outside " << column << "," << row;
                continue;
            }
            ++inside;
            ASSERT_EQ(p.times, 1) << "pixel " << column << "," << row;
            // Inside 68 % of the radius there is neither haze nor bevel.
            EXPECT_EQ(p.kind == Listed::clear, d <= 0.68) << "pixel " << column << "," << row << " d " << d;
            glass += p.kind != Listed::clear;
            const std::int32_t self = row * B + 4 * column;
            const std::array<const std::vector<std::int32_t>*, 3> tables { &lut->srcR, &lut->srcG,
                &lut->srcB };
            const std::array<double, 3> iors { 1.40, 1.50, 1.62 };
            for (int c = 0; c < 3; ++c) {
                const auto [cell, margin] = landing(N, column, row, iors[c]);
                const std::int32_t offset = p.kind == Listed::bent ? (*tables[c]).at(p.entry) : self;
                const int gotColumn = (offset % B) / 4, gotRow = offset / B;
                if (margin < 1e-3) {
                    ++nearBorder;
                    EXPECT_LE(std::abs(gotColumn - cell[0]) + std::abs(gotRow - cell[1]), 2);
                } else {
                    ASSERT_EQ(gotColumn, cell[0]) << "pixel " << column << "," << row << " channel " << c;
                    ASSERT_EQ(gotRow, cell[1]) << "pixel " << column << "," << row << " channel " << c;
                }
            }
        }
    EXPECT_EQ(lut->srcR.size(), std::size_t(std::count_if(listed.begin(), listed.end(), [](const Listed& p) {
        return p.kind == Listed::bent;
    })));
    EXPECT_EQ(glass, lut->haze.size());
    EXPECT_GT(lut->srcR.size(), inside / 4); // the bevel is a third of the circle
    EXPECT_LT(nearBorder, inside * 3 / 100);
}

// Each channel of a glass pixel against the glass written out in doubles from the independent
// landing(): v + (255 - v) · haze + rim, lit from the lamp's side, within one level.
TEST(LoupeGlass, PassGivesEachPixelItsHazeAndRimLight)
{
    const auto smoothstep = [](double a, double b, double x) {
        const double u = std::clamp((x - a) / (b - a), 0.0, 1.0);
        return u * u * (3 - 2 * u);
    };
    std::mt19937 random(11);
    constexpr int N = 96;
    QImage lens(N, N, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            const int a = y < N / 3 ? int(random() % 256) : 255; // some not opaque
            lens.setPixel(
                x, y, qRgba(int(random() % (a + 1)), int(random() % (a + 1)), int(random() % (a + 1)), a));
        }
    for (const QPointF lamp : { QPointF(-300, -500), QPointF(0, 0), QPointF(40, -1) }) {
        QImage glazed = lens.copy();
        flat::LoupeGlass glass;
        ASSERT_TRUE(glass.apply(glazed, lamp));
        const double length = std::max(1.0, std::hypot(lamp.x(), lamp.y()));
        int checked = 0;
        for (int row = 0; row < N; ++row)
            for (int column = 0; column < N; ++column) {
                const double px = column + 0.5 - N / 2.0, py = row + 0.5 - N / 2.0;
                const double d = std::hypot(px, py) / (N / 2.0);
                if (!(d < 1))
                    continue;
                const QRgb got = glazed.pixel(column, row);
                ASSERT_EQ(qAlpha(got), 255) << column << "," << row;
                const double lit
                    = std::max(0.0, (px * lamp.x() + py * lamp.y()) / (std::hypot(px, py) * length));
                const double haze = smoothstep(0.68, 1, d) * (0.12 + 0.10 * lit);
                const double rim = smoothstep(0.965, 1, d) * (0.08 + 0.14 * lit) * 255;
                const std::array<double, 3> iors { 1.40, 1.50, 1.62 };
                const std::array<int (*)(QRgb), 3> channel { qRed, qGreen, qBlue };
                for (int c = 0; c < 3; ++c) {
                    const auto [cell, margin] = landing(N, column, row, iors[c]);
                    if (margin < 1e-3)
                        continue;
                    const double v = channel[c](lens.pixel(cell[0], cell[1]));
                    const double expected = std::min(255.0, std::floor(v + (255 - v) * haze + rim));
                    EXPECT_NEAR(channel[c](got), expected, 1) << column << "," << row << " channel " << c;
                    ++checked;
                }
            }
        EXPECT_GT(checked, N * N * 2);
    }
}

TEST(LoupeGlass, PassLeavesTheOutsideAndTheFlatCentreAlone)
{
    flat::LoupeGlass glass;
    std::mt19937 random(7);
    for (int side : { 64, 65 }) {
        QImage lens(side, side, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                lens.setPixel(
                    x, y, qRgba(int(random() % 256), int(random() % 256), int(random() % 256), 255));
        const QImage before = lens.copy();
        ASSERT_TRUE(glass.apply(lens, QPointF(-300, -500)));
        const double R = side / 2.0;
        int changed = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double d = std::hypot(x + 0.5 - R, y + 0.5 - R) / R;
                if (d >= 1 || d < 0.66) // outside the circle, or flat with no haze yet
                    EXPECT_EQ(lens.pixel(x, y), before.pixel(x, y)) << x << "," << y << " d " << d;
                else
                    changed += lens.pixel(x, y) != before.pixel(x, y);
            }
        EXPECT_GT(changed, side * 2);
    }
    // The same size again reuses the tables; one pixel more rebuilds them.
    EXPECT_EQ(glass.tablesBuilt(), 2);
    QImage again(65, 65, QImage::Format_ARGB32_Premultiplied);
    again.fill(Qt::black);
    ASSERT_TRUE(glass.apply(again, QPointF(1, 1)));
    EXPECT_EQ(glass.tablesBuilt(), 2);
    // A bitmap the pass does not know is left as it is.
    QImage other(64, 32, QImage::Format_ARGB32_Premultiplied);
    other.fill(Qt::red);
    EXPECT_FALSE(glass.apply(other, QPointF(1, 1)));
    EXPECT_EQ(other.pixel(0, 0), qRgb(255, 0, 0));
}

FrameState lensFrame(MagnifierSample sample)
{
    FrameState f;
    f.t = 1;
    f.sourceID = Uuid::random();
    QImage photo(64, 48, QImage::Format_ARGB32_Premultiplied);
    photo.fill(QColor(30, 160, 40));
    QPainter(&photo).fillRect(0, 0, 32, 24, Qt::white);
    f.photo = photo;
    f.layout.photoPane = QRectF(0, 0, 1280, 1080);
    f.layout.photoRect = QRectF(80, 60, 1120, 840);
    f.magnifier = sample;
    return f;
}

TEST(Loupe, LensShowsTheMagnifiedPhotoInsideItsRectangle)
{
    FlatRenderer renderer;
    // Centre on the green part; radius 0.1 of the photo's width, zoom 2.
    const auto l
        = renderer.layers(lensFrame({ 0, true, 0.75, 0.75, 0.1, 2 }), RenderCanvas { 1920, 1080, 30, 1 });
    ASSERT_TRUE(l && l->loupe);
    const QPointF c(80 + 0.75 * 1120, 60 + 0.75 * 840);
    const double r = 112;
    EXPECT_EQ(l->loupeRect, QRectF(c.x() - r - 40, c.y() - r - 40, 2 * r + 80, 2 * r + 80));
    EXPECT_EQ(l->loupe->size(), l->loupeRect.size().toSize());
    auto at = [&](QPointF p) { return l->loupe->pixel((p - l->loupeRect.topLeft()).toPoint()); };
    EXPECT_EQ(at(c), qRgb(30, 160, 40)); // flat centre: the photo itself
    EXPECT_EQ(qAlpha(at(c + QPointF(0, -r - 36))), 0); // above the lens: nothing
    EXPECT_GT(qAlpha(at(c + QPointF(0, r + 10))), 0); // below: the drop shadow
    EXPECT_LT(qAlpha(at(c + QPointF(0, r + 10))), 0.3 * 255 + 1);
}

TEST(Loupe, HostileMagnifierValuesAreBounded)
{
    struct Case {
        const char* what;
        MagnifierSample sample;
    };
    for (const Case& c : std::vector<Case> {
             { "infinite radius", { 0, true, 0.5, 0.5, INFINITY, 2 } },
             { "radius not a number", { 0, true, 0.5, 0.5, NAN, 2 } },
             { "position not a number", { 0, true, NAN, 0.5, 0.1, 2 } },
             { "position infinite", { 0, true, 0.5, -INFINITY, 0.1, 2 } },
             { "infinite zoom", { 0, true, 0.5, 0.5, 0.1, INFINITY } },
         }) {
        const FrameState f = lensFrame(c.sample);
        EXPECT_FALSE(flat::lensOf(f, c.sample)) << c.what;
        const auto l = FlatRenderer().layers(f, RenderCanvas { 1920, 1080, 30, 1 });
        ASSERT_TRUE(l) << c.what;
        EXPECT_FALSE(l->loupe) << c.what;
        EXPECT_TRUE(l->loupeRect.isNull()) << c.what;
    }

    // A radius far beyond the pane: the lens spans the pane's diagonal, its bitmap is capped at
    // 4096 pixels (not the 6700 of scale 2) and the raster is the whole pane at the canvas scale.
    const MagnifierSample huge { 0, true, 0.75, 0.75, 1e12, 2 };
    const FrameState f = lensFrame(huge);
    const auto lens = flat::lensOf(f, huge);
    ASSERT_TRUE(lens);
    EXPECT_DOUBLE_EQ(lens->radius, std::hypot(1280, 1080));
    const auto l = FlatRenderer().layers(f, RenderCanvas { 1920, 1080, 30, 2 });
    ASSERT_TRUE(l && l->loupe);
    EXPECT_EQ(l->loupeRect, f.layout.photoPane);
    EXPECT_EQ(l->loupe->size(), QSize(2560, 2160));
    EXPECT_EQ(l->loupe->pixel(1840, 1380), qRgb(30, 160, 40)); // the flat centre shows the photo

    // Tables whose offsets would not fit 32 bits are refused before anything is made.
    EXPECT_FALSE(flat::GlassLUT::make(46341, 4 * 46341));
    EXPECT_FALSE(flat::GlassLUT::make(64, 200)); // a row shorter than the side
    EXPECT_FALSE(flat::GlassLUT::make(64, 258)); // a row that is no whole number of pixels
    EXPECT_TRUE(flat::GlassLUT::make(1, 4));
}

} // namespace
} // namespace glyphory
