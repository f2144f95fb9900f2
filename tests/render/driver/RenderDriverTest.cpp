// Whole renders of generated lessons, checked with ffprobe/ffmpeg and independent pixel reads.

#include "core/lesson/ProjectBundle.h"
#include "render/driver/LessonRenderer.h"
#include "render/driver/Stills.h"
#include "render/scene/LessonScene.h"
#include "render/scene/StageFitTimeline.h"
#include "render/stage/geometry/StageFit.h"
#include "render/video/PixelBufferPool.h"
#include "render/video/RenderError.h"
#include "tests/render/driver/DriverFixture.h"
#include "tests/render/driver/StageProbe.h"

#include <QImage>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <regex>

namespace glyphory::test {
namespace {

class RenderDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        // The narration cache of these renders stays inside the test's folder.
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((s_dir->path() / "cache").string()));
        s_tour = sampleLesson(s_dir->path(), "tour", 2.0, "Tour");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    static RenderOptions small(const std::filesystem::path& out)
    {
        RenderOptions o = RenderOptions::make(out);
        o.fastPreview = true;
        o.outputHeight = 180;
        o.workerCount = 2;
        return o;
    }

    static inline TempDir* s_dir = nullptr;
    static inline std::filesystem::path s_tour;
};

std::string setupFailure(const std::filesystem::path& bundle, const RenderOptions& options)
{
    try {
        LessonRenderer::render(bundle, options);
    } catch (const RenderError& e) {
        EXPECT_EQ(e.kind(), RenderError::Kind::setup) << e.what();
        return e.message();
    }
    return "(rendered)";
}

