/*
 * Drives a render from a lesson folder to finished files. render() checks the options and the
 * frame range, prepares sound and writers, lets the pipeline job fill them, then writes the stills
 * and closes the movies. The job, the sink and the watchdog refer to the scene, writer and
 * narration reader by plain pointer or reference, so those locals are declared first and must
 * outlive them. A request for stills alone leaves early, before any sound or writer is made.
 */
#include "render/driver/LessonRenderer.h"

#include "core/lesson/ProjectBundle.h"
#include "render/driver/NarrationReader.h"
#include "render/driver/Stills.h"
#include "render/pipeline/ExportProgressWatchdog.h"
#include "render/pipeline/FramePipeline.h"
#include "render/pipeline/FramePipelineJob.h"
#include "render/pipeline/FrameSink.h"
#include "render/scene/LessonScene.h"
#include "render/video/MovieStitch.h"
#include "render/video/RenderError.h"
#include "render/video/RenderProfile.h"
#include "render/video/VideoWriter.h"
#include "render/video/WriterHalf.h"

#include <QLoggingCategory>

#include <chrono>
#include <cmath>
#include <limits>

namespace glyphory {

namespace {
Q_LOGGING_CATEGORY(lcRender, "app.glyphory.studio.Render")

double wallSeconds()
{
    using namespace std::chrono;
    // The steady clock doesn't jump when the system time is changed. Its value means something
    // only as a difference between two calls.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// RenderProfile::report() exactly once on every way out.
struct ProfileReport {
    ~ProfileReport() { RenderProfile::report(); }
};

// Both filesystem calls report through `ec` and don't throw for a file error, so a folder that
// can't be deleted is logged and the render goes on.
void removeRetiredCache(const std::filesystem::path& bundle)
{
    const auto folder = bundle / LessonRenderer::retiredCacheFolder;
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec))
        return;
    std::filesystem::remove_all(folder, ec);
    if (ec)
        qCCritical(lcRender, "Could not remove retired narration cache: %s", ec.message().c_str());
    else
        qCInfo(lcRender, "Removed retired narration cache from %s", bundle.filename().string().c_str());
}

LessonSceneOptions sceneOptions(const std::filesystem::path& bundle, const RenderOptions& o)
{
    LessonSceneOptions s;
    s.bundleURL = bundle;
    s.swipeEasing = o.swipeEasing;
    s.outputHeight = o.outputHeight;
    s.orientation = o.orientation;
    s.look = o.look;
    s.maxPhotoPixels = o.fastPreview ? 256 : 4096;
    s.fastPreview = o.fastPreview;
    return s;
}

} // namespace

std::int64_t LessonRenderer::frameTotal(double duration, std::int64_t fps)
{
    // Written as a negated test so that NaN, for which each comparison is false, is refused here
    // too.
    if (!(duration >= 0.5))
        throw RenderError::setup("This recording didn't finish saving (the app closed while recording), so "
                                 "there's nothing to render.");
    // The error text caps the duration at 1e15 before the cast, because converting an infinite
    // value to an integer is undefined.
    if (!(duration <= maxDurationSeconds))
        throw RenderError::setup("this lesson claims to last "
            + std::to_string(std::int64_t(std::min(duration, 1e15)))
            + " seconds, longer than the 24 hours a render takes");
    // Rounding up keeps the last partial frame: 10.01 s at 30 fps is 300.3, so 301 frames.
    return std::int64_t(std::ceil(duration * double(fps)));
}

