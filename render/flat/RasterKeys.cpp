/*
 * Reduces the parts of a frame that decide its pixels to plain values compared with ==, so that
 * equal keys can stand for equal pictures. layersKey flattens the viewport and web window through
 * the two array helpers and takes the ink of both panes as id lists, the form settledStrokeIDs
 * returns.
 */
#include "render/flat/RasterKeys.h"

namespace glyphory::flat {

std::optional<std::vector<double>> viewportArray(
    const std::optional<ViewportSample>& viewport, const std::vector<ViewportSample>& motion)
{
    if (!viewport)
        return std::nullopt;
    // A viewport with two motion samples gives nine numbers, so lists with a different sample
    // count differ by length alone.
    std::vector<double> v { viewport->zoom, viewport->cx, viewport->cy };
    for (const auto& m : motion) {
        v.push_back(m.zoom);
        v.push_back(m.cx);
        v.push_back(m.cy);
    }
    return v;
}

std::optional<std::vector<double>> webArray(const std::optional<WebWindow>& web)
{
    if (!web)
        return std::nullopt;
    return std::vector<double> { web->scrollY, web->pageHeight, web->viewportHeight };
}

std::optional<std::vector<Uuid>> settledStrokeIDs(const std::vector<VisibleStroke>& strokes, double t)
{
    std::vector<Uuid> ids;
    ids.reserve(strokes.size());
    for (const auto& v : strokes) {
        const Stroke& s = v.stroke;
        // The negated comparisons make a NaN progress or time count as unsettled. One such stroke
        // rejects the whole list, since ids alone cannot describe ink that still changes.
        if (!(v.progress >= 1) || s.isPointer || s.style.penID == "dashed"
            || s.colourRole == ColourRole::mistake || !(t >= s.tEnd))
            return std::nullopt;
        ids.push_back(s.id);
    }
    // A pane without strokes gives an empty list, which is distinct from the nullopt of unsettled
    // ink.
    return ids;
}

LayersKey layersKey(const FrameState& f, std::int64_t pw, std::int64_t ph, const std::vector<Uuid>& photoInk,
    const std::vector<Uuid>& noteInk)
{
    LayersKey k;
    k.pixelWidth = pw;
    k.pixelHeight = ph;
    k.layout = f.layout;
    k.sourceID = f.sourceID;
    k.photo = photoIdentity(f.photo);
    k.videoFrame = f.videoFrame;
    k.photoContent = f.photoContent;
    k.viewport = viewportArray(f.viewport, f.viewportMotion);
    k.web = webArray(f.webWindow);
    k.photoInk = photoInk;
    k.noteInk = noteInk;
    k.notePageID = f.notePageID;
    k.notesBackground = f.notesBackground;
    k.stageBackground = f.stageBackground;
    k.bundleURL = f.bundleURL;
    if (f.noteViewport)
        k.noteViewport = std::vector<double> { f.noteViewport->zoom, f.noteViewport->cx, f.noteViewport->cy };
    for (const auto& m : f.noteViewportMotion)
        k.noteViewportMotion.push_back({ m.zoom, m.cx, m.cy });
    k.canvas = f.canvas;
    k.canvasBackground = f.canvasBackground;
    if (f.magnifier)
        k.magnifier = LoupeKey { f.magnifier->x, f.magnifier->y, f.magnifier->zoom, f.magnifier->radius };
    for (const auto& m : f.magnifierMotion)
        k.loupeMotion.push_back({ m.x, m.y, m.zoom, m.radius });
    return k;
}

} // namespace glyphory::flat
