// The camera picture of the person recording, for every selfie placement: on the side-panel
// wall with its glow and floor reflection, lying back on the floor, or floating in front of
// the walls at its spot; cropped to its shape, mirrored or flipped, with rounded corners and a
// shadow.

#include "render/stage/pose/PoseFrame.h"

#include "render/stage/geometry/SelfieSpots.h"

namespace glyphory::stage {

namespace {

double targetAspect(const PoseFrame& f, const QRectF& rect, const QImage& image)
{
    if (f.sidePanel())
        return width(rect) / std::max(height(rect), 1.0);
    return selfieAspect(f.layers.selfieShape, double(image.width()) / image.height());
}

// The centred aspect-fill crop of the picture for the target aspect, then the user's crop.
QRectF contentsRect(const PoseFrame& f, double target, const QImage& image)
{
    const double a = double(image.width()) / image.height();
    QRectF base;
    if (a > target)
        base = QRectF((1 - target / a) / 2, 0, target / a, 1);
    else
        base = QRectF(0, (1 - a / target) / 2, 1, a / target);
    return selfieCropRect(f.layers.selfieCrop, base);
}

Mat4 flips(const RenderLayers& layers, Mat4 m)
{
    if (layers.selfieMirrored)
        m = m * Mat4::scale(-1, 1, 1);
    if (layers.selfieUpsideDown)
        m = m * Mat4::scale(1, -1, 1);
    return m;
}

const WallPlacement& panelWall(const PoseFrame& f)
{
    return f.geo.placed.webcamWall ? *f.geo.placed.webcamWall : f.geo.placed.notesWall;
}

void posePanelGlowAndReflection(PoseFrame& f, const QRectF& rect, const QImage& image, double radius)
{
    StageRig& rig = f.rig;
    StageEffects& c = f.effects;
    const RenderLayers& layers = f.layers;
    const WallPlacement& wall = panelWall(f);
    const QRectF unit = rig.selfie->contentsRect;
    const QRectF pixels(unit.x() * image.width(), unit.y() * image.height(), unit.width() * image.width(),
        unit.height() * image.height());
    const auto crop = c.cropped(image, pixels, c.poseMemos.selfie);

    placeOnWall(*rig.selfieGlowPose, wall, rect);
    rig.selfieGlowPose->hidden = false;
    rig.selfieGlow->bounds = QRectF(0, 0, 1.7 * width(rect), 1.7 * height(rect));
    rig.selfieGlow->position = QPointF(width(rect) / 2, height(rect) / 2);
    std::optional<QImage> glow;
    if (crop)
        if (const auto plain = c.selfieGlow(*crop))
            glow = c.selfieGlow(*plain, f.stageColour);
    rig.selfieGlow->contents = glow.value_or(QImage());
    rig.selfieGlow->opacity = float(f.d * f.stageFade) * 0.275f * f.dim;

    // The reflection shows beside a full camera panel, and with the plain panel only in
    // notes-only frames and while the notes hide.
    const double weight = f.geo.placement == SelfiePlacement::sidePanelFull
        ? 1.0
        : std::max(layers.layout.notesOnly ? 1.0 : 0.0, layers.layout.notesHiddenProgress);
    if (!(weight > 0.01))
        return;
    const QRectF below = rect.translated(0, rect.height());
    placeOnWall(*rig.selfieReflectionPose, wall, below);
    rig.selfieReflectionPose->opacity = f.stageFade * weight * 0.22;
    rig.selfieReflectionPose->hidden = false;
    RigLayer& reflection = *rig.selfieReflection;
    reflection.bounds = QRectF(QPointF(0, 0), below.size());
    reflection.position = QPointF(below.width() / 2, below.height() / 2);
    reflection.contents = c.selfieReflection(image, unit, below.width()).value_or(QImage());
    reflection.transform = flips(layers, Mat4());
    reflection.cornerRadius = radius;
    reflection.masksToBounds = true;
}

} // namespace

void poseSelfie(PoseFrame& f)
{
    StageRig& rig = f.rig;
    const RenderLayers& layers = f.layers;
    RigLayer& pose = *rig.selfiePose;
    if (!f.geo.selfieRect || !layers.selfie) {
        pose.hidden = true;
        pose.zPosition = 0;
        return;
    }
    const QRectF rect = *f.geo.selfieRect;
    const QImage& image = *layers.selfie;
    const bool onFloor = f.geo.placement == SelfiePlacement::floor && f.geo.floorSelfie;
    if (f.sidePanel()) {
        const WallPlacement& wall = panelWall(f);
        placeOnWall(pose, wall, rect);
        pose.zPosition = 0;
    } else if (onFloor) {
        // Lying back on the floor, hinged at its top edge.
        WallPlacement floor;
        floor.axis = QPointF(midX(rect), minY(rect));
        floor.verticalAxis = false;
        floor.rect = rect;
        floor.pitchDeg = -58;
        placeOnWall(pose, floor, rect);
        pose.zPosition = 0;
    } else {
        // Floating in front of the walls while keeping its on-screen rect.
        const double lift = layers.stageStyle == StageStyle::openBook ? 60 * f.d : 0;
        const double s = 1 - lift / eyeDistance;
        pose.anchorPoint = QPointF(0.5, 0.5);
        pose.bounds = QRectF(QPointF(0, 0), rect.size());
        pose.position = f.centre() + (rect.center() - f.centre()) * s;
        pose.transform = Mat4::scale(s, s, 1);
        pose.zPosition = lift;
    }
    pose.hidden = false;

    RigLayer& selfie = *rig.selfie;
    selfie.opacity = f.stageFade;
    selfie.bounds = QRectF(QPointF(0, 0), rect.size());
    selfie.position = QPointF(rect.width() / 2, rect.height() / 2);
    selfie.contents = image;
    selfie.contentsRect = contentsRect(f, targetAspect(f, rect, image), image);
    selfie.transform = flips(layers, flipY());
    const double shorter = std::min(width(rect), height(rect));
    const double radius
        = f.sidePanel() ? 36 * f.d : shorter * (layers.selfieShape == SelfieShape::circle ? 0.5 : 0.2);
    selfie.cornerRadius = radius;
    selfie.masksToBounds = true;

    if (f.sidePanel())
        posePanelGlowAndReflection(f, rect, image, radius);

    // The shadow falls down and to the right, to the left beside a notes-only page for the
    // right-hand spots. The rig draws it from the picture, so the offset is turned into the
    // picture's own (flipped, perhaps mirrored) coordinates.
    const ShadowRatios ratio = shadowRatios(layers.cardShadow);
    const SelfiePlacement p = f.geo.placement;
    const bool towardsLeft = layers.layout.notesOnly && !f.geo.floorSelfie
        && (p == SelfiePlacement::edgeTopRight || p == SelfiePlacement::midRight
            || p == SelfiePlacement::edgeBottomRight);
    const double sign = towardsLeft ? -1 : 1;
    const QPointF offset(0.02 * height(rect) * ratio.distance * sign, 0.02 * height(rect) * ratio.distance);
    selfie.shadow.colour = QColor(0, 0, 0);
    selfie.shadow.opacity = ratio.opacity * (0.2 * f.luminance + 0.35) * f.stageFade;
    selfie.shadow.radius = 0.04 * width(rect) * ratio.feather;
    selfie.shadow.offset = QPointF(
        offset.x() * (selfie.transform.m11 < 0 ? -1 : 1), offset.y() * (selfie.transform.m22 < 0 ? -1 : 1));
}

} // namespace glyphory::stage