TEST_F(RenderDriverTest, RefusesBadOptionsAndRangesBeforeWriting)
{
    TempDir out;
    const auto base = [&] { return small(out / "o"); };
    struct Case {
        std::function<void(RenderOptions&)> change;
        std::string message;
    };
    const std::vector<Case> cases {
        { [](RenderOptions& o) { o.writeComposite = false; },
            "nothing to write: composite, ink and stills all disabled" },
        { [](RenderOptions& o) { o.fastPreview = false, o.outputHeight = 540; },
            "unsupported output size 540 (720 | 1080 | 1440 | 2160)" },
        { [](RenderOptions& o) { o.previewFPS = 61; }, "previewFPS 61 requires fastPreview and 12–60 fps" },
        { [](RenderOptions& o) { o.startFrame = 60; },
            "start frame 60 is past the end of the lesson (60 frames)" },
        { [](RenderOptions& o) { o.startFrame = 40, o.endFrame = 10; }, "empty frame range 40..<40" },
    };
    for (const auto& c : cases) {
        RenderOptions o = base();
        c.change(o);
        EXPECT_EQ(setupFailure(s_tour, o), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(out / "o" / "lesson.mp4"));
}

TEST_F(RenderDriverTest, FrameTotalRefusesShortBrokenAndAbsurdLengths)
{
    EXPECT_EQ(LessonRenderer::frameTotal(10.01, 30), 301);
    EXPECT_EQ(LessonRenderer::frameTotal(10, 30), 300);
    EXPECT_EQ(LessonRenderer::frameTotal(0.5, 30), 15);
    for (const double bad : { 0.4, std::nan(""), -1.0 })
        EXPECT_THROW(LessonRenderer::frameTotal(bad, 30), RenderError) << bad;
    for (const double absurd : { 24 * 3600.0 + 1, 1e300, HUGE_VAL }) {
        try {
            LessonRenderer::frameTotal(absurd, 60);
            ADD_FAILURE() << absurd;
        } catch (const RenderError& e) {
            EXPECT_NE(e.message().find("longer than the 24 hours"), std::string::npos) << e.what();
        }
    }
}

TEST_F(RenderDriverTest, RendersMovieInkAndStillsWithNarration)
{
    TempDir out;
    RenderOptions o = small(out / "o");
    o.outputHeight = 360; // strokes a few pixels wide
    o.writeInkAlpha = true;
    o.alphaCodec = RenderOptions::AlphaCodec::prores;
    o.stillsAt = { 1.017, 0.5, 0.63 };
    std::vector<double> progress;
    const RenderReport report = LessonRenderer::render(s_tour, o, [&](double p) { progress.push_back(p); });
    EXPECT_FALSE(report.cancelled);
    EXPECT_EQ(report.frames, 60); // ceil(2.0 × 30)
    EXPECT_DOUBLE_EQ(report.durationS, 2.0);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);

    const auto video = probeStream(out / "o" / "lesson.mp4", "v");
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.frames, 60);
    EXPECT_EQ(video.height, 360);
    const auto audio = probeStream(out / "o" / "lesson.mp4", "a");
    EXPECT_EQ(audio.codec, "aac");
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channels, 2);

    const auto ink = probeStream(out / "o" / "layers" / "ink.mov", "v");
    EXPECT_EQ(ink.codec, "prores");
    EXPECT_EQ(ink.frames, 60);
    EXPECT_NE(ink.pixelFormat.find("yuva"), std::string::npos) << ink.pixelFormat;
    EXPECT_EQ(probeStream(out / "o" / "layers" / "ink.mov", "a").codec, "");
    // The last ink frame: strokes opaque, the rest clear (read back by ffmpeg, not by us).
    const auto png = out / "ink.png";
    ffmpegLog({ "-y", "-sseof", "-0.1", "-i", (out / "o" / "layers" / "ink.mov").string(), "-frames:v", "1",
        png.string() });
    QImage inkFrame(QString::fromStdString(png.string()));
    ASSERT_FALSE(inkFrame.isNull());
    inkFrame = inkFrame.convertToFormat(QImage::Format_ARGB32);
    long clear = 0, opaque = 0;
    for (int y = 0; y < inkFrame.height(); ++y)
        for (int x = 0; x < inkFrame.width(); ++x) {
            const int a = qAlpha(inkFrame.pixel(x, y));
            clear += a == 0;
            opaque += a > 200;
        }
    EXPECT_GT(opaque, 50);
    EXPECT_GT(clear, inkFrame.width() * inkFrame.height() * 8 / 10);

    // Stills snapped to the frame grid: 1.017 s is frame 31.
    for (const char* name : { "frame-0.50.png", "frame-0.63.png", "frame-1.03.png" }) {
        QImage still(QString::fromStdString((out / "o" / "stills" / name).string()));
        EXPECT_EQ(still.height(), 360) << name;
    }

    // At 0.63 s (before the photo swipes away) the first note stroke is most of the way drawn on
    // the notes sheet: the sheet's dark pixels (the paper has none of its own) follow the path
    // drawn so far, mapped onto the posed sheet by the stage geometry, and that path is inked
    // along its length. Within 6 px at 360 lines: the paper sits a few pixels lower on the posed
    // sheet than its projected rectangle says.
    const double at = Stills::snapped(0.63, 30);
    const QImage still = QImage(QString::fromStdString((out / "o" / "stills" / "frame-0.63.png").string()))
                             .convertToFormat(QImage::Format_RGB32);
    const CardOnScreen stage = cardOnScreen(s_tour, o, at);
    ASSERT_EQ(stage.sheet.size(), 4);
    std::vector<std::vector<QPointF>> paths;
    std::vector<QPointF> drawn; // all but the newest points, which may be under the pen's cap
    for (const Stroke& stroke : ProjectBundle(s_tour).loadContents().strokes) {
        if (!std::holds_alternative<NotePane>(stroke.pane) || stroke.tStart > at)
            continue;
        paths.emplace_back();
        for (const StrokePoint& p : stroke.points)
            if (p.t <= at) {
                paths.back().push_back(stage.notePoint({ p.x, p.y }));
                if (p.t <= at - 0.02)
                    drawn.push_back(paths.back().back());
            }
    }
    ASSERT_EQ(paths.size(), 1u);
    ASSERT_GT(drawn.size(), 10u);
    const auto distanceToPaths = [&](QPointF q) {
        double best = HUGE_VAL;
        for (const auto& path : paths)
            for (std::size_t i = 1; i < path.size(); ++i) {
                const QPointF a = path[i - 1], d = path[i] - a;
                const double len2 = QPointF::dotProduct(d, d);
                const double k = len2 > 0 ? std::clamp(QPointF::dotProduct(q - a, d) / len2, 0.0, 1.0) : 0;
                const QPointF e = q - (a + d * k);
                best = std::min(best, std::hypot(e.x(), e.y()));
            }
        return best;
    };
    const QPointF centre = stage.sheet.boundingRect().center();
    QPolygonF inside; // a little short of the sheet's edge
    for (const QPointF& corner : stage.sheet)
        inside << centre + (corner - centre) * 0.97;
    long dark = 0, offPath = 0;
    std::vector<QPoint> darkPixels;
    for (int y = 0; y < still.height(); ++y)
        for (int x = 0; x < still.width(); ++x) {
            const QPointF q(x + 0.5, y + 0.5);
            if (!inside.containsPoint(q, Qt::OddEvenFill) || qGray(still.pixel(x, y)) > 90)
                continue;
            ++dark;
            darkPixels.push_back({ x, y });
            offPath += distanceToPaths(q) > 6;
        }
    EXPECT_GT(dark, 60);
    EXPECT_LT(offPath, dark / 50 + 1) << offPath << " of " << dark << " dark pixels off the strokes";
    int inked = 0;
    for (const QPointF& p : drawn)
        inked += std::any_of(darkPixels.begin(), darkPixels.end(),
            [&](QPoint d) { return std::hypot(d.x() + 0.5 - p.x(), d.y() + 0.5 - p.y()) < 6; });
    EXPECT_GT(inked, int(drawn.size()) * 9 / 10);
}

