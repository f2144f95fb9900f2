// The live preview model over a session state the test fills in, with real files in a lesson
// folder: the pictures it loads (photos decoded off the main thread at a bounded size with their
// placement kept, video posters, the visible window of a tiled web page), paths that leave the
// lesson, the frame pump (only for a video, on the injected uptime clock), the notes-only and
// notes-hidden states, and the panes painted into images: the zoomed photo with its stroke and
// lens, the note page, and hostile samples that must draw nothing wrong.

#include "studio/screens/preview/LivePreviewModel.h"

#include "studio/session/SessionState.h"
#include "testing/ManualClock.h"

#include "core/webpage/WebPageTiles.h"
#include "tests/preview/PreviewWait.h"
#include "tests/support/TestSupport.h"

#include <QPainter>
#include <QPromise>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <deque>
#include <limits>

namespace glyphory::studio {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Answers every decode at once with a grey frame and keeps what it was asked.
class RecordingDecoder final : public VideoFrameDecoding {
public:
    QFuture<std::optional<QImage>> frame(const std::filesystem::path& movie, double time) override
    {
        asked->push_back({ movie, time });
        QImage image(64, 36, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::gray);
        QPromise<std::optional<QImage>> promise;
        promise.start();
        promise.addResult(std::optional(image));
        promise.finish();
        return promise.future();
    }
    std::shared_ptr<std::deque<std::pair<std::filesystem::path, double>>> asked
        = std::make_shared<std::deque<std::pair<std::filesystem::path, double>>>();
};

bool near(QColor a, QColor b, int tolerance = 20)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

class LivePreviewModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir / "lesson/media");
        auto decoder = std::make_unique<RecordingDecoder>();
        m_asked = decoder->asked;
        m_model = std::make_unique<LivePreviewModel>(
            std::move(decoder), LivePreviewModel::Clocks { [] { return 10.0; } });
        m_model->setSession(&m_session);
    }
    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        test::settle();
    }
    std::filesystem::path bundle() const { return m_dir / "lesson"; }
    MediaSource source(SourceKind kind, std::string path)
    {
        MediaSource s;
        s.id = Uuid::random();
        s.path = std::move(path);
        s.kind = kind;
        return s;
    }
    void open(std::vector<MediaSource> sources, std::optional<Uuid> current)
    {
        Project project;
        project.id = Uuid::random();
        project.name = "Live";
        project.sources = std::move(sources);
        m_session.setProject(project);
        m_session.setBundle(ProjectBundle(bundle()));
        m_session.setCurrentSourceID(current);
    }
    void picture(const std::string& name, QSize size, QColor colour)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString((bundle() / name).string())));
    }
    bool loaded()
    {
        return test::waitUntil([&] { return m_model->hasPicture(); }, 30);
    }
    QImage paintSource(QSize size = { 800, 600 })
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        if (const auto scene = m_model->sourceScene(size))
            live::drawSourcePane(p, *scene, size, m_model->inkContext(1), m_model->lensShadow());
        return image;
    }

    test::TempDir m_dir;
    ManualClock m_clock { 100 }; // the session's
    SessionState m_session { m_clock };
    std::shared_ptr<std::deque<std::pair<std::filesystem::path, double>>> m_asked;
    std::unique_ptr<LivePreviewModel> m_model;
};

TEST_F(LivePreviewModelTest, EmptyStates)
{
    EXPECT_FALSE(m_model->hasCurrentSource());
    EXPECT_FALSE(m_model->sourceScene({ 800, 600 }));
    // A current id that names no source is no current source.
    open({ source(SourceKind::photo, "media/a.png") }, Uuid::random());
    EXPECT_FALSE(m_model->hasCurrentSource());
    EXPECT_FALSE(m_model->isNotesOnly());
    EXPECT_DOUBLE_EQ(m_model->sourcePaneWidth(1012, 0), 650);
    // A canvas source shows the notes pane alone, with its own page aspect.
    auto canvas = source(SourceKind::canvas, "media/canvas.json");
    canvas.pageAspect = 2;
    open({ canvas }, canvas.id);
    EXPECT_TRUE(m_model->isNotesOnly());
    EXPECT_DOUBLE_EQ(m_model->sourcePaneWidth(1012, 0), 0);
    EXPECT_DOUBLE_EQ(m_model->notesPaneWidth(1012, 0), 1012);
    EXPECT_DOUBLE_EQ(m_model->notePageScene().aspect, 2);
    // The tablet hiding its notes matters only with a source pane.
    m_session.setLiveLayout(LayoutSample { 0, false, 0.5, true });
    EXPECT_FALSE(m_model->notesHidden());
    auto photo = source(SourceKind::photo, "media/a.png");
    open({ photo }, photo.id);
    EXPECT_TRUE(m_model->notesHidden());
}

