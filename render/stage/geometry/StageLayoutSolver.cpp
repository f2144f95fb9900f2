/*
 * Solves where the photo card and the notes sheet stand, and how their walls turn, for one pane
 * layout. An unusable page aspect is dropped first; then the canvas shape and the notes state
 * choose between a side-by-side pair, a portrait stack, a notes-only pair and a single page.
 * Partly hidden notes are a blend of two such solutions. The portrait stack first searches for a
 * turn and scale whose projected corners stay inside a reference card, and both the search and the
 * final layout build their cards with the same function.
 */
#include "render/stage/geometry/StageLayoutSolver.h"

namespace glyphory::stage {
namespace {

constexpr double sideYaw = 18; // the hinge turn of the pair layouts at full depth

std::optional<double> usableAspect(std::optional<double> aspect)
{
    if (aspect && std::isfinite(*aspect) && *aspect > 0)
        return aspect;
    return std::nullopt;
}

StageLayout blank()
{
    StageLayout out;
    out.capAspect = 4.0 / 3.0;
    return out;
}

// The reference card (60, 220, 960, 1360) of a 1080 x 1920 frame, scaled per axis.
QRectF referenceCard(double W, double H)
{
    return { 60 * W / 1080, 220 * H / 1920, 960 * W / 1080, 1360 * H / 1920 };
}

QRectF scaledAboutCentre(const QRectF& r, double s)
{
    // At s 0.5 a 960 x 1360 card loses 240 points on each side and 340 at top and bottom, leaving
    // 480 x 680.
    const double dx = width(r) * (1 - s) / 2, dy = height(r) * (1 - s) / 2;
    return { minX(r) + dx, minY(r) + dy, width(r) - 2 * dx, height(r) - 2 * dy };
}

double aspectOr(const QRectF& r, double fallback)
{
    return height(r) > 0 ? width(r) / height(r) : fallback;
}

// The card top-aligned in the scaled reference card and the sheet in the band below it.
struct PortraitCards {
    QRectF card1, card, sheet;
};

PortraitCards portraitCards(
    const QRectF& card0, double s, double f, double aF, std::optional<double> pageAspect, double H)
{
    PortraitCards out;
    out.card1 = scaledAboutCentre(card0, s);
    // The card takes at most the share f of the height and never more than the full width. On a
    // 1080 x 1920 frame with s 1, f 0.52 and a 4:3 photo, hc is min(707.2, 720) = 707.2, so the
    // band below starts at 967.2 and is 612.8 high.
    const double hc = std::min(f * height(out.card1), width(out.card1) / std::max(0.01, aF));
    const double wc = aF * hc;
    out.card = { midX(out.card1) - wc / 2, minY(out.card1), wc, hc };
    const double top = maxY(out.card) + 40 * H / 1920;
    const QRectF band(minX(out.card1), top, width(out.card1), std::max(0.0, maxY(out.card1) - top));
    out.sheet = pageAspect ? aspectFit(*pageAspect, band) : band;
    return out;
}

StageLayout notesOnlyPair(const PaneLayout& l, double D, bool landscape)
{
    StageLayout out = blank();
    // Both rects are taken over from the pane layout unchanged, which is why the scales are 1.
    out.cardRect = out.photoRect = out.photoWall.rect = l.pageRect;
    out.sheetRect = out.notesWall.rect = l.notePane;
    out.cardScale = out.sheetScale = 1;
    if (landscape) {
        out.photoWall.axis = { maxX(l.pageRect), midY(l.pageRect) };
        out.photoWall.verticalAxis = true;
        // The hinge is the right edge, so points to its left have a negative dx, and a negative
        // yaw gives them a positive z. The outer edge therefore comes towards the viewer; the
        // notes wall mirrors this with the opposite sign.
        out.photoWall.yawDeg = -sideYaw * D;
        out.notesWall.axis = { minX(l.notePane), midY(l.notePane) };
        out.notesWall.verticalAxis = true;
        out.notesWall.yawDeg = sideYaw * D;
    } else {
        out.photoWall.axis = { midX(l.pageRect), maxY(l.pageRect) };
        out.photoWall.verticalAxis = false;
        out.photoWall.pitchDeg = sideYaw * D;
        out.notesWall.axis = { midX(l.notePane), minY(l.notePane) };
        out.notesWall.verticalAxis = false;
        out.notesWall.pitchDeg = -sideYaw * D;
    }
    return out;
}

StageLayout singlePage(const PaneLayout& l, double W, double H, double D, bool landscape)
{
    const double a = l.notePageAspect.value_or(0.75);
    double cw = landscape ? std::min(0.88 * H * a, 0.88 * W) : std::min(0.88 * H * a, 0.8 * W);
    double ch = cw / a;
    const auto centred = [&] { return QRectF(W / 2 - cw / 2, H / 2 - ch / 2, cw, ch); };
    QRectF K = centred();

    WallPlacement wall;
    wall.axis = { W / 2, H / 2 };
    wall.verticalAxis = landscape;
    wall.rect = QRectF(0, 0, 0, 0);
    if (landscape)
        wall.yawDeg = -sideYaw * D;
    else
        wall.pitchDeg = -sideYaw * D;
    // Built before the wall has its final rect, which the projection does not use. The hinge runs
    // through the canvas centre, so resizing the page about that centre leaves the projection
    // valid.
    const WallProjection projection(wall, W, H);
    // Two refinements of the projected size; the second lands within rounding of the target.
    for (int pass = 0; pass < 2; ++pass) {
        const QRectF B = projection.bounds(K, 0);
        // The turn brings one edge nearer and enlarges it. On 1920 x 1080 with aspect 0.75 the
        // page starts 950.4 high, projects to about 1021 and is scaled by about 0.931 in the first
        // pass.
        const double s = landscape ? 0.88 * H / height(B) : 0.8 * W / width(B);
        cw *= s;
        ch *= s;
        K = centred();
    }

    StageLayout out = blank();
    out.cardRect = out.sheetRect = K;
    out.photoRect = l.pageRect;
    out.cardScale = out.sheetScale = cw / std::max(1.0, width(l.pageRect));
    wall.rect = K;
    out.photoWall = out.notesWall = wall;
    return out;
}

StageLayout landscapePair(const PaneLayout& l, double W, double H, double D)
{
    const QRectF F = aspectFit(16.0 / 9.0, l.photoPane);
    const double aF = aspectOr(F, 4.0 / 3.0);
    const double aP = aspectOr(l.pageRect, 0.75);
    const double g = 0.012 * W;
    // Leaves room for the gap, 4 % of the width as margin and 10 % for the sheet. On 1920 x 1080
    // with a 16:9 photo the card is about 1628 x 916, and a page of aspect 0.75 gets 192 x 256.
    const double hp = std::min((W - g - 0.04 * W - 0.1 * W) / std::max(0.01, aF), 0.85 * H);
    const double wp = aF * hp;
    const double r = W - wp - g - 0.04 * W;
    // The last bound gives the sheet 90 % of the card's area.
    const double hs = std::min(
        { std::max(1.0, r) / std::max(0.01, aP), 0.94 * H, hp * std::sqrt(0.9 * aF / std::max(0.01, aP)) });
    const double ws = aP * hs;
    double lx = (W - (g + wp + ws)) / 2;
    if (lx <= 0.02 * W)
        lx = 0.02 * W;
    const QRectF K(lx, (H - hp) / 2, wp, hp);
    const QRectF S(lx + wp + g, (H - hs) / 2, ws, hs);

    StageLayout out = blank();
    out.cardRect = out.photoWall.rect = K;
    out.photoRect = F;
    out.sheetRect = out.notesWall.rect = S;
    out.cardScale = height(K) / std::max(1.0, height(F));
    out.sheetScale = height(S) / std::max(1.0, height(l.pageRect));
    out.photoWall.axis = { maxX(K), midY(K) };
    out.photoWall.verticalAxis = true;
    out.photoWall.yawDeg = -sideYaw * D;
    out.notesWall.axis = { minX(S), midY(S) };
    out.notesWall.verticalAxis = true;
    out.notesWall.yawDeg = sideYaw * D;
    return out;
}

StageLayout portraitStack(const PaneLayout& l, bool noteInk, double W, double H, double D)
{
    const QRectF card0 = referenceCard(W, H);
    const double f = noteInk ? 0.52 : 1;
    // The region takes the shape of the card's share of the frame: on 1080 x 1920 that is 960 /
    // 707.2, about 1.36, with ink and 960 / 1360, about 0.71, without.
    const QRectF F = aspectFit(width(card0) / (f * height(card0)), l.photoPane);
    const PortraitFit fit = portraitFit(noteInk, l.notePageAspect, W, H, F);
    const PortraitCards c = portraitCards(card0, fit.scale, f, aspectOr(F, 4.0 / 3.0), l.notePageAspect, H);

    StageLayout out = blank();
    out.cardRect = out.photoWall.rect = c.card;
    out.photoRect = F;
    out.sheetRect = out.notesWall.rect = c.sheet;
    out.cardScale = height(c.card) / std::max(1.0, height(F));
    out.sheetScale = height(c.sheet) / std::max(1.0, height(l.pageRect));
    out.photoWall.axis = { midX(c.card), maxY(c.card) };
    out.photoWall.verticalAxis = false;
    // The fit was found at the full angle; a smaller depth reduces only the turn, not the card
    // size.
    out.photoWall.pitchDeg = fit.angle * D;
    out.notesWall.axis = { midX(c.sheet), minY(c.sheet) };
    out.notesWall.verticalAxis = false;
    out.notesWall.pitchDeg = -fit.angle * D;
    return out;
}

// Declared ahead because notesHiddenBlend and solve call each other. The blend clears the progress
// in both inputs, so the recursion ends after one level.
StageLayout solve(const PaneLayout& l, bool noteInk, double W, double H, double D);

StageLayout notesHiddenBlend(const PaneLayout& l, double p, bool noteInk, double W, double H, double D)
{
    const QRectF Rp = l.photoRect.value_or(l.photoPane);
    PaneLayout hidden = l;
    // An empty photo pane sends the notes-only input to singlePage and not to notesOnlyPair, so
    // the photo is laid out as a centred page.
    hidden.photoPane = QRectF(0, 0, 0, 0);
    hidden.pageRect = Rp;
    hidden.notePageAspect = usableAspect(width(Rp) / std::max(1.0, height(Rp)));
    hidden.notesOnly = true;
    hidden.notesHiddenProgress = 0;
    const StageLayout Lh = solve(hidden, false, W, H, D);
    if (p >= 1)
        return Lh;

    PaneLayout shown = l;
    shown.notesHiddenProgress = 0;
    const StageLayout Ls = solve(shown, noteInk, W, H, D);
    const auto lerp = [p](double u, double v) { return u + (v - u) * p; };

    // The sheet, its wall and the hinge kind stay those of the shown layout; only the photo side
    // moves. In portrait the pitch runs from the fitted angle to -18 at full depth, so from 18 it
    // passes through 0 at p 0.5.
    StageLayout out = Ls;
    out.cardRect = interpolated(Ls.cardRect, Lh.cardRect, p);
    out.cardScale = lerp(Ls.cardScale, Lh.cardScale);
    out.photoRect = Rp;
    out.photoWall.axis = { lerp(Ls.photoWall.axis.x(), Lh.photoWall.axis.x()),
        lerp(Ls.photoWall.axis.y(), Lh.photoWall.axis.y()) };
    out.photoWall.rect = interpolated(Ls.photoWall.rect, Lh.photoWall.rect, p);
    out.photoWall.yawDeg = lerp(Ls.photoWall.yawDeg, Lh.photoWall.yawDeg);
    out.photoWall.pitchDeg = lerp(Ls.photoWall.pitchDeg, Lh.photoWall.pitchDeg);
    return out;
}

StageLayout solve(const PaneLayout& l, bool noteInk, double W, double H, double D)
{
    const bool landscape = W >= H;
    const double p = std::isnan(l.notesHiddenProgress) ? 0 : l.notesHiddenProgress;
    // Must come before the notes-only cases; a notes-only layout ignores the hidden progress.
    if (p > 0 && !l.notesOnly)
        return notesHiddenBlend(l, p, noteInk, W, H, D);
    if (l.notesOnly && width(l.photoPane) > 0)
        return notesOnlyPair(l, D, landscape);
    if (l.notesOnly)
        return singlePage(l, W, H, D, landscape);
    if (landscape)
        return landscapePair(l, W, H, D);
    return portraitStack(l, noteInk, W, H, D);
}

} // namespace

StageLayout stageLayout(const PaneLayout& layout, bool noteInk, double width, double height, double depth)
{
    // Without this, a bad aspect would count as present in singlePage, bypass its 0.75 default and
    // end up as a divisor.
    if (layout.notePageAspect && !usableAspect(layout.notePageAspect)) {
        PaneLayout mended = layout;
        mended.notePageAspect.reset();
        return solve(mended, noteInk, width, height, depth);
    }
    return solve(layout, noteInk, width, height, depth);
}

PortraitFit portraitFit(
    bool noteInk, std::optional<double> pageAspect, double W, double H, const QRectF& photo)
{
    pageAspect = usableAspect(pageAspect);
    const QRectF card0 = referenceCard(W, H);
    // The reference card inset by 8 points; on a canvas too small for that nothing is inside.
    const double x0 = minX(card0) + 8, x1 = maxX(card0) - 8, y0 = minY(card0) + 8, y1 = maxY(card0) - 8;
    const double aF = aspectOr(photo, 4.0 / 3.0);
    const double f = noteInk ? 0.52 : 1;
    const auto inside = [&](QPointF q) { return q.x() >= x0 && q.x() < x1 && q.y() >= y0 && q.y() < y1; };

    const auto fits = [&](double angle, double s) {
        const PortraitCards c = portraitCards(card0, s, f, aF, pageAspect, H);
        WallPlacement cardWall;
        cardWall.verticalAxis = false;
        cardWall.axis = { midX(c.card), maxY(c.card) };
        cardWall.pitchDeg = angle;
        WallPlacement sheetWall;
        sheetWall.verticalAxis = false;
        sheetWall.axis = { midX(c.sheet), minY(c.sheet) };
        sheetWall.pitchDeg = -angle;
        const Quad k = WallProjection(cardWall, W, H).quad(c.card, 0);
        // The sheet is tested at its full local depth, where the perspective enlarges it more than
        // the card.
        const Quad s2 = WallProjection(sheetWall, W, H).quad(c.sheet, sheetDepth);
        for (int i = 0; i < 4; ++i)
            if (!inside(k[i]) || !inside(s2[i]))
                return false;
        return true;
    };

    PortraitFit remembered;
    for (int step = 0; step <= 8; ++step) {
        // Tries 18 degrees down to 6 in steps of 1.5, so the strongest acceptable turn wins.
        const double angle = 18 - 1.5 * step;
        if (!fits(angle, 0.5))
            continue;
        // lo has always passed the test, so the result fits. Twenty halvings narrow the range of
        // 0.5 to less than a millionth; the search assumes that whatever fits at one scale also
        // fits at a smaller one.
        double lo = 0.5, hi = 1;
        for (int i = 0; i < 20; ++i) {
            const double mid = (lo + hi) / 2;
            if (fits(angle, mid))
                lo = mid;
            else
                hi = mid;
        }
        if (lo >= 0.84)
            return { angle, lo };
        // Overwritten on each pass, so when no angle reaches 0.84 the flattest one that fits at
        // half size is returned.
        remembered = { angle, lo };
    }
    return remembered;
}

} // namespace glyphory::stage