TEST_F(RenderDriverTest, NarrationToneAndWhiteFlashAgree)
{
    TempDir out;
    const auto sync = sampleLesson(out.path(), "sync", 3.0, "Sync");
    RenderOptions o = small(out / "o");
    LessonRenderer::render(sync, o);
    const auto movie = (out / "o" / "lesson.mp4").string();

    const std::string silence
        = ffmpegLog({ "-i", movie, "-af", "silencedetect=noise=-40dB:d=0.5", "-f", "null", "-" });
    std::smatch m;
    ASSERT_TRUE(std::regex_search(silence, m, std::regex("silence_end: ([0-9.]+)"))) << silence;
    const double tone = std::stod(m[1]);

    // The middle of the photo card, wherever the stage has put it.
    const QRect probe = cardOnScreen(sync, o, 2.9).inner(0.5).toAlignedRect();
    ASSERT_GT(probe.width(), 10);
    const std::string crop = "crop=" + std::to_string(probe.width()) + ":" + std::to_string(probe.height())
        + ":" + std::to_string(probe.x()) + ":" + std::to_string(probe.y());
    const std::string stats = ffmpegLog({ "-i", movie, "-vf",
        crop + ",signalstats,metadata=print:key=lavfi.signalstats.YAVG", "-f", "null", "-" });
    std::regex line("frame:([0-9]+)[^\\n]*\\n[^\\n]*YAVG=([0-9.]+)");
    long flash = -1;
    for (auto it = std::sregex_iterator(stats.begin(), stats.end(), line); it != std::sregex_iterator(); ++it)
        if (std::stod((*it)[2]) > 128) {
            flash = std::stol((*it)[1]);
            break;
        }
    // The stage swipes the white card in from frame 60 over its 0.8 s (24 frames): the probe is
    // dark before the change and white once the swipe has brought the card in.
    EXPECT_GE(flash, 60);
    EXPECT_LE(flash, 60 + 24);
    EXPECT_NEAR(tone, 2.0, 0.001 + 1.0 / 30) << silence;
}

TEST_F(RenderDriverTest, MovieFramesAndStillsPoseTheStageAtFullDepth)
{
    // The lesson's stage-fit timeline asks for less than full depth somewhere: the render must
    // still draw every frame at depth 1, as a still and a thumbnail of the same moment do.
    LessonSceneOptions so;
    so.bundleURL = s_tour;
    const LessonScene scene(so);
    ASSERT_TRUE(scene.stageFitTimeline());
    const auto fit = StageFit::fullDepths(*scene.stageFitTimeline());
    ASSERT_LT(*std::min_element(fit.begin(), fit.end()), 1.0);

    TempDir out;
    RenderOptions o = small(out / "o");
    o.stillsAt = { 0.5, 1.5 };
    std::mutex lock;
    std::map<double, std::vector<double>> depths; // lesson time → depths drawn at
    RenderParts parts;
    parts.drawing = [&](const ComposerSetup& setup) {
        LessonDrawing d = finishedDrawing(setup);
        d.wide = [&, wide = d.wide](const RenderLayers& layers, PixelBuffer& buffer,
                     const RenderCanvas& canvas, bool sharpen, double depth) {
            {
                std::lock_guard guard(lock);
                depths[layers.t].push_back(depth);
            }
            return wide(layers, buffer, canvas, sharpen, depth);
        };
        return d;
    };
    const RenderReport report = LessonRenderer::render(s_tour, o, {}, parts);
    EXPECT_EQ(report.frames, 60);
    std::size_t drawn = 0;
    for (const auto& [t, at] : depths)
        for (const double depth : at) {
            EXPECT_EQ(depth, 1.0) << "at " << t << " s";
            ++drawn;
        }
    EXPECT_GT(drawn, 20u); // reused frames are not drawn again
    // The stills' moments were drawn once as movie frames and once as stills.
    for (const double t : { 0.5, 1.5 })
        EXPECT_GE(depths[scene.startT() + t].size(), 2u) << t;
}

