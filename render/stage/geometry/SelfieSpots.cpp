/*
 * Finds the selfie's rectangle for each placement on one shared layout. selfieSpots builds that
 * layout with spotLayout and fills one array slot per placement: side panels take the webcam
 * rectangle from placeWalls, the floor spot comes from floorSelfieRect and the others from
 * wallSelfieRect, which projects the card and the sheet first so that edges and seams are screen
 * positions. An aspect that is not finite or not above 0 empties the wall and floor spots, but not
 * the side panels, which do not use it.
 */
#include "render/stage/geometry/SelfieSpots.h"

#include "render/stage/geometry/StageLayoutSolver.h"
#include "render/stage/geometry/StageWalls.h"

namespace glyphory::stage {
namespace {

constexpr double screenMargin = 48;
constexpr double floorMargin = 24;
constexpr double cos32 = 0.848048096156426; // the floor spot's lean
constexpr double sin32 = 0.5299192642332049;

bool inLeftGroup(SelfiePlacement p)
{
    return p == SelfiePlacement::edgeTopLeft || p == SelfiePlacement::edgeBottomLeft
        || p == SelfiePlacement::midLeft;
}
bool inTopGroup(SelfiePlacement p)
{
    return p == SelfiePlacement::edgeTopLeft || p == SelfiePlacement::edgeTopRight
        || p == SelfiePlacement::seamTop;
}
// midRight is left out on purpose of the anchor choice: it stays on the photo card even when the
// notes sheet is further right.
bool inRightCorners(SelfiePlacement p)
{
    return p == SelfiePlacement::edgeTopRight || p == SelfiePlacement::edgeBottomRight;
}
bool inMiddleGroup(SelfiePlacement p)
{
    return p == SelfiePlacement::midLeft || p == SelfiePlacement::midRight;
}

std::optional<double> positive(std::optional<double> aspect)
{
    if (aspect && *aspect > 0 && std::isfinite(*aspect))
        return aspect;
    return std::nullopt;
}

} // namespace

double selfieAspect(std::optional<SelfieShape> shape, double fallback)
{
    if (!shape)
        return fallback;
    switch (*shape) {
    case SelfieShape::rounded:
        return 4.0 / 3.0;
    case SelfieShape::circle:
    case SelfieShape::square:
        return 1;
    case SelfieShape::wide:
        return 16.0 / 9.0;
    }
    return fallback;
}

std::optional<QRectF> wallSelfieRect(std::optional<double> aspect, const StageLayout& layout, bool portrait,
    SelfiePlacement placement, double W, double H, double s, double sizeFactor)
{
    aspect = positive(aspect);
    if (!aspect || placement == SelfiePlacement::floor || isSidePanel(placement))
        return std::nullopt;
    // On a landscape canvas 1600 wide, with factor 1, this gives 256, and an aspect of 4:3 then
    // makes the selfie 192 high.
    const double w = (portrait ? 0.28 : 0.16) * W * sizeFactor;
    const double h = w / *aspect;
    const QRectF Pp = projectedBounds(layout.cardRect, layout.photoWall, 0, W, H, s);
    const QRectF Pn = projectedBounds(layout.sheetRect, layout.notesWall, sheetDepth, W, H, s);

    double x = 0, y = 0;
    if (placement == SelfiePlacement::seamTop || placement == SelfiePlacement::seamBottom) {
        // With no visible sheet there is no seam, so the spot sits on the photo card's right edge,
        // in portrait too. With one, portrait centres it on the card and landscape takes the
        // middle of the gap, whichever of the two is on the left.
        double cx = maxX(Pp);
        if (!isEmpty(Pn)) {
            if (portrait)
                cx = midX(Pp);
            else if (midX(Pn) >= midX(Pp))
                cx = (maxX(Pp) + minX(Pn)) / 2;
            else
                cx = (maxX(Pn) + minX(Pp)) / 2;
        }
        x = cx - w / 2;
        y = (placement == SelfiePlacement::seamTop ? minY(Pp) : maxY(Pp)) - h / 2;
    } else {
        // The right corners hang on the card further right in landscape.
        const QRectF& anchor
            = inRightCorners(placement) && !portrait && !isEmpty(Pn) && midX(Pn) > midX(Pp) ? Pn : Pp;
        // Either way 65 % of the selfie's width hangs outside the card and 35 % overlaps it; the
        // corner spots do the same with the height below.
        x = inLeftGroup(placement) ? minX(Pp) - 0.65 * w : maxX(anchor) - 0.35 * w;
        if (inMiddleGroup(placement))
            y = midY(Pp) - h / 2;
        else if (inTopGroup(placement))
            y = minY(anchor) - 0.65 * h;
        else
            y = maxY(anchor) - 0.35 * h;
    }
    // Pulled back onto the screen; the far edge wins when the spot is too large for both.
    x = std::min(std::max(x, screenMargin), W - screenMargin - w);
    // With H = 1000 and h = 192, y is held between 48 and 760.
    y = std::min(std::max(y, screenMargin), H - screenMargin - h);
    return QRectF(x, y, w, h);
}

std::optional<QRectF> floorSelfieRect(std::optional<double> aspect, const StageLayout& layout, bool portrait,
    bool notesHidden, double W, double H, double s, double sizeFactor)
{
    aspect = positive(aspect);
    if (!aspect)
        return std::nullopt;
    const double a = *aspect;
    // The width wanted on screen; at factor 1 the first limit keeps the height within 0.3 H.
    const double w0 = std::min(0.3 * H * a, (portrait ? 0.28 : 0.24) * W) * sizeFactor;
    // The leaning selfie's near edge has depth h * cos32, so it shows at w * s / F. Setting that
    // equal to w0, with h = w / a, gives w = w0 / B. If s is 0.5 and the first term 0.1, B is 0.6,
    // w is 1.67 w0 and F is 0.833, and 1.67 * 0.5 / 0.833 is w0 again. The next line never goes
    // below w0, so a B above 1 changes nothing.
    const double B = std::max(0.001, w0 * cos32 / (eyeDistance * a) + s);
    const double w = std::max(w0, w0 / B);
    const double h = w / a;
    const double F = std::max(0.25, 1 - h * cos32 / eyeDistance);
    // Solved backwards from the screen: the near edge, h * sin32 below the top, projects to
    // floorMargin above the canvas bottom.
    const double y0 = (H / 2 - floorMargin) * F / s + H / 2 - h * sin32;

    double top = y0;
    if (!notesHidden) {
        double g = H / 2;
        const double m = 0.62 * w + floorMargin;
        const auto clear = [&](const QRectF& r, const WallPlacement& wall, double d) {
            // The wall's own z is not part of the floor's view of its bottom edge.
            const WallProjection projection(wall, W, H, s, false);
            const QPointF U = projection.point(minX(r), maxY(r), d);
            const QPointF V = projection.point(maxX(r), maxY(r), d);
            if (portrait) {
                g = std::max({ g, U.y(), V.y() });
                return;
            }
            if (W / 2 + m < std::min(U.x(), V.x()) || std::max(U.x(), V.x()) < W / 2 - m)
                return;
            // The edge is straight, so its lowest point within the band lies at one of the band's
            // ends, held to the edge itself. For an edge from (100, 500) to (500, 540) and a band
            // from 200 to 600, t is 0.25 and then 1, giving 510 and 540.
            for (const double e : { W / 2 - m, W / 2 + m }) {
                double t = (e - U.x()) / std::max(1.0, std::abs(V.x() - U.x()));
                t = t > 0 ? std::min(t, 1.0) : 0;
                g = std::max(g, U.y() + (V.y() - U.y()) * t);
            }
        };
        clear(layout.cardRect, layout.photoWall, 0);
        clear(layout.sheetRect, layout.notesWall, sheetDepth);
        const double yClear = (g + floorMargin - H / 2) / s + H / 2;
        const double yTop = std::max(y0, yClear);
        if ((h * sin32 + yTop - H / 2) * s / F + H / 2 <= H - floorMargin)
            top = yTop;
    }
    return QRectF(W / 2 - w / 2, top, w, h);
}

StageLayout spotLayout(bool noteInk, const std::optional<QRectF>& photoRect, double W, double H,
    const QRectF& photoPane, const QRectF& pageRect)
{
    PaneLayout l;
    l.photoPane = photoPane;
    l.notePane = QRectF(0, 0, 0, 0);
    l.photoRect = photoRect;
    l.pageRect = pageRect;
    l.notesOnly = false;
    // The hidden progress and the ink flag passed below both depend on the photo rect and must
    // switch together.
    l.notesHiddenProgress = photoRect ? 1 : 0;
    return stageLayout(l, photoRect ? false : noteInk, W, H, 1);
}

std::size_t SelfieSpots::count() const
{
    std::size_t n = 0;
    for (const auto& s : spots)
        n += s ? 1 : 0;
    return n;
}

SelfieSpots selfieSpots(const SelfieSpotQuery& q)
{
    const double W = q.width, H = q.height;
    const double aspect = selfieAspect(q.shape, q.fallbackAspect);
    const double factor = scale(q.size);
    const bool portrait = H > W;
    const StageLayout L = spotLayout(q.noteInk, q.photoRect, W, H, q.photoPane, q.pageRect);

    SelfieSpots out;
    for (const SelfiePlacement p : json::allCases<SelfiePlacement>()) {
        // The placement's value is the index, so each one must stay below the size of the spots
        // array.
        std::optional<QRectF>& spot = out.spots[std::size_t(p)];
        if (isSidePanel(p)) {
            const bool notesShown = p == SelfiePlacement::sidePanel && !q.photoRect && q.noteInk;
            const StageLayout placed = placeWalls(
                L, notesShown, true, q.pageRect, W, H, p == SelfiePlacement::sidePanelFull ? 1 : 0, 0, 0.38);
            spot = placed.webcamRect;
            // Without both a webcam rectangle and its wall, the unprojected value set above stays.
            if (q.projected && placed.webcamRect && placed.webcamWall)
                spot = projectedBounds(*placed.webcamRect, *placed.webcamWall, sheetDepth, W, H);
        } else if (p == SelfiePlacement::floor) {
            // A photo rect counts as hidden notes here, matching the layout spotLayout built.
            spot = floorSelfieRect(aspect, L, portrait, q.photoRect.has_value(), W, H, 1, factor);
        } else {
            spot = wallSelfieRect(aspect, L, portrait, p, W, H, 1, factor);
        }
    }
    return out;
}

} // namespace glyphory::stage
