// The preview render engine on a real sample lesson: one pending slot, drops counted, stale
// results dropped, requests declined before a scene; the tall geometry of a request; the scrub
// canvas; the two qualities sharing their work without changing a pixel.

#include "preview/model/PoolSerialQueue.h"
#include "preview/model/PreviewCollaborators.h"
#include "preview/model/PreviewFrameRenderer.h"
#include "preview/model/PreviewRenderEngine.h"
#include "tests/preview/PreviewLessons.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace glyphory::preview {
namespace {

using test::TempDir;

struct TallCase {
    const char* name;
    TallLayout layout;
    TallStyle style;
    SelfiePlacement placement;
    SelfieSize size;
    QRectF cam;
    QRectF content;
    double corner;
};

TEST(PreviewTallGeometry, LaysOutTheRequestsPlacementAndSize)
{
    const TallCase cases[] = {
        { "bubble, large, floor falls back to top right", TallLayout::bubble, TallStyle::flat,
            SelfiePlacement::floor, SelfieSize::large, QRectF(607, 36, 437, 437), QRectF(36, 36, 1008, 1848),
            28 },
        { "bubble, small, mid left", TallLayout::bubble, TallStyle::bare, SelfiePlacement::midLeft,
            SelfieSize::small, QRectF(36, 960 - 121.5, 243, 243), QRectF(0, 0, 1080, 1920), 0 },
        { "camTop flat", TallLayout::camTop, TallStyle::flat, SelfiePlacement::edgeTopLeft,
            SelfieSize::medium, QRectF(36, 36, 1008, 616), QRectF(36, 688, 1008, 1196), 28 },
        { "camTop bare", TallLayout::camTop, TallStyle::bare, SelfiePlacement::edgeTopLeft,
            SelfieSize::medium, QRectF(0, 0, 1080, 640), QRectF(0, 640, 1080, 1280), 0 },
        { "camBottom flat", TallLayout::camBottom, TallStyle::flat, SelfiePlacement::edgeTopLeft,
            SelfieSize::medium, QRectF(36, 1884 - 616, 1008, 616), QRectF(36, 36, 1008, 1196), 28 },
    };
    for (const TallCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The scene's own geometry was laid out for another placement and size.
        TallGeometry scene { c.layout, c.style, QRectF(1, 2, 3, 4), QRectF(5, 6, 7, 8), 99 };
        const TallGeometry g = previewTallGeometry(scene, 1080, 1920, c.placement, c.size);
        ASSERT_TRUE(g.cam.has_value());
        EXPECT_EQ(*g.cam, c.cam);
        EXPECT_EQ(g.content, c.content);
        EXPECT_EQ(g.corner, c.corner);
    }
    // Without a camera the card takes the whole inset area.
    const TallGeometry none
        = previewTallGeometry(TallGeometry { TallLayout::camTop, TallStyle::flat, {}, std::nullopt, 0 }, 1080,
            1920, SelfiePlacement::edgeTopLeft, SelfieSize::medium);
    EXPECT_FALSE(none.cam.has_value());
    EXPECT_EQ(none.content, QRectF(36, 36, 1008, 1848));
}

TEST(PreviewScrubCanvas, CapsThePixelScaleAtAThird)
{
    EXPECT_EQ(scrubCanvas(RenderCanvas { 1920, 1080, 30, 0.25 }).scale, 0.25);
    EXPECT_EQ(scrubCanvas(RenderCanvas { 1920, 1080, 30, 2 }).scale, 1.0 / 3.0);
    const RenderCanvas one = scrubCanvas(RenderCanvas { 1920, 1080, 30, 1 });
    EXPECT_EQ(one.pixelWidth(), 640);
    EXPECT_EQ(one.pixelHeight(), 360);
}

class RenderEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_scene = std::make_shared<PreviewSceneResult>(buildPreviewScene(
            test::sampleLesson(s_dir->path(), false), RenderOptions::Orientation::landscape));
    }
    static void TearDownTestSuite()
    {
        s_scene.reset();
        delete s_dir;
    }

    struct Answers {
        std::vector<double> delivered;
        int abandoned = 0;
    };

    // Submits at `t`, noting the answer in `answers`.
    static void submit(PreviewRenderEngine& engine, double t, Answers& answers,
        PreviewQuality quality = PreviewQuality::full)
    {
        engine.submit(
            t, SelfiePlacement::edgeBottomLeft, quality,
            [&answers, t](const std::optional<PreviewFrame>& frame) {
                EXPECT_TRUE(frame.has_value());
                answers.delivered.push_back(t);
            },
            [&answers] { ++answers.abandoned; });
    }

    // Turns the event loop until the engine has nothing in flight (bounded at three minutes: a
    // frame under ThreadSanitizer on a busy machine takes tens of seconds).
    static void settle(PreviewRenderEngine& engine)
    {
        for (int i = 0; i < 18000 && engine.isRendering(); ++i) {
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        ASSERT_FALSE(engine.isRendering());
    }

    static inline TempDir* s_dir = nullptr;
    static inline std::shared_ptr<PreviewSceneResult> s_scene;
};

