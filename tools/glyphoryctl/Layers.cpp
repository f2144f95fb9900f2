// layers: the render layers of one lesson time, each written as a PNG (the stroke planes as
// planes/NN.png), with layers.json giving their rectangles, flags and the stepped time.

#include "tools/glyphoryctl/Command.h"

#include "core/json/JsonKit.h"
#include "core/support/AtomicFile.h"
#include "render/flat/FlatRenderer.h"
#include "render/scene/LessonScene.h"

#include <QBuffer>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace glyphory::ctl {
namespace {

// Renders the layers of one lesson time and splits them into picture files and a JSON description.
// The command builds the scene, asks one renderer for the frame's layers, and passes them to
// writeLayers, which writes the pictures and returns the description. During a page swipe
// writeLayers calls itself for the outgoing page, so that page gets its own folder and a nested
// description. The command adds the canvas at the top level only and writes layers.json last,
// after the pictures it describes.
json::Json rectJson(const QRectF& r)
{
    return json::Json::array({ r.x(), r.y(), r.width(), r.height() });
}

// The PNG is encoded in memory and then written in one atomic step, so an encoding failure throws
// before the file is touched. Callers create the folder first.
void writePng(const std::filesystem::path& file, const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw Error("Could not encode " + file.filename().string() + " as PNG.");
    writeFileAtomically(file, std::string_view(png.constData(), std::size_t(png.size())));
}

// Writes every image of `l` into `dir` and returns its description.
json::Json writeLayers(const RenderLayers& l, const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir);
    json::Json images = json::Json::object();
    // Records each name even when there is no picture: null for a missing or empty image,
    // otherwise [width, height] in pixels with the file written as name.png. A reader can
    // therefore tell "no such layer" from a key it does not know.
    auto put = [&](const std::string& name, const std::optional<QImage>& image) {
        if (!image || image->isNull()) {
            images[name] = nullptr;
            return;
        }
        writePng(dir / (name + ".png"), *image);
        images[name] = json::Json::array({ image->width(), image->height() });
    };
    put("base", l.base);
    // This layer, the notes and the media window come from callables that may be unset. An unset
    // one counts as no picture; a set one is called here, so its work is done while the files are
    // being written.
    put("photoInk", l.photoInk ? l.photoInk() : std::nullopt);
    put("notes", l.notes ? l.notes() : std::nullopt);
    put("noteInk", l.noteInk);
    put("noteInkSettled", l.noteInkSettled);
    put("notesBackgroundPlate", l.notesBackgroundPlate);
    put("loupe", l.loupe);
    // The media window as the stage would ask for it first: the photo pane.
    put("mediaWindow", l.mediaWindowImage ? l.mediaWindowImage(l.layout.photoPane) : std::nullopt);
    // Unlike the layers above, the two swipe pictures have no key at all outside a swipe.
    if (l.swipe) {
        put("swipeFrom", l.swipe->from);
        put("swipeTo", l.swipe->to);
    }
    // The stroke planes in drawing order, with where the stage places and lifts each.
    json::Json planes = json::Json::array();
    // Each plane gets an entry even without a picture, so the position in the array stays the
    // drawing order. If plane 1 is empty, the files are 00.png and 02.png and entry 1 has a null
    // file and no plane picture on disk.
    for (std::size_t i = 0; i < l.photoInkStrokes.size(); ++i) {
        const StrokeLayer& plane = l.photoInkStrokes[i];
        char name[32];
        // Two digits at least: index 3 gives 03.png and index 100 gives 100.png.
        std::snprintf(name, sizeof name, "%02zu.png", i);
        if (!plane.image.isNull()) {
            // Created only when a plane has a picture, so a time without stroke planes leaves no
            // planes folder behind from this call.
            std::filesystem::create_directories(dir / "planes");
            writePng(dir / "planes" / name, plane.image);
        }
        planes.push_back(json::Json::object(
            { { "file",
                  plane.image.isNull() ? json::Json(nullptr) : json::Json(std::string("planes/") + name) },
                { "size", json::Json::array({ plane.image.width(), plane.image.height() }) },
                { "rect", rectJson(plane.rect) }, { "order", plane.order }, { "rise", plane.rise },
                { "floats", plane.floats } }));
    }
    json::Json out = json::Json::object();
    out["t"] = l.t;
    out["planes"] = planes;
    out["stageFitTime"] = l.stageFitTime;
    out["images"] = images;
    out["photoPane"] = rectJson(l.layout.photoPane);
    out["notePane"] = rectJson(l.layout.notePane);
    out["pageRect"] = rectJson(l.layout.pageRect);
    out["notesOnly"] = l.layout.notesOnly;
    out["webCard"] = l.webCard;
    out["canvasCard"] = l.canvasCard;
    out["photoVisible"] = l.photoVisible ? rectJson(*l.photoVisible) : json::Json(nullptr);
    out["photoFull"] = l.photoFull ? rectJson(*l.photoFull) : json::Json(nullptr);
    out["loupeRect"] = rectJson(l.loupeRect);
    // QImage copies that share their pixels have the same cache key, so this says that both layers
    // are one and the same picture. Two separate pictures with equal pixels would give false.
    out["noteInkSettledIsNoteInk"]
        = l.noteInkSettled.has_value() && l.noteInkSettled->cacheKey() == l.noteInk.cacheKey();
    // Tells whether a callable is set, which can be true even where images.mediaWindow is null
    // because the call gave no picture.
    out["mediaWindow"] = bool(l.mediaWindowImage);
    if (l.photoViewport)
        out["photoViewport"] = json::Json::object({ { "zoom", l.photoViewport->zoom },
            { "centre", json::Json::array({ l.photoViewport->centre.x(), l.photoViewport->centre.y() }) },
            { "content", rectJson(l.photoViewport->content) } });
    if (l.swipe)
        out["swipe"] = json::Json::object(
            { { "progress", l.swipe->progress }, { "fromRect", rectJson(l.swipe->fromRect) },
                { "toRect", rectJson(l.swipe->toRect) }, { "fromCanvas", l.swipe->fromCanvas } });
    // The recursion ends at the first set of layers without a page swipe. Its pictures go into the
    // from folder under this one, so equal names do not collide.
    if (l.pageSwipe) {
        json::Json from = writeLayers(l.pageSwipe->from, dir / "from");
        out["pageSwipe"] = json::Json::object({ { "progress", l.pageSwipe->progress }, { "from", from } });
    }
    return out;
}

