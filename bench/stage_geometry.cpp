// The stage geometry of one output frame (layout solver, wall placement, card layout and sheet
// wall, as the stage pose runs them), and the full depths of a ten-minute tall lesson (18,000
// fit samples, each different so every one is solved), each against the same count of plain 4x4
// corner projections measured in the same run: eight corners (the posed card and sheet) per
// frame or sample, through the layer tree's transform chain, in interleaved pairs. Goals: under
// 100 µs per frame (10,000 frames a second); under 0.5 s for the 18,000 samples (36,000 a second).

#include "bench/support/BenchSupport.h"
#include "render/scene/SceneSampling.h"
#include "render/stage/Mat4.h"
#include "render/stage/geometry/LayerPose.h"
#include "render/stage/geometry/StageFit.h"
#include "render/stage/geometry/StageFrameGeometry.h"

#include <vector>

using namespace glyphory;
using namespace glyphory::stage;

namespace {

constexpr int samplesPerLesson = 600 * 30;
constexpr int framesPerRun = 2000;

PaneLayout paneLayout(double W, double H, SelfiePlacement placement, double hidden)
{
    scene::LayoutInputs in;
    in.selfiePlacement = placement;
    in.orientation = H > W ? RenderOptions::Orientation::portrait : RenderOptions::Orientation::landscape;
    in.hasNoteStrokes = true;
    in.notePageAspect = 0.75;
    in.canvas = RenderCanvas { std::int64_t(W), std::int64_t(H), 30, 1 };
    scene::PaneSplit split = scene::splitPanes(in, 0, false);
    split.notesHidden = hidden;
    return scene::finishLayout(in, split, false, std::nullopt, QSizeF(4, 3));
}

// A mix of frames: open book landscape with a zooming viewport, a notes-hiding frame, a dolly
// side panel, and portrait frames (whose solver runs the portrait fit).
std::vector<StageFrameInput> frameInputs()
{
    std::vector<StageFrameInput> out;
    const struct {
        double W, H;
        StageStyle style;
        SelfiePlacement placement;
        double hidden;
    } cases[] = {
        { 1920, 1080, StageStyle::openBook, SelfiePlacement::edgeTopRight, 0 },
        { 1920, 1080, StageStyle::openBook, SelfiePlacement::floor, 0.4 },
        { 1920, 1080, StageStyle::dolly, SelfiePlacement::sidePanel, 0 },
        { 1080, 1920, StageStyle::openBook, SelfiePlacement::seamBottom, 0 },
        { 1080, 1920, StageStyle::flat, SelfiePlacement::midRight, 0 },
    };
    for (const auto& c : cases) {
        StageFrameInput in;
        in.layout = paneLayout(c.W, c.H, c.placement, c.hidden);
        in.notesContent = true;
        in.style = c.style;
        in.placement = c.placement;
        in.selfieAspect = 4.0 / 3.0;
        in.width = c.W;
        in.height = c.H;
        in.t = 3.3;
        const QRectF content = in.layout.photoRect.value_or(in.layout.photoPane);
        in.photoViewport = PhotoViewport { 2, content.center(), content, content.center() };
        out.push_back(in);
    }
    return out;
}

// A tall lesson (the portrait stack runs the portrait fit, the dearest solver case) whose
// viewport pans every frame, so no sample equals its predecessor.
std::vector<FitSample> lessonSamples()
{
    const PaneLayout layout = paneLayout(1080, 1920, SelfiePlacement::edgeBottomLeft, 0);
    std::vector<FitSample> out;
    out.reserve(samplesPerLesson);
    for (int i = 0; i < samplesPerLesson; ++i) {
        FitSample s;
        s.layout = layout;
        s.full = *layout.photoRect;
        const double zoom = 1 + (i % 90) / 30.0;
        const QSizeF size(s.full.width() / zoom, s.full.height() / zoom);
        s.visible = QRectF(s.full.x() + (s.full.width() - size.width()) * (i % 7) / 6.0, s.full.y(),
            size.width(), size.height());
        s.noteInkVisible = true;
        out.push_back(s);
    }
    return out;
}

// The anchor: the posed card and sheet corners of one frame through the layer tree's chain
// (wall turn, position, group depth, perspective about the centre) and the divide.
struct CornerJob {
    Mat4 chain;
    Vec4 corners[4];
};

std::vector<CornerJob> cornerJobs()
{
    std::vector<CornerJob> jobs;
    for (const StageFrameInput& in : frameInputs()) {
        const StageFrameGeometry g = stageFrameGeometry(in);
        for (const auto& [rect, wall] : { std::pair { g.card.cardRect, g.card.photoWall },
                 std::pair { g.placed.sheetRect, g.placed.notesWall } }) {
            PosedLayer layer;
            placeLayer(layer, wall, rect);
            CornerJob job;
            job.chain = layer.transform * Mat4::translation(layer.position.x(), layer.position.y(), wall.z)
                * Mat4::translation(-in.width / 2, -in.height / 2, 0) * Mat4::perspective(eyeDistance)
                * Mat4::translation(in.width / 2, in.height / 2, 0);
            const double ax = layer.anchorPoint.x() * rect.width(),
                         ay = layer.anchorPoint.y() * rect.height();
            job.corners[0] = { -ax, -ay, 0, 1 };
            job.corners[1] = { rect.width() - ax, -ay, 0, 1 };
            job.corners[2] = { rect.width() - ax, rect.height() - ay, 0, 1 };
            job.corners[3] = { -ax, rect.height() - ay, 0, 1 };
            jobs.push_back(job);
        }
    }
    return jobs;
}

double projectCorners(const std::vector<CornerJob>& jobs, std::size_t count)
{
    double sum = 0;
    std::size_t done = 0;
    while (done < count)
        for (const CornerJob& job : jobs)
            for (const Vec4& c : job.corners) {
                const Vec4 p = job.chain.apply(c);
                sum += p.x / p.w + p.y / p.w;
                if (++done == count)
                    return sum;
            }
    return sum;
}

void BM_StageFrameGeometry(benchmark::State& state)
{
    static const std::vector<StageFrameInput> inputs = frameInputs();
    static const std::vector<CornerJob> jobs = cornerJobs();
    std::size_t i = 0;
    bench::Comparison c { "stage frame geometry", "8 corner projections per frame", bench::Ratio::cost };
    c.items = framesPerRun;
    c.itemsName = "frames";
    c.goalItemsPerSecond = 1 / 100e-6;
    bench::runPairs(state, c, bench::timed([&] {
        for (int f = 0; f < framesPerRun; ++f) {
            benchmark::DoNotOptimize(stageFrameGeometry(inputs[i]));
            i = (i + 1) % inputs.size();
        }
    }),
        bench::timed([&] { benchmark::DoNotOptimize(projectCorners(jobs, std::size_t(framesPerRun) * 8)); }));
}

void BM_FullDepths18000(benchmark::State& state)
{
    static const std::vector<FitSample> samples = lessonSamples();
    static const std::vector<CornerJob> jobs = cornerJobs();
    bench::Comparison c { "full depths of a ten-minute tall lesson", "8 corner projections per sample",
        bench::Ratio::cost };
    c.items = samplesPerLesson;
    c.itemsName = "fit samples";
    c.goalItemsPerSecond = samplesPerLesson / 0.5;
    bench::runPairs(state, c,
        bench::timed([&] { benchmark::DoNotOptimize(StageFit::fullDepths(samples, 1080, 1920, 1)); }),
        bench::timed(
            [&] { benchmark::DoNotOptimize(projectCorners(jobs, std::size_t(samplesPerLesson) * 8)); }));
}

BENCHMARK(BM_StageFrameGeometry)->Apply([](auto* b) { bench::pairs(b, 10); });
BENCHMARK(BM_FullDepths18000)->Apply([](auto* b) { bench::pairs(b, 6); });

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks(argc, argv);
}