TEST_F(RenderEngineTest, DeclinesRequestsUntilASceneIsInstalled)
{
    auto engine = PreviewRenderEngine::make();
    Answers answers;
    submit(*engine, 1, answers);
    EXPECT_EQ(answers.abandoned, 1);
    EXPECT_TRUE(QCoro::waitFor(engine->setScene(s_scene->scene)) == false); // the lesson has no selfie
    EXPECT_TRUE(engine->isReady());
    submit(*engine, 1, answers);
    settle(*engine);
    EXPECT_EQ(answers.delivered, std::vector<double> { 1 });
    engine->reset();
    submit(*engine, 2, answers);
    EXPECT_EQ(answers.abandoned, 2);
}

TEST_F(RenderEngineTest, KeepsOnlyTheNewestWaitingRequest)
{
    auto engine = PreviewRenderEngine::make();
    QCoro::waitFor(engine->setScene(s_scene->scene));
    Answers answers;
    // Results come back on the event loop, so the first request stays in flight while the three
    // others arrive: two of them are replaced.
    for (const double t : { 1.0, 2.0, 3.0, 4.0 })
        submit(*engine, t, answers, PreviewQuality::scrub);
    EXPECT_EQ(engine->droppedFrames(), 2);
    settle(*engine);
    EXPECT_EQ(answers.delivered, (std::vector<double> { 1, 4 }));
    EXPECT_EQ(answers.abandoned, 2);
    EXPECT_EQ(engine->takeDroppedFrames(), 2);
    EXPECT_EQ(engine->droppedFrames(), 0);
}

TEST_F(RenderEngineTest, DropsTheRenderASeekOvertook)
{
    auto engine = PreviewRenderEngine::make();
    QCoro::waitFor(engine->setScene(s_scene->scene));
    Answers answers;
    submit(*engine, 1, answers);
    engine->invalidate(); // a seek while the frame of 1 s renders
    submit(*engine, 5, answers);
    settle(*engine);
    EXPECT_EQ(answers.delivered, std::vector<double> { 5 });
    EXPECT_EQ(answers.abandoned, 1);
    EXPECT_EQ(engine->droppedFrames(), 1);
}

// Seeks (an invalidate and a new request), scrubs and a scene installed again while frames render
// on the worker: every request is answered once, delivered or abandoned, nothing delivered was
// overtaken by a later seek, and the newest request is the last frame shown. Run under
// ThreadSanitizer (scripts/test tsan) this is the engine's race check.
TEST_F(RenderEngineTest, SeeksRacingRendersAnswerEveryRequestOnce)
{
    auto engine = PreviewRenderEngine::make();
    QCoro::waitFor(engine->setScene(s_scene->scene));
    std::vector<double> delivered;
    int abandoned = 0;
    int submitted = 0;
    std::map<double, int> seekCountAt; // the seeks made before the request of each time
    int seeks = 0;
    for (int round = 0; round < 120; ++round) {
        const double t = 0.05 * round;
        seekCountAt[t] = seeks;
        ++submitted;
        engine->submit(
            t, SelfiePlacement::edgeBottomLeft, round % 2 ? PreviewQuality::scrub : PreviewQuality::full,
            [&, t](const std::optional<PreviewFrame>& frame) {
                EXPECT_TRUE(frame.has_value());
                // A seek after this request was made drops its frame instead.
                EXPECT_EQ(seekCountAt[t], seeks) << "delivered a frame a seek overtook, t=" << t;
                delivered.push_back(t);
            },
            [&] { ++abandoned; });
        if (round % 3 == 0) {
            ++seeks;
            engine->invalidate();
        }
        if (round % 40 == 39)
            QCoro::waitFor(engine->setScene(s_scene->scene)); // renders in flight meanwhile
        // Deliveries come in between, as the main thread turns while the worker renders.
        QCoreApplication::processEvents();
    }
    const double last = 0.05 * 120;
    ++submitted;
    engine->submit(
        last, SelfiePlacement::edgeBottomLeft, PreviewQuality::full,
        [&](const std::optional<PreviewFrame>& frame) {
            EXPECT_TRUE(frame.has_value());
            delivered.push_back(last);
        },
        [&] { ++abandoned; });
    settle(*engine);
    EXPECT_EQ(int(delivered.size()) + abandoned, submitted);
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.back(), last);
    EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
}

