// Loading a lesson bundle into a scene and the frame states it answers, on a fixture lesson
// written by code (real PNG pictures, a real ffmpeg clip, a real tile index).

#include "render/scene/LessonScene.h"
#include "render/stage/geometry/StageFit.h"

#include "core/lesson/ProjectBundle.h"
#include "tests/support/FixtureLesson.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace glyphory {
namespace {

using test::FixtureLesson;

// Tests change their own copy of a fixture lesson, write it into the bundle with save(), load a
// LessonScene from there and ask it for frame states at chosen times. Loading reads the disk, so a
// change counts only after save() and a new load(). The folder and its media are built once for
// the suite and shared, which is why SetUp() writes the untouched project back before each test.
// The fixture shows photo A from 0, photo B from 10, the video from 20, the web page from 30 and
// the canvas from 40, and ends at 50.
class LessonSceneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new test::TempDir;
        shared = new FixtureLesson(FixtureLesson::make(dir->path(), { .video = true }));
    }
    static void TearDownTestSuite()
    {
        delete shared;
        delete dir;
    }
    void SetUp() override
    {
        // Each test starts from the fixture's own sources and shows.
        f = *shared;
        f.save();
    }

    // Overwrites the bundle path of the options it is given, so a test for another path has to
    // construct LessonScene itself.
    LessonScene load(LessonSceneOptions o = {}) const
    {
        o.bundleURL = f.bundle;
        return LessonScene(o);
    }
    // Leaves out the pass that samples the layout at each output frame; such a scene has no
    // stageFitTimeline(). Tests of the fit call load() without these options.
    LessonSceneOptions quick() const
    {
        LessonSceneOptions o;
        o.skipStageFit = true;
        return o;
    }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite. The folder
    // comes first because the fixture is written into it.
    static test::TempDir* dir;
    static FixtureLesson* shared;
    FixtureLesson f;
};

test::TempDir* LessonSceneTest::dir = nullptr;
FixtureLesson* LessonSceneTest::shared = nullptr;

TEST_F(LessonSceneTest, LoadsEveryKindOfSource)
{
    const LessonScene scene = load(quick());
    const auto& d = scene.data();
    ASSERT_TRUE(d.photos.contains(f.photoA));
    EXPECT_EQ(d.photos.at(f.photoA).size(), QSize(400, 300));
    // The letterboxed photo's content lies between its bars.
    const QRectF content = d.photoContent.at(f.photoB);
    EXPECT_NEAR(content.y(), 0.1, 0.02);
    EXPECT_NEAR(content.height(), 0.8, 0.03);
    // The video: its own frame rate, a still shown as a whole picture.
    EXPECT_EQ(d.videoRates.at(f.video), 24);
    EXPECT_TRUE(d.photos.contains(f.video));
    EXPECT_EQ(d.photoContent.at(f.video), QRectF(0, 0, 1, 1));
    EXPECT_TRUE(d.videos.contains(f.video));
    // The web page as tiles, with no full-page picture.
    EXPECT_TRUE(d.webTiles.contains(f.web));
    // A web source is held either as tiles or as one whole picture, not both; the next check holds
    // the page's size in its own units.
    EXPECT_FALSE(d.webPages.contains(f.web));
    EXPECT_EQ(d.webGeometry.at(f.web), std::make_pair(400.0, 1200.0));
    EXPECT_EQ(d.canvasSources.at(f.canvas), (CanvasSourceInfo { NotesColor { "#FFFFFF" }, 0.75 }));
    EXPECT_FALSE(d.photos.contains(f.canvas));
    EXPECT_EQ(d.firstSourceID, f.photoA);

    EXPECT_EQ(scene.startT(), 0);
    EXPECT_EQ(scene.duration(), 50);
    EXPECT_EQ(scene.canvas(), (RenderCanvas { 1920, 1080, 30, 1.0 }));
    // One and a half times the output height: 1620 for 1080 here, and 1080 for the 720 output of
    // the next test.
    EXPECT_EQ(d.webCropMaxPixel, 1620);
    EXPECT_FALSE(scene.stageFitTimeline());
    EXPECT_EQ(scene.frameCount(), 1500);
}