RenderReport LessonRenderer::render(const std::filesystem::path& bundle, const RenderOptions& options,
    const std::function<void(double)>& progress, const RenderParts& parts)
{
    const double startTime = wallSeconds();
    const double profileStart = RenderProfile::enabled() ? RenderProfile::now() : 0;
    ProfileReport profileReport;
    if (progress)
        progress(0);
    removeRetiredCache(bundle);

    if (!options.writeComposite && !options.writeInkAlpha && options.stillsAt.empty())
        throw RenderError::setup("nothing to write: composite, ink and stills all disabled");
    if (const auto refusal = options.refusal())
        throw RenderError::setup(*refusal);

    LessonScene scene(sceneOptions(bundle, options));
    RenderProfile::record("setup: scene load", profileStart);
    // A preview rate replaces the canvas rate everywhere below: in the frame count, the sound
    // offsets and the writers.
    const std::int64_t fps = options.previewFPS.value_or(scene.canvas().fps);
    const std::int64_t total = frameTotal(scene.duration(), fps);
    const std::int64_t start = std::max<std::int64_t>(0, options.startFrame);
    if (start >= total)
        throw RenderError::setup("start frame " + std::to_string(options.startFrame)
            + " is past the end of the lesson (" + std::to_string(total) + " frames)");
    std::int64_t end = total;
    // The end is exclusive and held between start and total. With 300 frames and a start of 100,
    // an end of 500 becomes 300, while an end of 50 becomes 100 and is refused below as an empty
    // range.
    if (options.endFrame)
        end = std::min(std::max(*options.endFrame, start), total);
    if (start >= end)
        throw RenderError::setup("empty frame range " + std::to_string(start) + "..<" + std::to_string(end));

    std::filesystem::create_directories(options.outDir);
    if (parts.framesToWrite && (options.writeComposite || options.writeInkAlpha))
        parts.framesToWrite(end - start);
    std::shared_ptr<SelfieFrames> selfie;
    if (!options.omitSelfie && scene.videoPath() && parts.selfie)
        selfie = parts.selfie(scene);

    RenderReport report;
    report.outDir = options.outDir;
    report.durationS = scene.duration();

    if (!options.writeComposite && !options.writeInkAlpha) {
        Stills::write(scene, selfie.get(), options, parts.drawing);
        report.seconds = wallSeconds() - startTime;
        return report;
    }

    // Narration.
    if (options.diagnostic)
        options.diagnostic("Preparing audio…");
    std::optional<media::AudioTimeline> timeline;
    // A render that continues an earlier one starts its narration a little early, on the earlier
    // render's audio frame grid, so that joining the two copies their audio as it is.
    const std::int64_t startSample = std::llround(double(start) * NarrationReader::kSampleRate / double(fps));
    // Counted in audio samples, not video frames; it is divided by the sample rate below to get
    // seconds.
    const std::int64_t leadIn = audioLeadInFrames(startSample);
    // Only the composite movie carries sound, so a render of ink alone skips this work and leaves
    // `timeline` empty.
    if (options.writeComposite) {
        const auto segments = prepareNarration(scene, options);
        Project project = ProjectBundle(scene.bundleURL()).loadProject();
        // The override changes only this local copy of the project, which is then handed to the
        // mix.
        if (options.videoSoundOverride) {
            project.videoSound = *options.videoSoundOverride;
            project.videoSoundChosen = true;
        }
        // The sound starts `lead` seconds early and lasts that much longer, so its end doesn't
        // move. For a start at 10 s, a lead of 0.02 s begins it at 9.98 s plus the scene's own
        // start time.
        const double lead = double(leadIn) / NarrationReader::kSampleRate;
        timeline = NarrationMix::make(segments, scene.bundleURL(), project,
            double(start) / double(fps) + scene.startT() - lead, double(end - start) / double(fps) + lead);
    }
    RenderProfile::record("setup: audio ready", profileStart);

    // Writer, reader and watchdog.
    const RenderCanvas& c = scene.canvas();
    const WriterCanvas canvas { int(c.width), int(c.height), int(fps), c.scale };
    std::unique_ptr<WriterHalf> composite;
    if (options.writeComposite) {
        // HEVC needs a full-quality render and support for this size and rate; everything else
        // falls back to H.264.
        const bool hevc = !options.fastPreview
            && VideoWriter::supportsHEVC(canvas.width, canvas.height, canvas.fps, canvas.scale);
        composite = WriterHalf::make(options.outDir / "lesson.mp4", canvas,
            hevc ? WriterKind::hevc : WriterKind::h264, timeline.has_value(), options.diagnostic);
    }
    std::unique_ptr<WriterHalf> ink;
    if (options.writeInkAlpha) {
        std::filesystem::create_directories(options.outDir / "layers");
        ink = WriterHalf::make(options.outDir / "layers" / "ink.mov", canvas,
            options.alphaCodec == RenderOptions::AlphaCodec::prores ? WriterKind::proRes4444
                                                                    : WriterKind::hevcWithAlpha,
            false);
    }
    VideoWriter writer(canvas, std::move(composite), std::move(ink), options.diagnostic);
    std::unique_ptr<NarrationReader> narration;
    // Having a timeline isn't enough: the writer must also hold a composite with an audio input,
    // otherwise there is no reader and `reader` below is null. The lead-in is set before the
    // reader is made and pumped.
    if (timeline && writer.composite() && writer.composite()->audioInput()) {
        writer.composite()->audioInput()->setLeadIn(leadIn);
        narration = std::make_unique<NarrationReader>(*timeline, *writer.composite()->audioInput());
    }
    if (writer.composite())
        writer.composite()->start();
    if (writer.ink())
        writer.ink()->start();
    if (narration)
        narration->pump(1.0);

    VideoWriterSink sink(writer);
    NarrationReader* reader = narration.get();
    // Cancels the writer and the reader with the same error, so neither carries on without the
    // other. It captures both without owning them, which works because they are declared earlier
    // and so destroyed later.
    ExportProgressWatchdog watchdog([&writer, reader](std::exception_ptr error) {
        writer.cancel(error);
        if (reader)
            reader->cancel(error);
    });

    // Frames.
    FramePipelineInputs in;
    in.scene = &scene;
    in.writer = &sink;
    in.composers = LessonComposer::factory(parts.drawing);
    in.selfie = selfie;
    in.options = options;
    in.start = start;
    in.end = end;
    in.narration = reader;
    in.fps = fps;
    in.watchdog = &watchdog;
    in.progress = progress;
    in.cancel = parts.cancel;
    in.stopAdding = parts.stopAdding;
    FramePipelineJob job(std::move(in));
    job.start();
    const PipelineOutcome outcome = job.wait();
    // Stopped before the outcome is looked at, so failure, cancel and success all pass through
    // here.
    watchdog.stop();
    // The counts are taken before the status is checked, so a cancelled report still says how many
    // frames were written.
    report.frames = outcome.counts.framesWritten;
    report.reusedFrames = outcome.counts.compositesReused;
    if (outcome.status == PipelineOutcome::Status::failed)
        std::rethrow_exception(outcome.error);
    if (outcome.status == PipelineOutcome::Status::cancelled) {
        // The job has removed the partial movies; the report says why they are missing.
        report.cancelled = true;
        report.seconds = wallSeconds() - startTime;
        return report;
    }

    // Finishing.
    try {
        // Stills are written inside the same try as the finishing steps, so a still that fails
        // also gives up the movies.
        Stills::write(scene, selfie.get(), options, parts.drawing);
        writer.finishVideoInputs();
        if (narration) {
            // Trims the sound to the frames really written: a render paused after 150 frames at 30
            // fps keeps 5 s.
            narration->cutAudio(double(report.frames) / double(fps));
            narration->awaitCompletion([&writer] { writer.checkWriters(); }, parts.cancel);
        }
        writer.finish();
    } catch (...) {
        abandonOutputs(&watchdog, &sink, reader);
        throw;
    }
    // Measured against the requested range, so a render paused at 150 of 300 frames ends on 0.5
    // and not 1.
    if (progress)
        progress(double(report.frames) / double(end - start));
    report.seconds = wallSeconds() - startTime;
    return report;
}

} // namespace glyphory
