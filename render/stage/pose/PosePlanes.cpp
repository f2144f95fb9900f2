// The stage loupe and the floating stroke planes: each stroke of the card on its own plane on
// the photo wall, lifted towards the viewer while it rises so that fresh ink floats above the
// photo before it settles.

#include "render/stage/pose/PoseFrame.h"

#include "render/video/RenderProfile.h"

namespace glyphory::stage {

namespace {

struct Plane {
    const StrokeLayer* stroke;
    std::size_t index; // within its side
    QRectF rect; // on the card
    QRectF photoRect; // the side's
    bool incoming;
};

std::vector<Plane> planeList(const PoseFrame& f)
{
    std::vector<Plane> planes;
    const auto addSide = [&](const StageLayout& layout, std::span<const StrokeLayer> strokes, bool incoming) {
        for (std::size_t j = 0; j < strokes.size(); ++j)
            planes.push_back(
                { &strokes[j], j, cardRectFor(layout, strokes[j].rect), layout.photoRect, incoming });
    };
    if (f.swipe) {
        addSide(f.swipe->from, f.swipe->fromStrokes, false);
        addSide(f.swipe->to, f.swipe->toStrokes, true);
    } else {
        addSide(f.geo.card, f.cardStrokes, false);
    }
    return planes;
}

} // namespace

void poseLoupe(PoseFrame& f)
{
    StageRig& rig = f.rig;
    if (!f.layers.loupe) {
        rig.loupe->hidden = true;
        return;
    }
    const WallPlacement& wall = f.geo.card.photoWall;
    const QRectF r = cardRectFor(f.geo.card, f.layers.loupeRect);
    placeOnWall(*rig.loupePose, wall, r);
    // Lifted without a scale: it keeps its centre's screen point and shows enlarged.
    const double lift = 450 * f.d;
    const QPointF shift = depthCompensation(posedOf(*rig.loupePose), wall, lift, f.centre());
    rig.loupePose->transform
        = wallTransform(wall.yawDeg, wall.pitchDeg, lift) * Mat4::translation(shift.x(), shift.y(), 0);
    rig.loupe->hidden = false;
    rig.loupe->bounds = QRectF(QPointF(0, 0), r.size());
    rig.loupe->position = QPointF(r.width() / 2, r.height() / 2);
    rig.loupe->contents = *f.layers.loupe;
}

void poseStrokePlanes(PoseFrame& f)
{
    StageRig& rig = f.rig;
    StageEffects& c = f.effects;
    const std::vector<Plane> planes = planeList(f);
    rig.ensureStrokeLayers(planes.size());
    RigLayer* parent = rig.clean ? rig.cleanCard : rig.world;
    const WallPlacement& wall = f.geo.card.photoWall;
    const double fade = f.swipe && f.gutter ? std::clamp(1 - 4 * (1 - f.p), 0.0, 1.0) : 0.0;

    for (std::size_t i = 0; i < rig.strokePoses.size(); ++i) {
        RigLayer& pose = *rig.strokePoses[i];
        RigLayer& content = *rig.strokes[i];
        if (pose.superlayer() != parent)
            parent->insertSublayer(&pose, rig.loupePose); // planes always draw under the stage loupe
        if (i >= planes.size() || !f.cardVisible) {
            pose.hidden = true;
            continue;
        }
        const Plane& plane = planes[i];
        // `!(x >= 1)` also hides a plane whose rect is not a number.
        pose.hidden = !(width(plane.rect) >= 1) || !(height(plane.rect) >= 1) || f.stageFade <= 0;
        pose.opacity = f.stageFade;
        if (pose.hidden)
            continue;

        placeOnWall(pose, wall, plane.rect);
        const double z = 260 + 15 * double(plane.index);
        const double rise = plane.stroke->floats ? 1 - std::pow(1 - plane.stroke->rise, 3) : 0;
        const double lift = std::min(z, 300.0) * rise * f.d;
        const double s = 1 - lift / eyeDistance;
        const QPointF shift = depthCompensation(posedOf(pose), wall, lift, f.centre());
        // The scale counters the lift's magnification; 85 % of its on-screen drift is taken back.
        pose.transform = Mat4::scale(s, s, 1) * wallTransform(wall.yawDeg, wall.pitchDeg, lift)
            * Mat4::translation(0.85 * shift.x(), 0.85 * shift.y(), 0);

        const double start = RenderProfile::enabled() ? RenderProfile::now() : 0;
        const QImage ink = c.shadowedInk(*plane.stroke, plane.photoRect, f.layers.inkShadow);
        if (RenderProfile::enabled())
            RenderProfile::record("stage: stroke ink face", start);

        StageEffects::CardFace face;
        if (f.swipe && !ink.isNull()) {
            std::optional<StageEffects::Fade> planeFade;
            if (plane.incoming && f.gutter)
                planeFade = StageEffects::Fade { f.gutter->first - minX(plane.rect),
                    f.gutter->second - minX(plane.rect), fade };
            face = c.cardFace(ink, planeFade, plane.rect.size(), 0, f.swipeBlur);
        }
        const double pad = face.image ? face.pad : 0;
        content.bounds = QRectF(0, 0, width(plane.rect) + 2 * pad, height(plane.rect));
        content.position = QPointF(width(plane.rect) / 2, height(plane.rect) / 2);
        content.contents = face.image ? *face.image : ink;
    }
}

} // namespace glyphory::stage