TEST_F(LessonSceneTest, LoadsAtTheCallersSizeAndLook)
{
    f.project.stageStyle = StageStyle::dolly;
    f.project.selfieSize = SelfieSize::large;
    f.project.notesBackground = NotesTransparent {};
    f.save();
    LessonSceneOptions o = quick();
    o.outputHeight = 720;
    // The limit applies to the longer side and the shape is kept: 400 x 300 becomes 256 wide and
    // 300 × 256 / 400 = 192 high.
    o.maxPhotoPixels = 256;
    o.look.placement = SelfiePlacement::midLeft;
    o.look.notesBackground = std::optional<NotesBackground> {}; // set to nothing: removed
    // Set against the tall aspect below on purpose: the expected 1080 x 1920 canvas shows that the
    // aspect wins over a landscape orientation.
    o.orientation = RenderOptions::Orientation::landscape;
    o.look.aspect = LessonAspect::tall;
    const LessonScene scene = load(o);
    EXPECT_EQ(scene.data().photos.at(f.photoA).size(), QSize(256, 192));
    EXPECT_EQ(scene.data().webCropMaxPixel, 1080);
    // The canvas keeps its size in points whatever the output height; 720 goes into the scale
    // alone, as 720 / 1080.
    EXPECT_EQ(scene.canvas(), (RenderCanvas { 1080, 1920, 30, 720.0 / 1080 }));
    // The placement comes from the options, while the stage style and selfie size, which the
    // options leave unset, come from the project.
    EXPECT_EQ(scene.look().selfiePlacement, SelfiePlacement::midLeft);
    EXPECT_EQ(scene.look().stageStyle, StageStyle::dolly);
    EXPECT_EQ(scene.look().selfieSize, SelfieSize::large);
    EXPECT_EQ(scene.look().cardShadow, ShadowSettings::standard);
    EXPECT_FALSE(scene.look().notesBackground);

    // Automatic orientation follows the first layout sample.
    f.project.layout = std::vector<LayoutSample> { { 5, false, 0.65, {} }, { 1, true, 0.6, {} } };
    f.save();
    const LessonScene upright = load(quick());
    // The upright sample at 1 s is listed after the one at 5 s and still decides, so first means
    // earliest in time and not first in the list.
    EXPECT_EQ(upright.canvas().width, 1080);
    // An upright lesson of the wide look is no tall frame: the panes stack on the upright canvas
    // (photo above, notes below), inside it.
    ASSERT_FALSE(upright.tallGeometry());
    const PaneLayout stacked = upright.frameState(2, nullptr).layout;
    EXPECT_EQ(stacked.notePane.x(), 0);
    EXPECT_GT(stacked.notePane.y(), 1000);
    EXPECT_LE(stacked.notePane.bottom(), 1920);
    LessonSceneOptions tall = quick();
    tall.look.aspect = LessonAspect::tall;
    EXPECT_TRUE(load(tall).tallGeometry());
}

TEST_F(LessonSceneTest, SourcesThatCannotBeReadGetNoEntries)
{
    const Uuid flatWeb = Uuid::random(), pageWeb = Uuid::random(), missing = Uuid::random(),
               escaping = Uuid::random(), badVideo = Uuid::random();
    // With a page width of 0 there is no usable page size, so the source ends up among the photos
    // and gets no web geometry.
    MediaSource a { flatWeb, "media/a.png" }; // no page size: read as a photo
    a.kind = SourceKind::web;
    a.pageWidth = 0;
    a.pageHeight = 800;
    MediaSource b { pageWeb, "media/b.png" }; // a page stored as one picture
    b.kind = SourceKind::web;
    b.pageWidth = 400;
    b.pageHeight = 300;
    MediaSource v { badVideo, "media/bad.mp4" };
    // The file exists but holds no movie, so this covers failed decoding and not a missing file.
    test::writeFile(f.bundle / "media" / "bad.mp4", "not a movie");
    v.kind = SourceKind::video;
    f.project.sources.push_back(a);
    f.project.sources.push_back(b);
    f.project.sources.push_back(MediaSource { missing, "media/none.png" });
    // This path climbs out of the bundle.
    f.project.sources.push_back(MediaSource { escaping, "../outside.png" });
    f.project.sources.push_back(v);
    // A real, readable picture is put where the escaping path points. The missing entry below can
    // then only come from refusing the path, not from failing to find or decode a file.
    test::writeFile(f.bundle.parent_path() / "outside.png", test::readFile(f.bundle / "media" / "a.png"));
    f.save();

    const LessonScene scene = load(quick());
    const auto& d = scene.data();
    EXPECT_TRUE(d.photos.contains(flatWeb));
    EXPECT_FALSE(d.webGeometry.contains(flatWeb));
    EXPECT_TRUE(d.webPages.contains(pageWeb));
    EXPECT_FALSE(d.webTiles.contains(pageWeb));
    EXPECT_TRUE(d.webGeometry.contains(pageWeb));
    EXPECT_FALSE(d.photos.contains(missing));
    EXPECT_FALSE(d.photos.contains(escaping));
    // A clip whose rate cannot be read counts as 30 frames a second, so positions still turn into
    // frame numbers.
    EXPECT_EQ(d.videoRates.at(badVideo), 30);

    // A video that cannot be decoded still names its frame (0: no playback recorded), without a
    // picture.
    f.project.sourceTimeline = std::vector<SourceShow> { { 0, badVideo } };
    f.save();
    // A worker is needed for this check, since no video frame is named without one.
    media::VideoFrameWorker worker;
    const FrameState s = load(quick()).frameState(1, &worker);
    EXPECT_EQ(s.videoFrame, (VideoFrameKey { badVideo, 0 }));
    EXPECT_FALSE(s.photo);
    EXPECT_FALSE(s.layout.photoRect);
}