TEST_F(LivePreviewModelTest, PhotoDecodedBoundedAndPlacedAsInFull)
{
    picture("media/wide.png", { 5000, 1000 }, Qt::red);
    const auto photo = source(SourceKind::photo, "media/wide.png");
    open({ photo }, photo.id);
    ASSERT_TRUE(loaded());
    const auto shown = *m_model->currentSourceImage();
    EXPECT_EQ(shown.image.width(), 4096);
    EXPECT_NEAR(shown.points.width(), 5000, 1);
    EXPECT_NEAR(shown.points.height(), 1000, 2);
}

TEST_F(LivePreviewModelTest, PathsLeavingTheLessonGiveNoPicture)
{
    picture("../outside.png", { 64, 64 }, Qt::green);
    std::filesystem::create_symlink(m_dir / "outside.png", bundle() / "media/link.png");
    for (const std::string path : { "../outside.png", "/etc/hostname", "media/link.png" }) {
        const auto photo = source(SourceKind::photo, path);
        open({ photo }, photo.id);
        QThreadPool::globalInstance()->waitForDone();
        test::settle();
        EXPECT_FALSE(m_model->hasPicture()) << path;
        EXPECT_TRUE(m_model->imageCache().empty()) << path;
    }
}

TEST_F(LivePreviewModelTest, VideoPosterFramePumpAndItsClock)
{
    const auto r = test::runProcess("ffmpeg",
        { "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=320x180:r=30:d=10", "-c:v", "libx264",
            "-pix_fmt", "yuv420p", (bundle() / "media/clip.mp4").string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    picture("media/still.png", { 64, 64 }, Qt::red);
    auto video = source(SourceKind::video, "media/clip.mp4");
    video.durationSeconds = 6;
    const auto photo = source(SourceKind::photo, "media/still.png");
    open({ video, photo }, video.id);
    EXPECT_TRUE(m_model->framePumpRunning());
    // The decoder answered the first request at once: the frame is shown, not the poster.
    ASSERT_TRUE(test::waitUntil([&] { return m_model->videoFrames().image().has_value(); }, 30));
    EXPECT_EQ(m_model->currentSourceImage()->image.size(), QSize(64, 36));

    // Playing from 5 s at rate 1, received 2.5 s ago: 7.5 s, capped at the duration 6 s.
    m_session.putLiveVideoPlayback(VideoPlaybackSample { 0, video.id, 5, 1, {} }, 97.5);
    EXPECT_DOUBLE_EQ(m_model->liveVideoTime(video.id), 6);
    m_model->pumpFrame();
    test::settle();
    EXPECT_EQ(m_asked->back().first, bundle() / "media/clip.mp4");
    EXPECT_DOUBLE_EQ(m_asked->back().second, 6);
    // A paused sample stays put however much time passes; repeats cost no decode.
    m_session.putLiveVideoPlayback(VideoPlaybackSample { 0, video.id, 2, 0, {} }, 97.5);
    m_clock.advance(400);
    m_model->pumpFrame();
    test::settle();
    const auto asked = m_asked->size();
    m_model->pumpFrame();
    EXPECT_EQ(m_asked->size(), asked);
    EXPECT_DOUBLE_EQ(m_asked->back().second, 2);

    // The poster is there for when no frame of this movie is.
    ASSERT_TRUE(test::waitUntil([&] { return m_model->imageCache().contains(video.id); }, 30));
    EXPECT_EQ(m_model->imageCache().at(video.id).image.size(), QSize(320, 180));

    // Another source stops the pump.
    m_session.setCurrentSourceID(photo.id);
    EXPECT_FALSE(m_model->framePumpRunning());
}

TEST_F(LivePreviewModelTest, PosterOfAnotherLessonIsDropped)
{
    const auto r = test::runProcess("ffmpeg",
        { "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=320x180:r=30:d=1", "-c:v", "libx264",
            "-pix_fmt", "yuv420p", (bundle() / "media/clip.mp4").string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto video = source(SourceKind::video, "media/clip.mp4");
    open({ video }, video.id);
    // Before the poster arrives another lesson folder opens.
    std::filesystem::create_directories(m_dir / "other");
    m_session.setBundle(ProjectBundle(m_dir / "other"));
    QThreadPool::globalInstance()->waitForDone();
    test::settle();
    EXPECT_TRUE(m_model->imageCache().empty());
}

TEST_F(LivePreviewModelTest, TiledWebPageShowsItsLiveWindow)
{
    // A page 400 points wide and 2000 high in two tiles: red above 1000, blue below.
    WebPageIndex index { 400, 2000, 1, { { "t0.png", 0, 1000, {} }, { "t1.png", 1000, 1000, {} } }, {} };
    std::filesystem::create_directories(bundle() / "media/page");
    picture("media/page/t0.png", { 400, 1000 }, Qt::red);
    picture("media/page/t1.png", { 400, 1000 }, Qt::blue);
    test::writeFile(bundle() / "media/page/index.json", json::encodeCompact(index));
    auto web = source(SourceKind::web, "media/page/index.json");
    web.pageWidth = 400;
    web.pageHeight = 2000;
    open({ web }, web.id);
    m_session.putLiveWebScroll(WebScrollSample { 0, web.id, 1200, 500 });
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_model->hasPicture() && m_model->currentSourceImage()->points == QSizeF(400, 500); },
        30));
    const auto shown = *m_model->currentSourceImage();
    EXPECT_TRUE(near(shown.image.pixelColor(10, 10), Qt::blue));
    // Drawn into the source rectangle, the window fills the pane's height.
    const QImage pane = paintSource({ 400, 500 });
    EXPECT_TRUE(near(pane.pixelColor(200, 250), Qt::blue));
}

TEST_F(LivePreviewModelTest, SourcePanePaintsZoomStrokeAndLens)
{
    // Left half red, right half green; 800 × 600 fills an 800 × 600 pane exactly.
    QImage halves(800, 600, QImage::Format_RGB32);
    halves.fill(Qt::red);
    QPainter(&halves).fillRect(400, 0, 400, 600, Qt::green);
    ASSERT_TRUE(halves.save(QString::fromStdString((bundle() / "media/halves.png").string())));
    const auto photo = source(SourceKind::photo, "media/halves.png");
    open({ photo }, photo.id);
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(near(paintSource().pixelColor(300, 300), Qt::red));

    // Zoom 2 about (0.6, 0.5): the picture point 480 lands at the centre; x 200 of the pane
    // shows picture point 380, still red; x 300 shows 430, green.
    m_session.setLiveViewport(ViewportSample { 0, photo.id, 2, 0.6, 0.5 });
    QImage zoomed = paintSource();
    EXPECT_TRUE(near(zoomed.pixelColor(200, 300), Qt::red));
    EXPECT_TRUE(near(zoomed.pixelColor(300, 300), Qt::green));
    // A viewport of another source does not zoom.
    m_session.setLiveViewport(ViewportSample { 0, Uuid::random(), 2, 0.6, 0.5 });
    EXPECT_TRUE(near(paintSource().pixelColor(300, 300), Qt::red));

    // A white stroke across the middle; a lens (zoom 2) at the picture's centre magnifies it.
    auto stroke
        = Stroke::make(Uuid::random(), photo.id, { { 0, 0.1, 0.25, 1, {}, {} }, { 1, 0.9, 0.25, 1, {}, {} } },
            ColourRole::neutral, { "pen", 0.005, 1, "#FFFFFF" }, StrokeOrigin::iPadApp, false, PhotoPane {});
    m_session.appendStroke(std::make_shared<Stroke>(stroke));
    m_session.setLiveViewport(std::nullopt);
    QImage drawn = paintSource();
    EXPECT_TRUE(near(drawn.pixelColor(200, 150), Qt::white));
    m_session.setLiveMagnifier(MagnifierSample { 0, true, 0.5, 0.4, 0.1, 2 });
    QImage lens = paintSource();
    // The lens (centre (400, 240), radius 80) shows the picture twice as large about its centre:
    // pane x 380 shows picture x 390 (red), 420 shows 410 (green).
    EXPECT_TRUE(near(lens.pixelColor(380, 240), Qt::red, 40));
    EXPECT_TRUE(near(lens.pixelColor(420, 240), Qt::green, 40));
    EXPECT_TRUE(near(lens.pixelColor(200, 150), Qt::white)); // outside the lens: unchanged
    // Just below the lens its shadow darkens the picture.
    EXPECT_LT(lens.pixelColor(420, 332).green(), drawn.pixelColor(420, 332).green() - 5);
    EXPECT_EQ(m_model->lensShadow().renders(), 1);
    const int still = m_model->stillInk().renders();
    EXPECT_EQ(paintSource(), lens);
    EXPECT_EQ(m_model->lensShadow().renders(), 1); // the blurred disc is kept
    EXPECT_EQ(m_model->stillInk().renders(), still); // and the still ink of pane and lens
}

TEST_F(LivePreviewModelTest, HostileSamplesDrawNothingWrong)
{
    picture("media/p.png", { 800, 600 }, Qt::red);
    const auto photo = source(SourceKind::photo, "media/p.png");
    open({ photo }, photo.id);
    ASSERT_TRUE(loaded());
    const QImage plain = paintSource();
    m_session.setLiveViewport(ViewportSample { 0, photo.id, nan, nan, 0.5 });
    m_session.setLiveMagnifier(MagnifierSample { 0, true, nan, 0.5, 0.1, 2 });
    EXPECT_EQ(paintSource(), plain); // unzoomed, no lens
    // A million-point stroke is drawn (thinned), and the pane still paints.
    std::vector<StrokePoint> points(1'000'000);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = { double(i), double(i % 1000) / 1000, double(i) / 1e6, 0.5, {}, {} };
    auto huge = Stroke::make(Uuid::random(), photo.id, std::move(points), ColourRole::neutral,
        { "pen", 0.002, 1, "#FFFFFF" }, StrokeOrigin::iPadApp, false, PhotoPane {});
    m_session.appendStroke(std::make_shared<Stroke>(huge));
    const QImage drawn = paintSource();
    EXPECT_NE(drawn, plain);
}

TEST_F(LivePreviewModelTest, NotePagePaints)
{
    // No project: a 3:4 page on the off-white paper, with rounded corners.
    QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        live::drawNotePage(p, m_model->notePageScene(), image.size(), m_model->inkContext(1));
    }
    EXPECT_TRUE(near(image.pixelColor(200, 200), QColor::fromRgbF(0.98f, 0.97f, 0.94f), 2));
    EXPECT_EQ(image.pixelColor(40, 200), QColor(Qt::black)); // beside the 300-wide page
    EXPECT_EQ(image.pixelColor(51, 1), QColor(Qt::black)); // the rounded corner

    // The page's strokes come from the last note stroke's page, without removed ones.
    const Uuid page = Uuid::random();
    auto mark = Stroke::make(Uuid::random(), Uuid::random(),
        { { 0, 0.1, 0.5, 1, {}, {} }, { 1, 0.9, 0.5, 1, {}, {} } }, ColourRole::neutral,
        { "pen", 0.02, 1, "#0000FF" }, StrokeOrigin::iPadApp, false, NotePane { page });
    auto removed = mark;
    removed.id = Uuid::random();
    removed.tRemoved = 3;
    m_session.appendStroke(std::make_shared<Stroke>(mark));
    m_session.appendStroke(std::make_shared<Stroke>(removed));
    EXPECT_EQ(m_model->notePageID(), page);
    EXPECT_EQ(m_model->noteStrokes().size(), 1u);
    // A note viewport without a page id is ignored.
    m_session.setLiveNoteViewport(ViewportSample { 0, std::nullopt, 3, 0.5, 0.5 });
    EXPECT_FALSE(m_model->noteViewport());
    EXPECT_EQ(m_model->notePageID(), page);
}

} // namespace
} // namespace glyphory::studio
