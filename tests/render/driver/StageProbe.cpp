/*
 * Projects the photo card and notes sheet of a settled wide frame to output pixels. cardOnScreen
 * takes the frame from the scene, lets a flat renderer turn it into layers, and hands their layout
 * and style to the stage geometry, whose rectangles it projects. Positions stay in canvas points
 * until the last step, which adds the centring shift and multiplies by the canvas scale. The two
 * point mappings keep copies of what they need, so they work after cardOnScreen has returned.
 */
#include "tests/render/driver/StageProbe.h"

#include "render/flat/FlatRenderer.h"
#include "render/scene/LessonScene.h"
#include "render/stage/DepthCompositor.h"
#include "render/stage/geometry/StageFrameGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace glyphory::test {

QRectF CardOnScreen::inner(double share) const
{
    // Starts from the bounding box, so near a share of 1 the result can reach past the card's
    // slanted edges. A 400 × 200 box at 0.5 gives 200 × 100.
    const QRectF b = card.boundingRect();
    const QSizeF size(b.width() * share, b.height() * share);
    return QRectF(b.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

CardOnScreen cardOnScreen(const std::filesystem::path& bundle, const RenderOptions& options, double t)
{
    LessonSceneOptions so;
    so.bundleURL = bundle;
    so.outputHeight = options.outputHeight;
    so.look = options.look;
    so.fastPreview = options.fastPreview;
    const LessonScene scene(so);
    const RenderCanvas canvas = scene.canvas();
    const FrameState frame = scene.frame(scene.startT() + t);
    if (frame.selfie || frame.swipe || frame.tall)
        throw std::logic_error("cardOnScreen: only settled wide frames without a selfie");
    // The renderer is a temporary, so below only values stored in the layers are read, none of
    // their providers.
    const auto layers = FlatRenderer().layers(frame, canvas);
    if (!layers)
        throw std::runtime_error("cardOnScreen: no layers");

    const double depth = 1; // every render draws the stage at full depth
    const double W = double(canvas.width), H = double(canvas.height);
    stage::StageFrameInput in;
    in.layout = layers->layout;
    in.notesContent = imageHasInk(layers->noteInk) || layers->notesBackgroundPlate.has_value();
    in.style = layers->stageStyle;
    in.placement = layers->selfiePlacement;
    in.photoViewport = layers->photoViewport;
    in.photoVisible = layers->photoVisible;
    in.photoFull = layers->photoFull;
    in.width = W;
    in.height = H;
    in.depth = depth;
    in.t = layers->t;
    const auto geo = stage::stageFrameGeometry(in);

    // The whole stage is moved so that what it shows (card and sheet) is centred.
    const auto& card = geo.card;
    QRectF box = stage::projectedBounds(card.cardRect, card.photoWall, 0, W, H);
    if (geo.sheetShown && stage::width(geo.placed.sheetRect) > 0)
        box = box.united(stage::projectedBounds(geo.placed.sheetRect, geo.placed.notesWall, 0, W, H));
    // In canvas points, so it must be added before the scale: a box centred at x = 900 on a 1920
    // wide canvas moves 60 points right, 120 pixels at scale 2.
    const QPointF shift(W / 2 - box.center().x(), H / 2 - box.center().y());
    const double s = canvas.scale;
    const stage::WallProjection wall(card.photoWall, W, H);
    const auto onScreen = [=](QPointF p) { return (wall.point(p.x(), p.y(), 0) + shift) * s; };

    CardOnScreen out;
    for (const QPointF& corner : stage::projectedQuad(card.cardRect, card.photoWall, 0, W, H))
        out.card << (corner + shift) * s;
    // Photo rectangle → the region the card shows → the card → the screen.
    const QRectF photo = frame.layout.photoRect.value_or(QRectF());
    const QRectF shown = card.photoRect, face = card.cardRect;
    out.photoPoint = [=](QPointF u) {
        const QPointF inLayout(photo.left() + u.x() * photo.width(), photo.top() + u.y() * photo.height());
        // With shown from 100, 200 wide, and a card from 0, 400 wide, a layout x of 150 lands at
        // 50 × 400 / 200 = 100.
        const QPointF onCard(face.left() + (inLayout.x() - shown.left()) * face.width() / shown.width(),
            face.top() + (inLayout.y() - shown.top()) * face.height() / shown.height());
        return onScreen(onCard);
    };
    if (geo.sheetShown) {
        const auto& sheet = geo.placed.sheetRect;
        for (const QPointF& corner : stage::projectedQuad(sheet, geo.placed.notesWall, 0, W, H))
            out.sheet << (corner + shift) * s;
        const stage::WallProjection notes(geo.placed.notesWall, W, H);
        // sheet is a reference into the local geo, but [=] copies the rectangle itself.
        out.notePoint = [=](QPointF u) {
            return (notes.point(sheet.left() + u.x() * sheet.width(), sheet.top() + u.y() * sheet.height(), 0)
                       + shift)
                * s;
        };
    }
    return out;
}

} // namespace glyphory::test