TEST_F(LessonSceneTest, ReadingErrorsPassThrough)
{
    test::writeFile(f.bundle / "project.json", "{");
    EXPECT_THROW(load(quick()), Error);
    LessonSceneOptions o = quick();
    // load() would replace this path with the fixture's, so the scene is constructed directly.
    o.bundleURL = dir->path() / "absent.glyphory";
    EXPECT_THROW(LessonScene { o }, Error);
}

TEST_F(LessonSceneTest, LengthComesFromTheLatestRecordedTime)
{
    // The recorded duration of 5 is shorter than everything else on purpose. The last show is at
    // 12, the stroke ends at 14 and the viewport sample lies at 16, so 16 wins.
    f.project.duration = 5;
    f.project.sourceTimeline = std::vector<SourceShow> { { 0, f.photoA }, { 12, f.photoB } };
    f.strokes = { FixtureLesson::stroke(f.photoA, PhotoPane {}, 1, 14, 3) };
    f.project.viewport = std::vector<ViewportSample> { { 16, f.photoB, 2, 0.5, 0.5 } };
    f.save();
    EXPECT_EQ(load(quick()).duration(), 16);

    // Narration: the lesson starts at the first segment; a segment's file counts to its end.
    std::filesystem::create_directories(f.bundle / "audio");
    test::runProcess("ffmpeg",
        { "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
            "anullsrc=r=48000:cl=mono", "-t", "3", (f.bundle / "audio" / "n.wav").string() });
    // Listed out of order to show that the earliest segment sets the start. The 3 s file that
    // begins at 15 ends at 18, and 18 − 4 leaves a length of 14.
    f.project.audioSegments = { { "audio/n.wav", 15 }, { "audio/n.wav", 4 } };
    f.save();
    LessonScene scene = load(quick());
    EXPECT_EQ(scene.startT(), 4);
    // Compared with a tolerance because the end comes from the length read out of the audio file.
    EXPECT_NEAR(scene.duration(), 18 - 4, 1e-6);

    // An end before the start gives no length, never a negative one.
    f.project.audioSegments = { { "audio/none.wav", 100 } };
    f.save();
    EXPECT_EQ(load(quick()).duration(), 0);
}

TEST_F(LessonSceneTest, AbsurdTimesAreCappedOrIgnored)
{
    // The stroke claims to end at 1e300 and the narration to start at −1e308, so an unchecked
    // difference would give an absurd number of frames.
    f.strokes = { FixtureLesson::stroke(f.photoA, PhotoPane {}, 1, 1e300, 2) };
    f.project.audioSegments = { { "audio/none.wav", -1e308 } };
    f.save();
    // Static because the message handler is a plain function pointer: its lambda can capture
    // nothing, but it can reach a static variable. Cleared first, since it keeps its contents if
    // the test is repeated in one process.
    static QStringList warnings;
    warnings.clear();
    const auto previous
        = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
              if (type == QtWarningMsg)
                  warnings << text;
          });
    const LessonScene scene = load(quick());
    // The handler applies to the whole process, so it is put back before the assertions, which may
    // leave the test early.
    qInstallMessageHandler(previous);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front().contains(QStringLiteral("it is cut at 14400 s")))
        << warnings.front().toStdString();
    EXPECT_EQ(scene.duration(), LessonScene::maxDuration);
    // 14400 s at 30 frames a second is 432000 frames.
    EXPECT_EQ(scene.frameCount(), std::int64_t(LessonScene::maxDuration) * 30);
    // Frame states at any time still answer.
    EXPECT_EQ(scene.frameState(1e300, nullptr).sourceID, f.canvas);
    EXPECT_EQ(scene.frameState(-1e300, nullptr).sourceID, f.photoA);
}