int layersCommand(const Args& args)
{
    const auto files = positional(args, { "--at", "-o", "--height" });
    if (files.size() != 1)
        throw UsageError { "expected one lesson bundle" };
    const auto at = option(args, "--at");
    const auto outDir = option(args, "-o");
    if (!at || !outDir)
        throw UsageError { "expected --at <seconds> and -o <folder>" };
    const double t = number(*at, "--at");
    const bool verbose = hasFlag(args, "--verbose");
    LessonSceneOptions options;
    options.bundleURL = files.front();
    options.skipStageFit = true;
    const LessonScene scene(options);
    media::VideoFrameWorker worker;
    // One renderer serves both calls below; the memo that --verbose reports on could not carry
    // over from one frame to the next with a renderer for each.
    const FlatRenderer renderer;
    const RenderCanvas& canvas = scene.canvas();
    FlatRenderer::Report report;
    if (verbose) {
        // The frame before, so that a settled frame shows the memo at work.
        const double before = t - 1.0 / double(std::max<std::int64_t>(1, canvas.fps));
        if (!renderer.layers(scene.frameState(before, &worker), canvas, &report))
            throw Error("Could not render the layers of the frame before " + *at + " s.");
        std::fprintf(
            stderr, "frame at %.4f s: whole-frame memo %s\n", before, report.memoHit ? "hit" : "missed");
    }
    // With --verbose this must follow the earlier frame, so that the report shows what the memo
    // kept from it.
    const auto layers = renderer.layers(scene.frameState(t, &worker), canvas, &report);
    if (!layers)
        throw Error("Could not render the layers at " + *at
            + " s: the frame's pictures are too large for this machine's memory.");
    if (verbose)
        std::fprintf(stderr, "frame at %.4f s: whole-frame memo %s\n", t, report.memoHit ? "hit" : "missed");
    json::Json description = writeLayers(*layers, *outDir);
    // Added to the outermost description only; a nested from entry has no canvas of its own.
    description["canvas"] = json::Json::object({ { "width", canvas.width }, { "height", canvas.height },
        { "fps", canvas.fps }, { "scale", canvas.scale } });
    const std::string text = json::dumpPretty(description) + "\n";
    writeFileAtomically(std::filesystem::path(*outDir) / "layers.json", text);
    return 0;
}

} // namespace

GLYPHORY_CTL_COMMAND("layers", "<bundle> --at <seconds> -o <folder> [--verbose]",
    "write the render layers of a lesson time as PNGs with layers.json", layersCommand);

} // namespace glyphory::ctl
