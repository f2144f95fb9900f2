// A whole stage frame at 1080p on one core: the frame's layers, the stage pose and the rig
// drawn into the writer's buffer, for each look, with a still photo card and with a video card.
//   photo  the layers stay the same from frame to frame (the flat renderer's caches answer),
//          so the card, glow and reflection memos hold; only the idle sway moves the walls
//   video  every frame brings a new video frame on the card and a new camera picture, so the
//          layers are drawn anew and every card memo is dropped
// Export sharpening is not included (bench_stage_rig measures it on its own).
// Each pair times ours (processor time of this thread, mean of several frames) and then the
// anchor: the encoder the render uses (libx265 at the render's own settings and preset, its
// threads as the render leaves them) encoding a 1080p frame, in processor time with its
// start-up and frame generation taken out. The summary prints per look and card the median
// frame rate against the goal (at least 30 frames per second, 33 ms a frame: real time for one
// producer thread) and the min and median ratio to the encode (below 1: compositing keeps up
// with the encoder).
// GLYPHORY_PROFILE=1 adds the table of the frames' laps.

#include "render/stage/DepthCompositor.h"
#include "render/stage/pose/StagePose.h"
#include "render/stage/rig/RowPool.h"
#include "render/video/PixelBufferPool.h"
#include "render/video/RenderProfile.h"
#include "render/video/VideoSettings.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QPainter>

#include <optional>
#include <string>
#include <vector>

using namespace glyphory;

namespace {

constexpr int kPairs = 6;
constexpr int kFramesPerRun = 8;

// ffmpeg's command for `frames` frames of testsrc2 at 1080p, encoded with the render's HEVC
// settings or only generated.
std::vector<std::string> hevcCommand(int frames, bool encode)
{
    const VideoSettings s = videoSettings(WriterKind::hevc, WriterCanvas { 1920, 1080, 30, 1 });
    std::vector<std::string> args { "ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-f", "lavfi", "-i",
        "testsrc2=s=" + std::to_string(s.width) + "x" + std::to_string(s.height) + ":r=30", "-frames:v",
        std::to_string(frames), "-pix_fmt", s.pixelFormat };
    if (encode) {
        args.insert(args.end(),
            { "-c:v", s.encoder, "-b:v", std::to_string(s.averageBitRate), "-g",
                std::to_string(s.maxKeyFrameInterval), "-bf", "0", "-preset", s.preset, "-x265-params",
                "log-level=error:open-gop=0" });
    }
    args.insert(args.end(), { "-f", "null", "-" });
    return args;
}

// Processor seconds of one frame's encode: N frames encoded and one generated, less one
// encoded and N generated, leaves N − 1 frames' encoding with start-up and generation out.
double hevcFrameCpuSeconds()
{
    constexpr int frames = 25;
    const double s = bench::commandsCpuWorkSeconds({ hevcCommand(frames, true), hevcCommand(1, false) },
        { hevcCommand(1, true), hevcCommand(frames, false) });
    return s < 0 ? s : s / (frames - 1);
}

RowPool& onePool()
{
    static RowPool pool(1);
    return pool;
}

QImage picture(int w, int h, int seed)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgb((x * 255 / w + seed) & 255, (y * 255 / h) & 255, ((x + y + seed) / 3) & 255);
    }
    return image;
}