TEST_F(LessonSceneTest, ShowsSwitchWithTransitionsAndSwipes)
{
    f.project.chapters = { { Uuid::random(), 5, "Intro" } };
    f.save();
    LessonSceneOptions o = quick();
    // Linear easing makes progress equal to elapsed time over duration, so the expected values in
    // the table can be worked out by hand.
    o.swipeEasing = Swipe::Easing::linear;
    const LessonScene scene = load(o);

    struct Case {
        double t;
        Uuid source;
        std::optional<TransitionPhase::Kind> kind;
        // Runs from −1 to 1 over the 0.6 s before and after the event and then stays at 1. At 9.7
        // it is −0.3 / 0.6 = −0.5 and at 10.4 it is 0.4 / 0.6.
        double phase;
        // Elapsed time over the 0.8 s of a swipe: 0.3 / 0.8 = 0.375 at 10.3. Empty at 10.8, so the
        // end of the swipe is exclusive.
        std::optional<double> swipe;
    };
    const Uuid A = f.photoA, B = f.photoB;
    using K = TransitionPhase::Kind;
    const Case cases[] = {
        { -3, A, std::nullopt, 0, std::nullopt }, // before the first show, the first show is used
        { 0.2, A, std::nullopt, 0, std::nullopt }, // the first show never swipes
        { 4.7, A, K::chapter, -0.5, std::nullopt },
        { 9.3, A, K::chapter, 1, std::nullopt },
        { 9.4, A, K::photoSwitch, -1, std::nullopt },
        { 9.7, A, K::photoSwitch, -0.5, std::nullopt },
        { 10, B, K::photoSwitch, 0, 0 }, // a show exactly at t is in force
        { 10.3, B, K::photoSwitch, 0.5, 0.375 },
        { 10.4, B, K::photoSwitch, 2.0 / 3, 0.5 },
        { 10.8, B, K::photoSwitch, 1, std::nullopt },
        { 15, B, K::photoSwitch, 1, std::nullopt },
    };
    for (const Case& c : cases) {
        const FrameState s = scene.frameState(c.t, nullptr);
        EXPECT_EQ(s.sourceID, c.source) << c.t;
        ASSERT_EQ(s.transition.has_value(), c.kind.has_value()) << c.t;
        if (c.kind) {
            EXPECT_EQ(s.transition->kind, *c.kind) << c.t;
            EXPECT_NEAR(s.transition->phase, c.phase, 1e-9) << c.t;
        }
        ASSERT_EQ(s.swipe.has_value(), c.swipe.has_value()) << c.t;
        if (c.swipe) {
            EXPECT_NEAR(s.swipe->progress, *c.swipe, 1e-9) << c.t;
            // The speed is checked once the swipe is under way; its value at progress 0 is left
            // open here.
            if (*c.swipe > 0) {
                EXPECT_NEAR(s.swipe->speed, 1 / Swipe::duration, 1e-6) << c.t;
            }
            ASSERT_TRUE(s.swipe->from);
            // The outgoing picture is the frame a hair before the switch, so it still resolves to
            // the old source. That frame must carry no swipe of its own, or frames would nest.
            EXPECT_EQ(s.swipe->from->frame.t, 10 - 0.0001);
            EXPECT_EQ(s.swipe->from->frame.sourceID, A);
            EXPECT_FALSE(s.swipe->from->frame.swipe);
        }
    }
    const FrameState atSwitch = scene.frameState(10.3, nullptr);
    EXPECT_EQ(atSwitch.transition->fromSourceID, A);
    EXPECT_EQ(atSwitch.transition->toSourceID, B);
    EXPECT_EQ(atSwitch.transition->at, 10);

    // Two shows at the same time: the later one is in force.
    f.project.sourceTimeline = std::vector<SourceShow> { { 0, A }, { 10, A }, { 10, B } };
    f.save();
    EXPECT_EQ(load(quick()).frameState(10, nullptr).sourceID, B);

    // Without a timeline the latest photo stroke begun names the source.
    f.project.sourceTimeline.reset();
    f.strokes = { FixtureLesson::stroke(A, PhotoPane {}, 3, 4, 2),
        FixtureLesson::stroke(B, PhotoPane {}, 8, 9, 2) };
    // Swapped so that B is the first source while A has the earlier stroke. The answer at 1 s,
    // before any stroke has begun, then shows that the fallback is the order of the sources and
    // not of the strokes.
    f.project.sources = { f.project.sources[1], f.project.sources[0] };
    f.save();
    const LessonScene strokesOnly = load(quick());
    EXPECT_EQ(strokesOnly.frameState(1, nullptr).sourceID, B); // the first source
    EXPECT_EQ(strokesOnly.frameState(5, nullptr).sourceID, A);
    // A stroke that begins exactly at the asked time already counts.
    EXPECT_EQ(strokesOnly.frameState(8, nullptr).sourceID, B);
}

TEST_F(LessonSceneTest, VideoFramesFollowPlayback)
{
    // Playback at 21 s stands at position 0.5 and runs at double speed.
    f.project.videoPlayback = std::vector<VideoPlaybackSample> { { 21, f.video, 0.5, 2, {} } };
    f.save();
    const LessonScene scene = load(quick());
    media::VideoFrameWorker worker;
    struct Case {
        double t;
        // The position times the clip's 24 frames a second: at 21.5 the position is 0.5 + 2 × 0.5
        // = 1.5 s, which is frame 36. At 29 the position stays at 2 s, so the frame is 48.
        std::int64_t frame;
    };
    // Before the sample the position is 0; then 0.5 + 2 × (t − 21), held at the 2 s length.
    for (const Case c :
        { Case { 20.5, 0 }, Case { 21, 12 }, Case { 21.25, 24 }, Case { 21.5, 36 }, Case { 29, 48 } }) {
        const FrameState s = scene.frameState(c.t, &worker);
        ASSERT_TRUE(s.videoFrame) << c.t;
        EXPECT_EQ(*s.videoFrame, (VideoFrameKey { f.video, c.frame })) << c.t;
        ASSERT_TRUE(s.photo) << c.t;
        EXPECT_EQ(s.photo->size(), QSize(160, 120));
        ASSERT_TRUE(s.layout.photoRect);
        EXPECT_NEAR(s.layout.photoRect->width() / s.layout.photoRect->height(), 4.0 / 3, 1e-9);
    }
    // Without a worker: no frame is chosen and the still stays.
    const FrameState still = scene.frameState(21.5, nullptr);
    EXPECT_FALSE(still.videoFrame);
    EXPECT_TRUE(still.photo);
}

