/*
 * Drives the posing of one stage frame and holds the helpers its sections share. stagePose wraps
 * poseStage in a callable that carries the geometry line sink; poseStage builds a PoseFrame and
 * hands it through the sections, which write to the rig's layers. Their order matters, because
 * later sections read what earlier ones left in the frame, such as the card's visibility and the
 * swipe gutter.
 */
#include "render/stage/pose/StagePose.h"

#include "render/stage/pose/PoseFrame.h"
#include "render/video/RenderProfile.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace glyphory {

bool debugGeometryEnabled()
{
    // Read once per process: later changes to the environment have no effect, and the variable
    // counts as set even when its value is empty.
    static const bool on = std::getenv("GLYPHORY_DEBUG_GEOMETRY") != nullptr;
    return on;
}

DepthCompositor::Pose stagePose()
{
    GeometryLineSink lines;
    if (debugGeometryEnabled())
        lines = [](std::string_view line) {
            // One write per line, so lines of concurrent renders do not interleave mid-line.
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        };
    return stagePose(std::move(lines));
}

DepthCompositor::Pose stagePose(GeometryLineSink lines)
{
    // The callable owns the sink, so the reference held by each PoseFrame stays valid for the
    // whole call.
    return [lines = std::move(lines)](StageEffects& effects, StageRig& rig, const RenderLayers& layers,
               const RenderCanvas& canvas,
               double depth) { poseStage(effects, rig, layers, canvas, depth, lines); };
}

void poseStage(StageEffects& effects, StageRig& rig, const RenderLayers& layers, const RenderCanvas& canvas,
    double depth, const GeometryLineSink& lines)
{
    using namespace stage;
    PoseFrame f = setUpFrame(effects, rig, layers, canvas, depth, lines);
    poseCards(f);
    if (f.cardVisible)
        poseLoupe(f);
    // Runs even without a visible card, because it also hides the planes left over from earlier
    // frames.
    poseStrokePlanes(f);
    stageLap("stage: stroke planes + loupe", f.lapClock);
    poseNotes(f);
    stageLap("stage: notes", f.lapClock);
    poseSelfie(f);
    stageLap("stage: selfie", f.lapClock);
    poseFinish(f);
    stageLap("stage: pad glow/mirror", f.lapClock);
    poseOverlay(f);
}

std::string geometryNumber(double v)
{
    if (v == 0)
        v = 0; // no "-0.0"
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // Keeps whole numbers recognisable as floating point: 3 becomes "3.0", while "0.5", "1e+20",
    // "inf" and "nan" already contain one of these characters.
    if (text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return text;
}

namespace stage {

void stageLap(const char* name, double& clock)
{
    if (!RenderProfile::enabled()) {
        clock = 0;
        return;
    }
    const double now = RenderProfile::now();
    RenderProfile::add(name, now - clock);
    clock = now;
}

PosedLayer posedOf(const RigLayer& layer)
{
    PosedLayer p;
    p.bounds = layer.bounds.size();
    p.anchorPoint = layer.anchorPoint;
    p.position = layer.position;
    p.zPosition = layer.zPosition;
    p.transform = layer.transform;
    p.hidden = layer.hidden;
    return p;
}

// Does not write back zPosition or hidden, so callers set those on the layer themselves. The
// bounds origin is reset to zero.
void adopt(RigLayer& layer, const PosedLayer& p)
{
    layer.bounds = QRectF(QPointF(0, 0), p.bounds);
    layer.anchorPoint = p.anchorPoint;
    layer.position = p.position;
    layer.transform = p.transform;
}

// Replaces the layer's transform, so a caller that adds a lift must set its own transform
// afterwards.
void placeOnWall(RigLayer& layer, const WallPlacement& wall, const QRectF& frame)
{
    PosedLayer p = posedOf(layer);
    placeLayer(p, wall, frame);
    adopt(layer, p);
}

// With the photo at x 10, the card at x 100 and a scale of 2, a rect at x 30 lands at (30 - 10) *
// 2 + 100 = 140.
QRectF cardRectFor(const StageLayout& L, const QRectF& r)
{
    return QRectF((minX(r) - minX(L.photoRect)) * L.cardScale + minX(L.cardRect),
        (minY(r) - minY(L.photoRect)) * L.cardScale + minY(L.cardRect), width(r) * L.cardScale,
        height(r) * L.cardScale);
}

QPointF centringOffset(const QRectF& box, QSizeF size)
{
    return QPointF(size.width() / 2 - midX(box), size.height() / 2 - midY(box));
}

ShadowRatios shadowRatios(const ShadowSettings& s)
{
    const ShadowSettings& standard = ShadowSettings::standard;
    // A zero standard or a value that is not finite gives 0, which keeps infinities and NaN out of
    // the layers' shadows.
    const auto ratio = [](double v, double of) { return of != 0 && std::isfinite(v) ? v / of : 0.0; };
    return { ratio(s.distance, standard.distance), ratio(s.opacity, standard.opacity),
        ratio(s.feather, standard.feather) };
}

} // namespace stage

} // namespace glyphory