QImage canvasImage()
{
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The layers of one frame as the flat renderer would hand them over: the picture in its pane
// on a canvas-sized base, a paper plate and a line of ink on the note page, the camera picture
// and three floating strokes.
struct FrameMaker {
    PaneLayout layout;
    QImage plate, ink, photo, camera;
    std::vector<QImage> videoFrames, cameraFrames; // a few decoded frames, handed over in turn
    std::vector<StrokeLayer> strokes;
    Uuid video = Uuid::random();

    FrameMaker()
    {
        layout.photoPane = QRectF(0, 0, 1190, 1080);
        layout.notePane = QRectF(1190, 0, 730, 1080);
        layout.photoRect = QRectF(55, 143, 1080, 810);
        layout.pageRect = QRectF(1250, 90, 610, 813);
        layout.notePageAspect = 0.75;
        plate = canvasImage();
        QPainter(&plate).fillRect(layout.pageRect, QColor(250, 248, 240));
        ink = canvasImage();
        {
            QPainter p(&ink);
            p.setPen(QPen(QColor(20, 40, 160), 5));
            p.drawLine(QPointF(1300, 200), QPointF(1700, 600));
        }
        photo = picture(1080, 810, 0);
        camera = picture(640, 480, 40);
        for (int i = 0; i < 4; ++i) {
            videoFrames.push_back(picture(1080, 810, 16 * i));
            cameraFrames.push_back(picture(640, 480, 40 + 16 * i));
        }
        for (int i = 0; i < 3; ++i) {
            StrokeLayer s;
            s.rect = QRectF(300 + 120 * i, 400, 200, 120);
            s.image = QImage(200, 120, QImage::Format_ARGB32_Premultiplied);
            s.image.fill(Qt::transparent);
            QPainter(&s.image).fillRect(QRectF(10, 50, 180, 12), QColor(230, 60, 30));
            s.rise = 0.5 + 0.2 * i;
            s.floats = true;
            strokes.push_back(s);
        }
    }

    RenderLayers make(StageStyle style, bool videoCard, int frame) const
    {
        RenderLayers L;
        L.t = frame / 30.0;
        L.layout = layout;
        L.stageStyle = style;
        L.notesBackgroundPlate = plate;
        L.noteInk = ink;
        L.photoInkStrokes = strokes;
        L.base = canvasImage();
        QImage shown = photo, cam = camera;
        if (videoCard) {
            // A new decoded frame on the card and from the camera (a fresh copy, as a decoder
            // hands over a new buffer every frame).
            shown = videoFrames[std::size_t(frame) % videoFrames.size()].copy();
            cam = cameraFrames[std::size_t(frame) % cameraFrames.size()].copy();
            L.videoFrame = VideoFrameKey { video, frame };
        }
        QPainter(&L.base).drawImage(*layout.photoRect, shown);
        L.selfie = cam;
        return L;
    }
};

void BM_StageFrame(benchmark::State& state)
{
    const auto style = StageStyle(state.range(0));
    const bool video = state.range(1) == 1;
    const std::string name = std::string(style == StageStyle::flat   ? "flat"
                                     : style == StageStyle::openBook ? "openBook"
                                                                     : "dolly")
        + (video ? ", video card" : ", photo card");
    const FrameMaker maker;
    DepthCompositor compositor(false, onePool(), stagePose(GeometryLineSink()));
    RenderCanvas canvas;
    canvas.width = 1920;
    canvas.height = 1080;
    canvas.scale = 1;
    PixelBuffer buffer(1920, 1080);
    int frame = 0;
    std::optional<RenderLayers> still;
    bool drawn = true;
    const auto oneFrame = [&] {
        ++frame;
        if (video || !still)
            still = maker.make(style, video, frame);
        else
            still->t = frame / 30.0; // the idle sway turns the walls
        drawn = compositor.render(*still, buffer, canvas, false, 1.0) && drawn;
    };
    bench::Comparison c { "stage frame 1920x1080 (" + name + "), one core",
        "libx265 at the render's settings (preset "
            + videoSettings(WriterKind::hevc, WriterCanvas { 1920, 1080, 30, 1 }).preset
            + ") encoding a 1080p frame",
        bench::Ratio::cost };
    c.items = 1;
    c.itemsName = "frames";
    c.goalItemsPerSecond = 30;
    bench::runPairs(state, c, bench::cpuTimed(oneFrame, kFramesPerRun), hevcFrameCpuSeconds);
    if (!drawn)
        state.SkipWithError("the frame was not drawn");
}

BENCHMARK(BM_StageFrame)
    ->ArgsProduct({ { int(StageStyle::flat), int(StageStyle::openBook), int(StageStyle::dolly) }, { 0, 1 } })
    ->Apply([](auto* b) { bench::pairs(b, kPairs); });

} // namespace

int main(int argc, char** argv)
{
    const int rc = bench::runBenchmarks(argc, argv);
    // With GLYPHORY_PROFILE=1, where the frames spent their time.
    if (RenderProfile::enabled())
        RenderProfile::report();
    return rc;
}