TEST_F(LessonSceneTest, WebWindowsScrollAndCropTheTiles)
{
    // The offset goes from 100 to 300 within 0.2 s, with a window 300 high.
    f.project.webScroll = std::vector<WebScrollSample> { { 32, f.web, 100, 300 }, { 32.2, f.web, 300, 300 } };
    f.project.viewport = std::vector<ViewportSample> { { 31, f.web, 3, 0.5, 0.5 } };
    f.save();
    const LessonScene scene = load(quick());
    struct Case {
        double t, scrollY;
    };
    // Before the first scroll sample its offset of 100 already applies, halfway between the
    // samples the offset is 200, and after the last one it stays at 300.
    for (const Case c : { Case { 31, 100 }, Case { 32.1, 200 }, Case { 40 - 0.5, 300 } }) {
        const FrameState s = scene.frameState(c.t, nullptr);
        ASSERT_TRUE(s.webWindow) << c.t;
        EXPECT_EQ(*s.webWindow, (WebWindow { c.scrollY, 1200, 300 })) << c.t;
        EXPECT_FALSE(s.viewport) << c.t; // web pages scroll instead of zooming
    }
    // The crop shows the span: red tile above 400, green below.
    const FrameState s = scene.frameState(32.1, nullptr);
    ASSERT_TRUE(s.photo);
    // The window runs from 200 to 500 on the page at full size, so row 10 of the crop is page row
    // 210 and row 250 is page row 450, on either side of the colour change at 400.
    ASSERT_EQ(s.photo->size(), QSize(400, 300));
    EXPECT_EQ(QColor(s.photo->pixel(10, 10)), QColor(Qt::red));
    EXPECT_EQ(QColor(s.photo->pixel(10, 250)), QColor(Qt::green));
    ASSERT_TRUE(s.layout.photoRect);
    EXPECT_NEAR(s.layout.photoRect->width() / s.layout.photoRect->height(), 4.0 / 3, 1e-9);
    const std::int64_t cached = scene.webCropBytes();
    // Offsets 100, 200 and 300 each left one crop of 400 x 300 pixels at 4 bytes, 1440000 bytes in
    // all. The second request for 32.1 reuses its crop and adds nothing.
    EXPECT_EQ(cached, 3 * 400 * 4 * 300); // three windows so far
    scene.frameState(32.1, nullptr);
    EXPECT_EQ(scene.webCropBytes(), cached);

    // Geometry only: the size without drawing.
    const FrameState g = scene.frameState(31.5, false, true, nullptr);
    EXPECT_FALSE(g.photo);
    ASSERT_TRUE(g.layout.photoRect);
    EXPECT_NEAR(g.layout.photoRect->width() / g.layout.photoRect->height(), 4.0 / 3, 1e-9);
    // A geometry-only request must not fill the crop cache, even for a window not seen before.
    EXPECT_EQ(scene.webCropBytes(), cached);
}