TEST_F(RenderEngineTest, RendersBothQualitiesAtTheirCanvases)
{
    auto engine = PreviewRenderEngine::make();
    QCoro::waitFor(engine->setScene(s_scene->scene));
    std::vector<QSize> sizes;
    for (const auto quality : { PreviewQuality::full, PreviewQuality::scrub }) {
        engine->submit(
            2, SelfiePlacement::edgeBottomLeft, quality, [&](const std::optional<PreviewFrame>& frame) {
                ASSERT_TRUE(frame.has_value());
                sizes.push_back(frame->image.size());
                EXPECT_NEAR(frame->frame.t, s_scene->scene->startT() + 2, 1e-9);
            });
        settle(*engine);
    }
    // 144 points high output: scale 144/1080, under the scrub cap, so both are 256 × 144.
    EXPECT_EQ(sizes, (std::vector<QSize> { QSize(256, 144), QSize(256, 144) }));
}

// Under the scrub cap both qualities draw the same canvas and share what the stage made of the
// same layers (crops, the pad's mirror). Alternating qualities, at the same moment and moving on
// as a scrub that stops does, every frame must be the one a renderer of that quality alone draws,
// in each stage style.
TEST_F(RenderEngineTest, QualitiesSharingTheirWorkDrawWhatEachDrawsAlone)
{
    using Q = PreviewQuality;
    const std::pair<double, Q> steps[]
        = { { 2, Q::full }, { 2, Q::scrub }, { 2.5, Q::scrub }, { 2.5, Q::full }, { 6, Q::full },
              { 6.2, Q::scrub }, { 6.4, Q::scrub }, { 1, Q::full }, { 1, Q::scrub }, { 8, Q::scrub } };
    for (const StageStyle style : { StageStyle::openBook, StageStyle::dolly, StageStyle::flat }) {
        LessonScene::Restyle change;
        change.look.stageStyle = style;
        const auto scene = std::make_shared<const LessonScene>(s_scene->scene->restyled(change));
        // On a pool thread, as the engine renders (elsewhere QImage fans out over the pool).
        const auto frames = PoolSerialQueue::run([&] {
            PreviewFrameRenderer both, fullAlone, scrubAlone;
            for (PreviewFrameRenderer* r : { &both, &fullAlone, &scrubAlone })
                r->install(scene);
            std::vector<std::pair<std::optional<PreviewFrame>, std::optional<PreviewFrame>>> out;
            for (const auto& step : steps) {
                const PreviewFrameRequest request { step.first, SelfiePlacement::edgeBottomLeft, {},
                    step.second };
                auto shared = both.render(request);
                out.emplace_back(
                    std::move(shared), (step.second == Q::full ? fullAlone : scrubAlone).render(request));
            }
            return out;
        });
        ASSERT_EQ(frames.size(), std::size(steps));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "style " << int(style) << " t " << steps[i].first << " "
                                            << (steps[i].second == Q::full ? "full" : "scrub"));
            const auto& [shared, alone] = frames[i];
            ASSERT_TRUE(shared && alone);
            EXPECT_TRUE(shared->image == alone->image);
        }
    }
}

} // namespace
} // namespace glyphory::preview
