// Stroke planes and the magnifier lens of the fixture lesson through glyphoryctl layers: the
// plane files, their order, rise and floats in layers.json, and the lens file.

#include "core/json/JsonKit.h"
#include "core/support/AtomicFile.h"
#include "core/support/SafeRead.h"
#include "tests/support/FixtureLesson.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QImageReader>

namespace glyphory {
namespace {

TEST(PlanesScene, LayersCommandWritesPlanesAndLoupe)
{
    test::TempDir dir;
    auto f = test::FixtureLesson::make(dir.path(), { .video = false });
    // Three strokes a second apart on photo A; at 3.3 s the third began 0.3 s ago.
    for (int i = 0; i < 3; ++i) {
        Stroke s = test::FixtureLesson::stroke(f.photoA, PhotoPane {}, 1 + i, 1.6 + i, 12);
        for (std::size_t k = 0; k < s.points.size(); ++k) {
            s.points[k].x = 0.15 + 0.25 * i + 0.02 * double(k);
            s.points[k].y = 0.3 + 0.01 * double(k);
        }
        f.strokes.push_back(s);
    }
    f.project.magnifier = std::vector<MagnifierSample> { { 0, true, 0.4, 0.35, 0.15, 2.5 } };
    f.save();

    const auto out = dir.path() / "layers";
    const auto r = test::runCtl({ "layers", f.bundle.string(), "--at", "3.3", "-o", out.string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json::Json layers = json::Json::parse(readWholeFile(out / "layers.json"));
    const auto& planes = layers.at("planes");
    ASSERT_EQ(planes.size(), 3u);
    const std::vector<double> rises { 1, 1, 0.5 };
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& plane = planes.at(i);
        EXPECT_EQ(plane.at("order"), int(i));
        EXPECT_NEAR(plane.at("rise").get<double>(), rises[i], 1e-9);
        EXPECT_EQ(plane.at("floats"), true);
        const std::string file = plane.at("file").get<std::string>();
        EXPECT_EQ(file, "planes/0" + std::to_string(i) + ".png");
        QImageReader reader(QString::fromStdString((out / file).string()));
        EXPECT_EQ(reader.size(), QSize(plane.at("size").at(0).get<int>(), plane.at("size").at(1).get<int>()));
        EXPECT_EQ(plane.at("rect").size(), 4u);
    }
    const auto loupe = layers.at("images").at("loupe");
    ASSERT_TRUE(loupe.is_array());
    QImageReader reader(QString::fromStdString((out / "loupe.png").string()));
    EXPECT_EQ(reader.size(), QSize(loupe.at(0).get<int>(), loupe.at(1).get<int>()));
    const auto& rect = layers.at("loupeRect");
    EXPECT_GT(rect.at(2).get<double>(), 80);
}

} // namespace
} // namespace glyphory