TEST_F(LessonSceneTest, StrokesPagesViewportsAndTheMagnifierAtATime)
{
    // The numbers after the pane are the start, the end and the number of points. Progress below
    // is the share of points already reached, not the share of time.
    Stroke photoInk = FixtureLesson::stroke(f.photoA, PhotoPane {}, 1, 3, 10);
    Stroke pointer = FixtureLesson::stroke(f.photoA, PhotoPane {}, 2, 3, 4);
    pointer.isPointer = true;
    Stroke pageOne = FixtureLesson::stroke(f.photoA, NotePane { f.pageOne }, 4, 5, 5);
    Stroke pageTwo = FixtureLesson::stroke(f.photoA, NotePane { f.pageTwo }, 6, 7, 5);
    pageTwo.tRemoved = 8;
    Stroke canvasInk = FixtureLesson::stroke(f.canvas, PhotoPane {}, 41, 42, 3);
    f.strokes = { photoInk, pointer, pageOne, pageTwo, canvasInk };
    // Samples are listed for the photo and for a page, so the test also shows that each pane picks
    // the ones with its own ID.
    f.project.viewport = std::vector<ViewportSample> { { 1.0, f.photoA, 2, 0.5, 0.5 },
        { 1.2, f.photoA, 4, 0.8, 0.5 }, { 6, f.pageTwo, 2, 0.3, 0.5 } };
    f.project.magnifier = std::vector<MagnifierSample> { { 1.0, true, 0.2, 0.5, 30, 2 },
        { 1.25, true, 0.4, 0.5, 30, 2 }, { 41, true, 0.5, 0.5, 30, 2 } };
    f.save();
    const LessonScene scene = load(quick());

    FrameState s = scene.frameState(1.1, nullptr);
    ASSERT_TRUE(s.viewport);
    // 1.1 lies halfway between the samples at 1.0 and 1.2, which gives zoom 3 and a centre of
    // 0.65.
    EXPECT_NEAR(s.viewport->zoom, 3, 1e-9);
    EXPECT_NEAR(s.viewport->cx, 0.65, 1e-9);
    EXPECT_EQ(s.viewportMotion.size(), 6u);
    ASSERT_TRUE(s.magnifier);
    // 1.1 is 40 % of the way from 1.0 to 1.25, so x is 0.2 + 0.4 × 0.2 = 0.28.
    EXPECT_NEAR(s.magnifier->x, 0.28, 1e-9);
    EXPECT_EQ(s.magnifierMotion.size(), 6u);
    ASSERT_EQ(s.photoStrokes.size(), 1u);
    // Ten points over 2 s lie about 0.22 s apart, so at 1.1 just the first is reached: 1 of 10.
    EXPECT_NEAR(s.photoStrokes[0].progress, 0.1, 1e-12);
    EXPECT_FALSE(s.notePageID);

    // The pointer stroke ended at 3. It is still listed 0.4 s later and gone after 0.6 s, while
    // ordinary ink stays.
    s = scene.frameState(3.4, nullptr);
    ASSERT_EQ(s.photoStrokes.size(), 2u);
    EXPECT_EQ(s.photoStrokes[1].stroke.id, pointer.id);
    EXPECT_EQ(scene.frameState(3.6, nullptr).photoStrokes.size(), 1u); // the pointer has faded

    s = scene.frameState(4.5, nullptr);
    EXPECT_EQ(s.notePageID, f.pageOne);
    ASSERT_EQ(s.noteStrokes.size(), 1u);
    // The points are at 4, 4.25, 4.5, 4.75 and 5, so three of five are reached at 4.5.
    EXPECT_NEAR(s.noteStrokes[0].progress, 0.6, 1e-12);
    EXPECT_FALSE(s.noteViewport);

    s = scene.frameState(7.5, nullptr);
    // The page follows the note stroke begun last, here the one at 6.
    EXPECT_EQ(s.notePageID, f.pageTwo);
    EXPECT_EQ(s.noteStrokes.size(), 1u);
    ASSERT_TRUE(s.noteViewport);
    EXPECT_EQ(s.noteViewport->cx, 0.3);
    // Exactly at its removal time the stroke is gone, yet its page stays the current one: erasing
    // ink does not turn the page back.
    s = scene.frameState(8, nullptr);
    EXPECT_EQ(s.notePageID, f.pageTwo);
    EXPECT_TRUE(s.noteStrokes.empty()); // erased
    EXPECT_TRUE(scene.hasNoteInk(f.pageOne, 8));
    EXPECT_FALSE(scene.hasNoteInk(f.pageTwo, 8));
    EXPECT_FALSE(scene.hasNoteInk(std::nullopt, 8));

    // B has no viewport samples of its own.
    EXPECT_FALSE(scene.frameState(11, nullptr).viewport);

    // A canvas: its page is the photo rectangle, its own ink shows, the notes and the
    // magnifier do not; its ink counts as page ink under its ID.
    s = scene.frameState(41.5, nullptr);
    EXPECT_TRUE(s.canvas);
    EXPECT_EQ(s.canvasAspect, 0.75);
    ASSERT_TRUE(s.layout.photoRect);
    EXPECT_NEAR(s.layout.photoRect->width() / s.layout.photoRect->height(), 0.75, 1e-9);
    EXPECT_EQ(s.layout.notesHiddenProgress, 1);
    EXPECT_EQ(s.photoStrokes.size(), 1u);
    EXPECT_TRUE(s.noteStrokes.empty());
    EXPECT_FALSE(s.magnifier);
    EXPECT_TRUE(scene.hasNoteInk(f.canvas, 41.5));
    EXPECT_FALSE(scene.data().noteByPage.contains(f.canvas));

    // Geometry only: layout, window, transition and note page, nothing costly.
    const FrameState g = scene.frameState(1.1, false, true, nullptr);
    EXPECT_TRUE(g.photoStrokes.empty());
    EXPECT_FALSE(g.magnifier);
    EXPECT_TRUE(g.viewport);
    EXPECT_TRUE(g.viewportMotion.empty());
    EXPECT_TRUE(g.magnifierMotion.empty());
    EXPECT_FALSE(g.swipe);
    // Skipping the costly parts must not move anything, because the stage fit relies on these
    // cheap layouts matching the drawn frames.
    EXPECT_EQ(g.layout, scene.frameState(1.1, nullptr).layout);

    // The final notes frame: the last page, no pointer strokes, notes fully shown.
    const FrameState last = scene.finalNotesFrame();
    EXPECT_EQ(last.t, 50);
    EXPECT_EQ(last.notePageID, f.pageTwo);
    EXPECT_TRUE(last.noteStrokes.empty());
    EXPECT_FALSE(last.noteViewport);
    EXPECT_EQ(last.layout.notesHiddenProgress, 0);
}

