/*
 * Finds, by repeated projection, the flat rects that cover or fit wanted canvas areas once they
 * hang turned on a wall. placeWalls, cardLayout and sheetWall choose a target and a start rect,
 * let wallFit correct the rect until its projection lands on the target, and take the wall's axis
 * from the fitted edge. cardLayout reads the mediaSlot and capAspect that placeWalls writes, so a
 * layout goes through placeWalls first if its card is to be fitted; without a slot the card is
 * only shifted. No state outlives a call.
 */
#include "render/stage/geometry/StageWalls.h"

namespace glyphory::stage {
namespace {

constexpr double margin = 96; // stage margin
constexpr double panelGap = 48; // between the card area and the panel
constexpr double cameraGap = 24; // between the camera and the sheet below it
constexpr int maxFitRounds = 64;

double clamp01(double v)
{
    return v > 0 ? std::min(v, 1.0) : 0;
}

// The wall a fitted rect hangs on: its hinge, `kind`'s hinge direction, turn and z.
WallPlacement hungOn(const QRectF& r, Hinge hinge, const WallPlacement& kind)
{
    WallPlacement out = kind;
    out.axis = hingePoint(r, hinge, kind.verticalAxis);
    out.rect = r;
    return out;
}

} // namespace

QPointF hingePoint(const QRectF& r, Hinge hinge, bool verticalAxis)
{
    if (hinge == Hinge::card)
        return verticalAxis ? QPointF(maxX(r), midY(r)) : QPointF(midX(r), maxY(r));
    return verticalAxis ? QPointF(minX(r), midY(r)) : QPointF(midX(r), minY(r));
}

QRectF wallFit(const WallPlacement& wall, Hinge hinge, double d, const QRectF& target, const QRectF& start,
    FitMode mode, double W, double H)
{
    WallProjection projection(wall, W, H);
    QRectF R = start;
    for (int round = 0; round < maxFitRounds; ++round) {
        // The hinge lies on an edge of R, so it moves with R; measuring about the previous round's
        // hinge would give the bounds of a different pose.
        projection.setAxis(hingePoint(R, hinge, wall.verticalAxis));
        const QRectF P = projection.bounds(R, d);
        // Each factor is wanted size over measured size: a target 800 wide with a projection 640
        // wide gives 1.25. The floors keep a collapsed projection from dividing by zero.
        double kx = width(target) / std::max(1.0, width(P));
        double ky = height(P) > 1 ? height(target) / height(P) : height(target);
        if (mode == FitMode::uniform)
            kx = ky = std::min(kx, ky);
        const double dx = midX(target) - midX(P);
        const double dy = midY(target) - midY(P);
        // The test comes before the correction, so a converged R is the very rect that was
        // measured.
        if (std::abs(kx - 1) < 0.000001 && std::abs(ky - 1) < 0.000001 && std::abs(dx) < 0.0001
            && std::abs(dy) < 0.0001)
            break;
        const double w = kx * width(R), h = ky * height(R);
        R = QRectF(midX(R) + dx - w / 2, midY(R) + dy - h / 2, w, h);
    }
    return R;
}

StageLayout placeWalls(const StageLayout& L, bool notesShown, bool sidePanel, const QRectF& pageRect,
    double W, double H, double sidePanelAmount, double expandAmount, double k)
{
    const double p = clamp01(expandAmount);
    const double f = clamp01(sidePanelAmount);

    // The areas keep no negative size on canvases smaller than the margins.
    QRectF A, Pn;
    if (H <= W) {
        // With W = 1920 and k = 0.25, F is 1680 and the panel 420 wide: the card area runs from 96
        // to 1356 and the panel from 1404 to 1824, which leaves the right margin.
        const double F = W - 2 * margin - panelGap > 1 ? W - 2 * margin - panelGap : 1;
        const double G = k * F;
        // Expansion swallows the panel and its gap, 468 points in that example, which makes the
        // area 1728 wide; a side panel keeps its place, so the area does not grow.
        const double e = sidePanel ? 0 : p * (G + panelGap);
        const double h = std::max(0.0, H - 2 * margin);
        A = QRectF(margin, margin, std::max(0.0, (1 - k) * F + e), h);
        Pn = QRectF(margin + (1 - k) * F + panelGap, margin, std::max(0.0, G), h);
    } else {
        const double w = std::max(0.0, W - 2 * margin);
        A = QRectF(margin, margin, w, std::max(0.0, 2 * H / 3 - 120 + p * (H / 3 - 72)));
        Pn = QRectF(margin, 2 * H / 3 + 24, w, std::max(0.0, H / 3 - 120));
    }

    // The card aspect whose posed picture fills the card area.
    const double areaAspect = width(A) / std::max(0.01, height(A));
    // Bisection, taking the posed aspect to grow with the flat one: 24 halvings narrow 4.8 to
    // about 0.0000003. An answer outside 0.2 to 5 ends at the nearer limit.
    double lo = 0.2, hi = 5.0;
    for (int i = 0; i < 24; ++i) {
        const double s = (lo + hi) / 2;
        const QRectF probe(midX(A) - s * height(A) / 2, minY(A), s * height(A), height(A));
        const QRectF fitted = wallFit(L.photoWall, Hinge::card, 0, A, probe, FitMode::uniform, W, H);
        const QRectF P = projectedBounds(fitted, hungOn(fitted, Hinge::card, L.photoWall), 0, W, H);
        if (width(P) / std::max(0.01, height(P)) < areaAspect)
            lo = s;
        else
            hi = s;
    }

    StageLayout out = L;
    const QRectF start = aspectFit(width(L.cardRect) / std::max(1.0, height(L.cardRect)), A);
    const QRectF D = wallFit(L.photoWall, Hinge::card, 0, A, start, FitMode::uniform, W, H);
    out.cardRect = D;
    out.cardScale = height(D) / std::max(1.0, height(L.photoRect));
    out.photoRect = L.photoRect;
    out.photoWall = hungOn(D, Hinge::card, L.photoWall);

    QRectF S0 = Pn;
    if (sidePanel) {
        const double h0 = std::min(width(Pn) * 9 / 16, height(Pn));
        // The camera grows from 16:9 to the whole panel: 420 wide and 888 high gives 236.25 at f =
        // 0 and 888 at f = 1. There the sheet below has no room left, and the floor of 1 keeps its
        // height positive.
        const double h = h0 + f * (height(Pn) - h0);
        const QRectF T(minX(Pn), minY(Pn), width(Pn), h);
        const QRectF K = wallFit(L.notesWall, Hinge::sheet, sheetDepth, T, T, FitMode::perAxis, W, H);
        out.webcamRect = K;
        out.webcamWall = hungOn(K, Hinge::sheet, L.notesWall);
        S0 = QRectF(minX(Pn), minY(Pn) + h + cameraGap, width(Pn),
            std::max(1.0, maxY(Pn) - (minY(Pn) + h) - cameraGap));
    }

    if (notesShown) {
        const QRectF sheetStart
            = sidePanel ? S0 : aspectFit(width(pageRect) / std::max(1.0, height(pageRect)), S0);
        const QRectF sheet = wallFit(L.notesWall, Hinge::sheet, 0, S0, sheetStart,
            sidePanel ? FitMode::perAxis : FitMode::uniform, W, H);
        out.sheetRect = sheet;
        out.notesWall = hungOn(sheet, Hinge::sheet, L.notesWall);
    } else {
        out.sheetRect = QRectF(0, 0, 0, 0);
        out.notesWall = L.notesWall;
    }
    out.sheetScale = height(out.sheetRect) / std::max(1.0, height(pageRect));
    out.mediaSlot = A;
    out.capAspect = (lo + hi) / 2;
    return out;
}

StageLayout cardLayout(const StageLayout& L, const std::optional<PhotoViewport>& viewport, bool applyViewport,
    bool portrait, const QRectF& R, double shift, double m, double W, double H)
{
    const QRectF S = L.mediaSlot.value_or(L.cardRect);
    const PhotoViewport* vp = applyViewport && viewport ? &*viewport : nullptr;
    const QRectF Q = vp ? vp->content : width(R) > 1 ? R : L.photoRect;

    const double a = width(Q) / std::max(1.0, height(Q));
    const QRectF F = aspectFit(a, S);
    const double ze = vp ? std::max(1.0, vp->zoom) : 1;

    // As the viewport zooms in, the card widens from the picture's aspect towards the one that
    // fills the card area; fully expanded it keeps the picture's aspect.
    double u = 0;
    if (ze > 1) {
        // The zoom at which the whole picture would cover the slot in both directions. A 4:3
        // picture in a 1200 x 800 slot is 1066.67 wide, so fill is 1.125 and a zoom of 1.0625 goes
        // half way. The floor keeps the divisor of t positive when the picture already fills the
        // slot.
        const double fill = std::max(1.0001,
            std::max(width(S) / std::max(1.0, width(F)), height(F) > 1 ? height(S) / height(F) : height(S)));
        const double t = (ze - 1) / (fill - 1);
        u = std::min(t, 1.0) * (1 - clamp01(m));
    }
    const double aE = a + u * (std::max(L.capAspect, a) - a);
    const QRectF startCard(midX(S) - height(F) * aE / 2, midY(S) - height(F) / 2, height(F) * aE, height(F));

    QRectF shown = Q;
    if (vp && ze > 1) {
        double vh = height(Q) / ze;
        double vw = aE * vh;
        // A window wider than the content takes the full content width and a lower height, so it
        // keeps the card's aspect.
        if (vw > width(Q)) {
            vw = width(Q);
            vh = width(Q) / aE;
        }
        const double vx = std::min(maxX(Q) - vw, std::max(vp->centre.x() - vw / 2, minX(Q)));
        const double vy = std::min(maxY(Q) - vh, std::max(vp->centre.y() - vh / 2, minY(Q)));
        const double z = vp->zoom;
        shown = QRectF(vp->paneMid.x() + (vx - vp->centre.x()) * z,
            vp->paneMid.y() + (vy - vp->centre.y()) * z, vw * z, vh * z);
    }

    QRectF card;
    QPointF axis;
    if (!L.mediaSlot) {
        card = startCard.translated(shift, 0);
        axis = L.photoWall.axis;
    } else {
        QRectF K = wallFit(L.photoWall, Hinge::card, 0, S, startCard, FitMode::uniform, W, H);
        axis = hingePoint(K, Hinge::card, L.photoWall.verticalAxis);
        if (!portrait && m < 1) {
            // The posed card's right edge meets the slot's, towards the notes panel.
            WallPlacement wall = L.photoWall;
            wall.axis = axis;
            const QRectF P = projectedBounds(K, wall, 0, W, H);
            // A wall at depth z appears larger by 1 / (1 - z / eyeDistance), so the canvas
            // distance is scaled back: at a ratio of 0.1, 20 points on the canvas are 18 on the
            // wall. Rect and hinge move together, which leaves the turn unchanged.
            const double dx = (maxX(S) - maxX(P)) * (1 - L.photoWall.z / eyeDistance);
            K.translate(dx, 0);
            axis.rx() += dx;
        }
        // The hinge stays, so a shifted card slides along its wall.
        card = K.translated(shift, 0);
    }

    StageLayout out = L;
    out.cardRect = card;
    out.photoRect = shown;
    out.cardScale = width(card) / std::max(1.0, width(shown));
    out.photoWall = L.photoWall;
    out.photoWall.axis = axis;
    out.photoWall.rect = card;
    return out;
}

WallPlacement sheetWall(const StageLayout& A, const StageLayout& B, double W, double H, double k)
{
    const QRectF P1 = projectedBounds(A.cardRect, A.photoWall, 0, W, H);
    // The target takes the height of the card as projected, not of its flat rect, so the fitted
    // sheet lines up with what is seen.
    const QRectF T(maxX(P1) + panelGap, minY(P1), std::max(0.0, (W - 2 * margin - panelGap) * k), height(P1));
    const QRectF fitted = wallFit(B.notesWall, Hinge::sheet, 0, T, T, FitMode::perAxis, W, H);
    return hungOn(fitted, Hinge::sheet, B.notesWall);
}

} // namespace glyphory::stage
