// scene-summary, scene-frame: a lesson bundle loaded as render input, and the visible state it
// answers at a lesson time.

#include "tools/glyphoryctl/Command.h"

#include "core/json/JsonKit.h"
#include "render/scene/LessonScene.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace glyphory::ctl {
namespace {

// Loads a lesson bundle as a LessonScene and prints either a short text summary of it or its
// visible state at one time as JSON. Both commands get their scene options here, so the checks on
// the bundle argument and the height are the same for both. For a single frame, the scene answers
// with a FrameState, which frameJson turns into JSON through the small helpers for rectangles,
// strokes, lists and layout. The photo appears in that JSON only by its size, not its pixels.
LessonSceneOptions sceneOptions(const Args& args, bool skipStageFit)
{
    const auto files = positional(args, { "--at", "--height" });
    if (files.size() != 1)
        throw UsageError { "expected one lesson bundle" };
    LessonSceneOptions o;
    o.bundleURL = files.front();
    const double height = number(option(args, "--height").value_or("1080"), "--height");
    // The comparison with floor refuses fractions such as 1080.5 and also NaN, which is unequal to
    // itself. After this check the conversion to an integer below is exact.
    if (height < 1 || height > 4320 || height != std::floor(height))
        throw UsageError { "--height must be a whole number within 1…4320" };
    o.outputHeight = std::int64_t(height);
    o.skipStageFit = skipStageFit;
    return o;
}

// The order is x, y, width, height, so the last two numbers are a size and not the opposite
// corner.
json::Json rect(const QRectF& r)
{
    return json::Json::array({ r.x(), r.y(), r.width(), r.height() });
}

// A missing picture gives null, so the key it is stored under stays in the output.
json::Json size(const std::optional<QImage>& image)
{
    if (!image)
        return nullptr;
    return json::Json::array({ image->width(), image->height() });
}

// Writes the id, progress and age of each stroke in list order and leaves out its points; the id
// is the way back to the full stroke in the lesson.
json::Json strokes(const std::vector<VisibleStroke>& list)
{
    json::Json out = json::Json::array();
    for (const auto& v : list)
        out.push_back(
            json::Out().set("id", v.stroke.id).set("progress", v.progress).set("age", v.age).take());
    return out;
}

// Works for any element type that has a toJson overload. An empty list gives an empty array, not a
// missing key.
template<class T> json::Json listOf(const std::vector<T>& list)
{
    json::Json out = json::Json::array();
    for (const auto& v : list)
        out.push_back(toJson(v));
    return out;
}

json::Json layoutJson(const PaneLayout& l)
{
    json::Json out = json::Out()
                         .opt("notePageAspect", l.notePageAspect)
                         .set("notesOnly", l.notesOnly)
                         .set("notesHiddenProgress", l.notesHiddenProgress)
                         .take();
    out["photoPane"] = rect(l.photoPane);
    out["notePane"] = rect(l.notePane);
    out["pageRect"] = rect(l.pageRect);
    // Without a photo rectangle the key is left out entirely, unlike photoSize in the frame, which
    // becomes null.
    if (l.photoRect)
        out["photoRect"] = rect(*l.photoRect);
    return out;
}

// Builds the plain fields in one chain, then adds the nested parts by key. The video frame, web
// window, transition and swipe appear only when the state has them, so a reader must test for
// those keys, while the stroke and motion lists are present even when empty.
json::Json frameJson(const FrameState& f)
{
    // The stage fit timeline is reduced to true or false here; scene-summary prints its number of
    // samples.
    json::Json out = json::Out()
                         .set("t", f.t)
                         .opt("sourceID", f.sourceID)
                         .opt("notePageID", f.notePageID)
                         .set("canvas", f.canvas)
                         .opt("canvasAspect", f.canvasAspect)
                         .opt("canvasBackground", f.canvasBackground)
                         .opt("viewport", f.viewport)
                         .opt("noteViewport", f.noteViewport)
                         .opt("magnifier", f.magnifier)
                         .opt("notesBackground", f.notesBackground)
                         .opt("stageBackground", f.stageBackground)
                         .set("selfiePlacement", f.selfiePlacement)
                         .set("stageStyle", f.stageStyle)
                         .set("stageFitTimeline", f.stageFitTimeline != nullptr)
                         .take();
    out["layout"] = layoutJson(f.layout);
    out["photoSize"] = size(f.photo);
    out["photoContent"] = rect(f.photoContent);
    if (f.videoFrame)
        out["videoFrame"]
            = json::Out().set("sourceID", f.videoFrame->sourceID).set("frame", f.videoFrame->frame).take();
    if (f.webWindow)
        out["webWindow"] = json::Out()
                               .set("scrollY", f.webWindow->scrollY)
                               .set("pageHeight", f.webWindow->pageHeight)
                               .set("viewportHeight", f.webWindow->viewportHeight)
                               .take();
    if (f.transition)
        out["transition"] = json::Out()
                                .set("kind", f.transition->kind)
                                .set("at", f.transition->at)
                                .set("phase", f.transition->phase)
                                .opt("fromSourceID", f.transition->fromSourceID)
                                .opt("toSourceID", f.transition->toSourceID)
                                .take();
    // A swipe can carry the frame it comes from, which is written in full by calling frameJson
    // again. The nesting ends at the first frame that has no swipe, or whose swipe has no such
    // frame.
    if (f.swipe) {
        json::Json swipe = json::Out().set("progress", f.swipe->progress).set("speed", f.swipe->speed).take();
        if (f.swipe->from)
            swipe["from"] = frameJson(f.swipe->from->frame);
        out["swipe"] = std::move(swipe);
    }
    out["photoStrokes"] = strokes(f.photoStrokes);
    out["noteStrokes"] = strokes(f.noteStrokes);
    out["viewportMotion"] = listOf(f.viewportMotion);
    out["noteViewportMotion"] = listOf(f.noteViewportMotion);
    out["magnifierMotion"] = listOf(f.magnifierMotion);
    return out;
}

int sceneSummary(const Args& args)
{
    // Here the flag decides about the stage fit, whereas scene-frame skips it in every case.
    const LessonScene scene(sceneOptions(args, hasFlag(args, "--skip-stage-fit")));
    const auto& d = scene.data();
    std::ostringstream out;
    out << "canvas: " << scene.canvas().width << " x " << scene.canvas().height << " points, "
        << scene.canvas().fps << " fps, scale " << scene.canvas().scale << "\n"
        << "start: " << scene.startT() << " s\n"
        << "duration: " << scene.duration() << " s\n"
        << "frames: " << scene.frameCount() << "\n"
        << "pictures: " << d.photos.size() << ", videos: " << d.videos.size()
        << ", web pages: " << d.webGeometry.size() << ", canvases: " << d.canvasSources.size() << "\n"
        << "shows: " << d.timeline.size() << ", chapters: " << d.chapters.size()
        << ", photo strokes: " << d.photoAll.size() << ", note strokes: " << d.noteAll.size() << "\n"
        << "audio segments: " << d.audioSegments.size() << ", camera video: " << d.videoPath.value_or("none")
        << "\n";
    // The line is printed only when the scene holds a timeline, so scripts should not count on it.
    if (const auto& timeline = scene.stageFitTimeline())
        out << "stage fit samples: " << timeline->samples.size() << "\n";
    std::fputs(out.str().c_str(), stdout);
    return 0;
}

int sceneFrame(const Args& args)
{
    const auto at = option(args, "--at");
    if (!at)
        throw UsageError { "expected --at <seconds>" };
    // Parsed before the scene is built, so a missing or malformed time is reported without loading
    // the lesson.
    const double t = number(*at, "--at");
    const LessonScene scene(sceneOptions(args, true));
    const bool geometryOnly = hasFlag(args, "--geometry-only");
    // Declared before the state is asked for because the scene is given its address. With
    // --geometry-only the scene gets a null pointer in its place.
    media::VideoFrameWorker worker;
    const FrameState f
        = geometryOnly ? scene.frameState(t, false, true, nullptr) : scene.frameState(t, &worker);
    // The JSON is complete before the first byte is printed, so an exception while building it
    // leaves standard output empty.
    std::fputs((json::dumpPretty(frameJson(f)) + "\n").c_str(), stdout);
    return 0;
}

} // namespace

GLYPHORY_CTL_COMMAND("scene-summary", "<bundle> [--height <pixels>] [--skip-stage-fit]",
    "load a lesson as render input and print its canvas, length and contents", sceneSummary);
GLYPHORY_CTL_COMMAND("scene-frame", "<bundle> --at <seconds> [--height <pixels>] [--geometry-only]",
    "print the visible state of a lesson at a lesson time as JSON", sceneFrame);

} // namespace glyphory::ctl
