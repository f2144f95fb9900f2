#pragma once
// The one entry into the lesson video renderer: a lesson bundle and RenderOptions in, the
// requested files in the options' output folder ("lesson.mp4" with narration, "layers/ink.mov",
// "stills/…") and a RenderReport out.
//
// render() runs on the calling thread (never the GUI thread: it blocks for the whole render)
// and keeps no state between calls. It checks the options, loads the scene, prepares the
// narration (pen taps removed, loudness normalised, both cached; a narration problem degrades
// to plainer audio with a warning and never fails the render), makes the writer, the narration
// reader and the stall watchdog, runs the frame pipeline, then writes the stills and finishes
// the movies. Failures are RenderError (setup failures say "setup failed: …") or the error of
// the step that failed; from the frames on, a failure or a cancel leaves no partial movie.
//
// Frames are drawn in the finished look: the flat renderer's layers, posed on the stage (flat,
// open book or dolly) for wide frames and on the tall composer's card for 9:16 frames. A caller
// may hand in another drawing through RenderParts. The selfie is the lesson's camera movie
// (sceneSelfie) unless a caller hands in another.

#include "render/driver/LessonComposer.h"
#include "render/driver/NarrationMix.h"
#include "render/driver/SceneSelfie.h"
#include "render/pipeline/SelfieFeed.h"
#include "render/scene/LessonSceneProtocol.h"
#include "render/scene/RenderOptions.h"
#include "render/scene/RenderReport.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

namespace glyphory {

class LessonScene;

struct RenderParts {
    // One drawing per producer and one for the stills.
    LessonDrawingFactory drawing = finishedDrawing;
    // The selfie video of a scene with a camera video; empty (or answering null): no selfie.
    std::function<std::shared_ptr<SelfieFrames>(const LessonScene&)> selfie = sceneSelfie;
    // Cancels the render from any thread: the frames stop, no movie is left, the report says so.
    std::stop_token cancel;
    // A pause from any thread: once it is asked the frames stop after the one being written
    // and the movie is finished with the frames so far (at least one); the report is not
    // `cancelled` and its `frames` say how far it got.
    std::stop_token stopAdding;
    // Told the number of frames the render will write, once the range is known.
    std::function<void(std::int64_t)> framesToWrite;
};

struct LessonRenderer {
    // A lesson longer than this is taken for a broken length, not rendered.
    static constexpr double maxDurationSeconds = 24 * 3600.0;
    static constexpr const char* retiredCacheFolder = "audio-clean";

    static RenderReport render(const std::filesystem::path& bundle, const RenderOptions& options,
        const std::function<void(double)>& progress = {}, const RenderParts& parts = {});

    // True when the segment names a non-empty file inside the bundle; otherwise writes the
    // warning "narration file missing: <path> — exporting without it" and answers false.
    static bool checkNarration(const AudioSegment& segment, const std::filesystem::path& bundle);

    // The narration segments a render plays: the existing files, pen taps removed when asked,
    // each normalised once (a failure keeps the plain file, with a warning). Never throws.
    static std::vector<NarrationSegment> prepareNarration(
        const LessonScene& scene, const RenderOptions& options);

    // The frame count of a lesson: duration × fps rounded up. Throws RenderError::setup for a
    // duration under 0.5 s or not a number ("This recording didn't finish saving …") and for one
    // over maxDurationSeconds.
    static std::int64_t frameTotal(double duration, std::int64_t fps);
};

} // namespace glyphory