TEST_F(RenderDriverTest, CameraMovieOfTheLessonShowsInTheVideo)
{
    TempDir out;
    const auto lesson = sampleLesson(out.path(), "tour", 1.0, "Camera");
    std::filesystem::create_directories(lesson / "video");
    ffmpegLog(
        { "-y", "-f", "lavfi", "-i", "color=c=0xFF00FF:size=160x120:rate=30:duration=1", "-c:v", "libx264",
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", (lesson / "video" / "selfie.mov").string() });
    ProjectBundle bundle(lesson);
    LessonContents contents = bundle.loadContents();
    contents.project.videoPath = "video/selfie.mov";
    bundle.save(contents.project, contents.strokes, contents.events);

    // Magenta pixels of the movie's frame at 0.5 s: the camera picture.
    const auto cameraPixels = [&](const std::string& folder, const RenderParts& parts) {
        RenderOptions o = small(out / folder);
        LessonRenderer::render(lesson, o, {}, parts);
        const auto png = out / (folder + ".png");
        ffmpegLog({ "-y", "-ss", "0.5", "-i", (out / folder / "lesson.mp4").string(), "-frames:v", "1",
            png.string() });
        const QImage frame
            = QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_RGB32);
        EXPECT_FALSE(frame.isNull());
        int n = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb p = frame.pixel(x, y);
                n += qRed(p) > 200 && qGreen(p) < 70 && qBlue(p) > 200;
            }
        return n;
    };
    EXPECT_GT(cameraPixels("camera", RenderParts {}), 100); // the scene's own camera movie
    RenderParts without;
    without.selfie = {};
    EXPECT_EQ(cameraPixels("none", without), 0);
}

TEST_F(RenderDriverTest, CameraFramesComeThroughTheFeedAndAnUnchangedPictureIsReused)
{
    // A still lesson whose camera movie alternates magenta and green every frame. The feed reads
    // the even frames and hands each odd frame the very picture before it, so the movie's frames
    // pair up (2k and 2k + 1 show the same camera colour) and the odd composites are reused.
    TempDir out;
    const auto lesson = sampleLesson(out.path(), "sync", 1.0, "Feed");
    std::filesystem::create_directories(lesson / "video");
    ffmpegLog({ "-y", "-f", "lavfi", "-i", "color=c=black:size=160x120:rate=30:duration=4", "-vf",
        "geq=r='if(mod(N,2),0,255)':g='if(mod(N,2),255,0)':b='if(mod(N,2),0,255)'", "-c:v", "libx264",
        "-preset", "ultrafast", "-pix_fmt", "yuv420p", (lesson / "video" / "selfie.mov").string() });
    ProjectBundle bundle(lesson);
    LessonContents contents = bundle.loadContents();
    contents.project.videoPath = "video/selfie.mov";
    bundle.save(contents.project, contents.strokes, contents.events);

    const RenderReport report = LessonRenderer::render(lesson, small(out / "o"));
    const auto frames = std::size_t(report.frames); // the lesson runs on to its narration's end
    ASSERT_GE(frames, 30u);
    EXPECT_GE(report.reusedFrames, report.frames / 4); // odd frames whose stage did not move either

    const auto raw = out / "frames.rgb";
    ffmpegLog({ "-y", "-i", (out / "o" / "lesson.mp4").string(), "-f", "rawvideo", "-pix_fmt", "rgb24",
        raw.string() });
    const auto bytes = readFile(raw);
    const std::size_t frameBytes = 320 * 180 * 3;
    ASSERT_EQ(bytes.size(), frames * frameBytes);
    std::vector<char> colour; // 'm', 'g' or '?' per movie frame
    for (std::size_t f = 0; f < frames; ++f) {
        int magenta = 0, green = 0;
        for (std::size_t i = f * frameBytes; i < (f + 1) * frameBytes; i += 3) {
            const int r = uint8_t(bytes[i]), g = uint8_t(bytes[i + 1]), b = uint8_t(bytes[i + 2]);
            magenta += r > 180 && g < 90 && b > 180;
            green += g > 180 && r < 90 && b < 90;
        }
        colour.push_back(magenta > 50 && green == 0 ? 'm' : green > 50 && magenta == 0 ? 'g' : '?');
    }
    const std::string seen(colour.begin(), colour.end());
    for (std::size_t f = 0; f + 1 < frames; f += 2) {
        EXPECT_NE(seen[f], '?') << seen;
        EXPECT_EQ(seen[f + 1], seen[f]) << "frame " << f + 1 << " of " << seen;
    }
}