TEST_F(LessonSceneTest, NotesOnlyLessonsShowNoSource)
{
    f.project.notesOnly = true;
    f.project.magnifier = std::vector<MagnifierSample> { { 0, true, 0.5, 0.5, 30, 2 } };
    f.strokes = { FixtureLesson::stroke(f.photoA, NotePane { f.pageOne }, 1, 2, 3) };
    f.project.viewport
        = std::vector<ViewportSample> { { 1, f.pageOne, 2, 0.3, 0.5 }, { 1.2, f.pageOne, 2, 0.6, 0.5 } };
    f.save();
    const FrameState s = load(quick()).frameState(11, nullptr);
    EXPECT_FALSE(s.sourceID);
    EXPECT_FALSE(s.magnifier);
    EXPECT_FALSE(s.swipe);
    EXPECT_TRUE(s.magnifierMotion.empty());
    // With no source to show, the notes take the whole canvas.
    EXPECT_EQ(s.layout.notePane, QRectF(0, 0, 1920, 1080));
    // Between the samples at 1 and 1.2 the page view is moving, so the motion samples belong to
    // the notes and the photo's list stays empty.
    const FrameState moving = load(quick()).frameState(1.1, nullptr);
    EXPECT_EQ(moving.noteViewportMotion.size(), 6u);
    EXPECT_TRUE(moving.viewportMotion.empty());
}

TEST_F(LessonSceneTest, StageFitTimelineSamplesEveryOutputFrame)
{
    // A little over 2 s, so the samples at 0/30 to 60/30 s all lie inside the lesson: 61 of them.
    f.project.duration = 2.01;
    f.project.sourceTimeline = std::vector<SourceShow> { { 0, f.photoA }, { 1, f.photoB } };
    f.project.notesBackground = NotesTransparent {};
    f.strokes = { FixtureLesson::stroke(f.photoA, NotePane { f.pageOne }, 0.5, 0.6, 2) };
    // The ink is visible from its start at 0.5 until 1.5, which is samples 15 to 44.
    f.strokes[0].tRemoved = 1.5;
    f.save();
    const LessonScene scene = load();
    const auto& timeline = scene.stageFitTimeline();
    ASSERT_TRUE(timeline);
    ASSERT_EQ(timeline->samples.size(), 61u);
    EXPECT_EQ(timeline->canvas, scene.canvas());
    EXPECT_EQ(scene.frame(0.5).stageFitTimeline, timeline);
    for (std::size_t i = 0; i < timeline->samples.size(); ++i) {
        const double t = double(i) / 30;
        const FitSample& s = timeline->samples[i];
        // The swipe covers samples 30 to 53; sample 54, at 1.8 s, is already outside.
        EXPECT_EQ(s.swiping, t >= 1 && t - 1 < 0.8) << i;
        EXPECT_EQ(s.noteInkVisible, t >= 0.5 && t < 1.5) << i;
        // The timeline must hold the same layout as a geometry-only frame at that time, or the
        // fitted camera would follow panes that are not drawn.
        EXPECT_EQ(s.layout, scene.frameState(t, false, true, nullptr).layout) << i;
    }
    // The letterboxed photo: the full rectangle is the content between the bars.
    const FitSample& b = timeline->samples[45];
    ASSERT_TRUE(b.layout.photoRect);
    EXPECT_NEAR(b.full.height(),
        b.layout.photoRect->height() * scene.data().photoContent.at(f.photoB).height(), 1e-9);
    // Nothing is zoomed here, so the visible part equals the full content.
    EXPECT_TRUE(sameRect(b.visible, b.full));
    // One full depth per sample, solved on the scene's canvas at depth 1.
    const std::vector<double> depths = StageFit::fullDepths(*timeline);
    EXPECT_EQ(depths,
        StageFit::fullDepths(
            timeline->samples, double(scene.canvas().width), double(scene.canvas().height), 1));
    EXPECT_EQ(depths.size(), timeline->samples.size());
    for (const double d : depths)
        EXPECT_TRUE(d >= 0.4 && d <= 1) << d;

    // A lesson of no length has one sample, at its start.
    f.project.duration = 0;
    f.project.sourceTimeline.reset();
    f.strokes.clear();
    f.save();
    // The start is sampled even at length 0, so users of the timeline find at least one entry.
    EXPECT_EQ(load().stageFitTimeline()->samples.size(), 1u);
}

