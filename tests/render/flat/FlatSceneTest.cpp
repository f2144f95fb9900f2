// The flat renderer on the scene's fixture lesson, through the scene and through glyphoryctl:
// photo, web and canvas frames, the memo across consecutive settled frames, the scene's visible
// content rectangle under a zoom, and the layers command's files.

#include "core/json/JsonKit.h"
#include "core/support/AtomicFile.h"
#include "core/support/SafeRead.h"
#include "render/flat/FlatRenderer.h"
#include "render/scene/LessonScene.h"
#include "tests/support/FixtureLesson.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QImageReader>

namespace glyphory {
namespace {

TEST(FlatScene, FixtureFramesByKind)
{
    test::TempDir dir;
    auto f = test::FixtureLesson::make(dir.path(), { .video = false });
    // The fixture's stroke as it is: its points and width are in the lesson's units.
    f.strokes = { test::FixtureLesson::stroke(f.photoA, PhotoPane {}, 1, 3, 10) };
    f.project.viewport = std::vector<ViewportSample> { { 6, f.photoA, 2, 0.25, 0.5 } };
    f.save();
    LessonSceneOptions o;
    o.bundleURL = f.bundle;
    o.outputHeight = 720;
    const LessonScene scene(o);
    const RenderCanvas& canvas = scene.canvas();
    ASSERT_EQ(canvas.height, 1080);
    FlatRenderer r;
    media::VideoFrameWorker worker;
    FlatRenderer::Report report;

    // A photo after its ink: settled, so the next frame comes from the memo.
    const FrameState photo = scene.frameState(4, &worker);
    auto l = r.layers(photo, canvas, &report);
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->webCard || l->canvasCard);
    EXPECT_EQ(
        l->base.width(), std::max<std::int64_t>(1, std::llround(canvas.width * std::min(1.5, canvas.scale))));
    EXPECT_EQ(l->noteInk.width(), canvas.pixelWidth());
    ASSERT_TRUE(l->photoInk);
    const auto ink = l->photoInk();
    ASSERT_TRUE(ink);
    int inked = 0;
    for (int y = 0; y < ink->height(); y += 3)
        for (int x = 0; x < ink->width(); x += 3)
            inked += qAlpha(ink->pixel(x, y)) > 0;
    EXPECT_GT(inked, 0);
    ASSERT_TRUE(r.layers(scene.frameState(4 + 1.0 / 30, &worker), canvas, &report));
    EXPECT_TRUE(report.memoHit);

    // Zoomed in: the media window and the viewport record appear; the visible content is the
    // on-screen rectangle under the viewport.
    const FrameState zoomed = scene.frameState(8, &worker);
    l = r.layers(zoomed, canvas);
    ASSERT_TRUE(l && l->photoVisible && l->photoFull && l->photoViewport);
    EXPECT_EQ(*l->photoVisible, *FlatRenderer::photoContentRect(zoomed));
    EXPECT_DOUBLE_EQ(l->photoViewport->zoom, 2);
    EXPECT_TRUE(l->mediaWindowImage);
    ASSERT_TRUE(scene.stageFitTimeline());

    l = r.layers(scene.frameState(35, &worker), canvas);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->webCard);
    EXPECT_EQ(l->base.width(), canvas.pixelWidth() > 0 ? std::llround(canvas.width * canvas.scale) : 0);

    l = r.layers(scene.frameState(45, &worker), canvas);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->canvasCard);
    ASSERT_TRUE(l->photoVisible && l->photoFull);
    EXPECT_EQ(*l->photoVisible, *l->photoFull);
}

TEST(FlatScene, LayersCommandWritesEveryLayer)
{
    test::TempDir dir;
    const auto f = test::FixtureLesson::make(dir.path(), { .video = false });
    const auto out = dir.path() / "layers";
    auto r = test::runCtl({ "layers", f.bundle.string(), "--at", "5", "-o", out.string(), "--verbose" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("whole-frame memo hit"), std::string::npos) << r.err;
    const json::Json layers = json::Json::parse(readWholeFile(out / "layers.json"));
    EXPECT_EQ(layers.at("t"), 5.0);
    EXPECT_EQ(layers.at("webCard"), false);
    for (const char* name : { "base", "noteInk", "notes", "photoInk", "notesBackgroundPlate" }) {
        const auto size = layers.at("images").at(name);
        ASSERT_TRUE(size.is_array()) << name;
        QImageReader reader(QString::fromStdString((out / (std::string(name) + ".png")).string()));
        EXPECT_EQ(reader.size(), QSize(size.at(0).get<int>(), size.at(1).get<int>())) << name;
    }
    EXPECT_TRUE(layers.at("images").at("loupe").is_null());

    for (const std::vector<std::string>& bad :
        { std::vector<std::string> { "layers", f.bundle.string(), "--at", "5" },
            { "layers", f.bundle.string(), "-o", out.string() },
            { "layers", f.bundle.string(), "--at", "nan", "-o", out.string() } }) {
        r = test::runCtl(bad);
        EXPECT_NE(r.exitCode, 0) << bad[2];
    }
    r = test::runCtl(
        { "layers", (dir.path() / "missing.glyphory").string(), "--at", "1", "-o", out.string() });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("glyphoryctl: "), std::string::npos) << r.err;
}

} // namespace
} // namespace glyphory
