// The stage's geometry diagnostics: where the card, the camera panel and the sheet stand in a
// frame, and how far the stage shift moves it. Read by people and by scripts that compare runs,
// so the wording and the number forms stay fixed.

#include "render/stage/pose/PoseFrame.h"

#include "core/json/JsonKit.h"
#include "core/lesson/LookSettings.h"

namespace glyphory::stage {

namespace {

std::string rounded(double v)
{
    return geometryNumber(std::round(v)); // halves away from zero
}

std::string corners(const QRectF& r)
{
    return rounded(minX(r)) + "," + rounded(minY(r)) + "," + rounded(maxX(r)) + "," + rounded(maxY(r));
}

// An optional size in the fixed form the comparing scripts read: nil, or Optional("WxH").
std::string optionalSize(const std::optional<QRectF>& r)
{
    if (!r)
        return "nil";
    return "Optional(\"" + rounded(width(*r)) + "x" + rounded(height(*r)) + "\")";
}

std::string sizeOf(const QRectF& r)
{
    return rounded(width(r)) + "x" + rounded(height(r));
}

} // namespace

void writeGeometryLine(const PoseFrame& f)
{
    const StageLayout& placed = f.geo.placed;
    const RenderLayers& layers = f.layers;
    const QRectF media = projectedBounds(f.geo.card.cardRect, f.geo.card.photoWall, 0, f.W, f.H);
    std::string line = "GEOM t=" + geometryNumber(layers.t);
    line += " placement=" + std::string(json::rawValue(f.geo.placement));
    line += " size=" + std::to_string(std::int64_t(f.W)) + "x" + std::to_string(std::int64_t(f.H)) + " ";
    line += "box=(" + corners(placed.mediaSlot.value_or(QRectF(0, 0, 0, 0))) + ") ";
    line += "media=(" + corners(media) + ") ";
    line += "gaps(L,R,T,B)=" + rounded(minX(media)) + "," + rounded(f.W - maxX(media)) + ","
        + rounded(minY(media)) + "," + rounded(f.H - maxY(media)) + " ";
    if (placed.webcamRect) {
        const WallPlacement& wall = placed.webcamWall ? *placed.webcamWall : placed.notesWall;
        line += "webcam=(" + corners(projectedBounds(*placed.webcamRect, wall, sheetDepth, f.W, f.H)) + ")";
    } else {
        line += "webcam=nil";
    }
    line += " sheet=(" + corners(placed.sheetRect) + ")";
    line += " diag(pv=" + optionalSize(layers.photoVisible);
    line += " pf=" + optionalSize(layers.photoFull);
    line += " layoutPR=" + optionalSize(layers.layout.photoRect);
    line += " refCard=" + sizeOf(placed.cardRect);
    line += " flat=" + sizeOf(f.geo.card.cardRect);
    line += std::string(" notesOnly=") + (layers.layout.notesOnly ? "true" : "false");
    line += " hidden=" + geometryNumber(layers.layout.notesHiddenProgress);
    line += " expand=" + geometryNumber(f.geo.expandAmount) + "\n";
    f.lines(line);
}

void writeShiftLine(const PoseFrame& f, QPointF shift)
{
    f.lines("STAGE_SHIFT t=" + geometryNumber(f.layers.t) + " p=" + geometryNumber(f.p)
        + " shift=" + geometryNumber(shift.x()) + "," + geometryNumber(shift.y()) + "\n");
}

} // namespace glyphory::stage