TEST(StageFit, FullRectangleRules)
{
    PaneLayout l;
    l.photoPane = QRectF(0, 0, 1908 * 0.65, 1080);
    // No photo rectangle: the 4:3 card in the pane inset by 40.
    QRectF full = scene::fullContentRect(l, QRectF(0, 0, 1, 1));
    // The pane is 1240.2 wide, so 1160.2 remain between the margins. A 4:3 card of that width is
    // 870.15 high and fits the 1000 left in height, so the width decides.
    const double w = 1908 * 0.65 - 80;
    EXPECT_NEAR(full.width(), w, 1e-9);
    EXPECT_NEAR(full.height(), w * 0.75, 1e-9);
    EXPECT_NEAR(full.center().y(), 540, 1e-9);
    l.photoRect = QRectF(10, 20, 0.5, 300);
    // A photo rectangle this narrow is returned as it is, without cutting it to the content.
    EXPECT_TRUE(sameRect(scene::fullContentRect(l, QRectF(0, 0.1, 1, 0.8)), QRectF(10, 20, 0.5, 300)));
    l.photoRect = QRectF(10, 20, 400, 300);
    // The content's share is applied to the rectangle: 20 + 0.1 × 300 = 50 for the top and 0.8 ×
    // 300 = 240 for the height.
    EXPECT_TRUE(sameRect(scene::fullContentRect(l, QRectF(0, 0.1, 1, 0.8)), QRectF(10, 50, 400, 240)));
    l.photoRect.reset();
    l.photoPane = QRectF(0, 0, 60, 60);
    // A pane smaller than its two margins of 40 gives a negative size, 60 − 80 = −20, so the
    // result can be an invalid rectangle.
    EXPECT_TRUE(sameRect(scene::fullContentRect(l, QRectF(0, 0, 1, 1)), QRectF(40, 40, -20, -20)));

    const Uuid a = Uuid::random();
    // Both shows name the same source: a swipe depends on a later show beginning, not on the
    // picture changing. The first show never swipes.
    const std::vector<SourceShow> shows { { 0, a }, { 10, a } };
    EXPECT_TRUE(scene::isSwiping(shows, 10.79));
    EXPECT_FALSE(scene::isSwiping(shows, 10.8));
    EXPECT_FALSE(scene::isSwiping(shows, 0.1));
    EXPECT_FALSE(scene::isSwiping({ { 0, a } }, 0.1));
}

TEST_F(LessonSceneTest, RestyledCopiesShareWhatWasLoaded)
{
    // Built without quick(), so the stage fit is present and can be compared between the scene and
    // its copy.
    LessonSceneOptions o;
    o.outputHeight = 720;
    const LessonScene scene = load(o);
    LessonScene::Restyle change;
    change.look.aspect = LessonAspect::tall;
    change.look.notesBackground = std::optional<NotesBackground> { NotesTransparent {} };
    const LessonScene copy = scene.restyled(change);
    // Compared by address: restyling must share the loaded pictures and not copy or reload them.
    EXPECT_EQ(&copy.data(), &scene.data());
    // The copy keeps the timeline made at loading, although its own canvas is now tall.
    EXPECT_EQ(copy.stageFitTimeline(), scene.stageFitTimeline());
    EXPECT_EQ(copy.canvas(), (RenderCanvas { 1080, 1920, 30, 720.0 / 1080 }));
    EXPECT_EQ(copy.look().notesBackground, std::optional<NotesBackground>(NotesTransparent {}));
    EXPECT_EQ(copy.look().stageStyle, scene.look().stageStyle);
    EXPECT_EQ(scene.canvas().width, 1920);
    // A tall copy lays its panes out in the tall composer's content card.
    ASSERT_TRUE(copy.tallGeometry());
    EXPECT_FALSE(scene.tallGeometry());
    EXPECT_EQ(copy.frameState(2, nullptr).layout.photoPane.size(), copy.tallGeometry()->content.size());
}

TEST_F(LessonSceneTest, ThreadsGetTheirOwnReadersAndReleaseThem)
{
    f.project.videoPlayback = std::vector<VideoPlaybackSample> { { 20, f.video, 0, 1, {} } };
    f.save();
    // Held by pointer so that the scene can be destroyed at the end while its copy lives on.
    auto scene = std::make_unique<LessonScene>(load(quick()));
    const LessonScene copy = scene->restyled({});
    // One slot per thread, sized before they start, so the threads write without a lock.
    std::vector<std::optional<QImage>> pictures(3);
    std::vector<std::thread> threads;
    threads.reserve(3);
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            for (double t = 20; t < 21; t += 0.25)
                pictures[i] = (i == 0 ? copy : *scene).frame(t).photo;
        });
    // Joining comes before the pictures are read and the readers counted; until then the threads
    // may still be writing.
    for (auto& t : threads)
        t.join();
    for (const auto& p : pictures)
        ASSERT_TRUE(p && p->size() == QSize(160, 120));
    EXPECT_EQ(scene->threadWorkerCount(), 0u); // every thread dropped its reader when it ended

    // This thread keeps one reader for the scene and its copy until the scene goes.
    EXPECT_TRUE(scene->frame(20.5).videoFrame);
    EXPECT_TRUE(copy.frame(20.5).videoFrame);
    // The scene and its copy were both asked from this thread and still count a single reader.
    EXPECT_EQ(scene->threadWorkerCount(), 1u);
    scene.reset();
    // The copy keeps alive what the two share, so the reader is still counted after the scene it
    // was copied from is gone.
    EXPECT_EQ(copy.threadWorkerCount(), 1u);
}

} // namespace
} // namespace glyphory