TEST_F(RenderDriverTest, TallLessonRendersFullHdPortrait)
{
    TempDir out;
    const auto lesson = sampleLesson(out.path(), "tour", 1.0, "Tall");
    RenderOptions o = small(out / "o");
    o.outputHeight = 1080;
    o.look.aspect = LessonAspect::tall;
    o.previewFPS = 12;
    o.stillsAt = { 0.5 };
    const RenderReport report = LessonRenderer::render(lesson, o);
    EXPECT_EQ(report.frames, 12);
    const auto video = probeStream(out / "o" / "lesson.mp4", "v");
    EXPECT_EQ(video.width, 1080);
    EXPECT_EQ(video.height, 1920);
    EXPECT_EQ(video.frames, 12);
    QImage still(QString::fromStdString((out / "o" / "stills" / "frame-0.50.png").string()));
    ASSERT_EQ(still.size(), QSize(1080, 1920));
    // The tall background shows at the margin; the card holds the picture.
    EXPECT_EQ(QColor(still.pixel(5, 5)), QColor(11, 11, 14));
}

TEST_F(RenderDriverTest, StillsOnlyWritesNoMovieAndCancelSaysSo)
{
    TempDir out;
    RenderOptions o = small(out / "o");
    o.writeComposite = false;
    o.stillsAt = { 1.0 };
    std::filesystem::create_directories(s_tour / "audio-clean" / "old");
    const auto stills = LessonRenderer::render(s_tour, o);
    EXPECT_FALSE(std::filesystem::exists(s_tour / "audio-clean")); // the retired cache goes
    EXPECT_EQ(stills.frames, 0);
    EXPECT_TRUE(std::filesystem::exists(out / "o" / "stills" / "frame-1.00.png"));
    EXPECT_FALSE(std::filesystem::exists(out / "o" / "lesson.mp4"));
    EXPECT_FALSE(std::filesystem::exists(out / "o" / "layers"));

    RenderOptions c = small(out / "c");
    RenderParts parts;
    std::stop_source stop;
    stop.request_stop();
    parts.cancel = stop.get_token();
    const auto cancelled = LessonRenderer::render(s_tour, c, {}, parts);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_LT(cancelled.frames, 60);
    EXPECT_FALSE(std::filesystem::exists(out / "c" / "lesson.mp4"));
}

TEST_F(RenderDriverTest, MissingOrUnsafeNarrationOnlyWarns)
{
    TempDir out;
    const auto bundle = out / "Broken.glyphory";
    std::filesystem::copy(s_tour, bundle, std::filesystem::copy_options::recursive);
    std::filesystem::remove(bundle / "audio" / "narration.wav");
    // The lesson also names a file outside its bundle; it must not be read.
    std::string project = readFile(bundle / "project.json");
    const auto at = project.find("audio\\/narration.wav");
    ASSERT_NE(at, std::string::npos) << project;
    writeFile(out / "secret.wav", "RIFF");
    project.replace(at, std::string("audio\\/narration.wav").size(), "..\\/secret.wav");
    writeFile(bundle / "project.json", project);

    RenderOptions o = small(out / "o");
    o.endFrame = 15;
    ::testing::internal::CaptureStderr();
    const auto report = LessonRenderer::render(bundle, o);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(report.frames, 15);
    EXPECT_NE(err.find("narration file missing: ../secret.wav — exporting without it"), std::string::npos)
        << err;
    EXPECT_EQ(probeStream(out / "o" / "lesson.mp4", "v").frames, 15);
}

} // namespace
} // namespace glyphory::test
