// The last sections of the stage pose: the notes pad's mirror on the floor and its glow, the
// depth order of the card, notes and selfie groups, the stage shift that centres the stage on
// the canvas, the flat selfie bubble, and the vignette and grain fixed to the canvas.

#include "render/stage/pose/PoseFrame.h"

#include "render/media/Rounding.h"
#include "render/stage/geometry/PlateImages.h"
#include "render/stage/rig/ImageRecycler.h"

namespace glyphory::stage {

namespace {

std::optional<QImage> padMirror(PoseFrame& f, const PadRecord& pad)
{
    StageEffects& c = f.effects;
    const QRectF& sheet = pad.sheetRect;
    const double aspect = std::round(width(sheet) / std::max(height(sheet), 1.0) * 100) / 100;
    // Two mirrors are kept: a swaying sheet's rounded aspect steps back and forth between two
    // values, and each step would otherwise make the mirror again from its full-size plate.
    auto& memos = c.poseMemos.padMirrors;
    const auto sameImage = [](const std::optional<QImage>& a, const std::optional<QImage>& b) {
        return a.has_value() == b.has_value() && (!a || a->cacheKey() == b->cacheKey());
    };
    for (auto& memo : memos)
        if (memo && memo->plate.cacheKey() == pad.plate.cacheKey()
            && sameImage(memo->inkPlate, pad.settledInk) && memo->aspect == aspect
            && memo->scale == c.pixelScale()) {
            std::swap(memo, memos.front());
            return memos.front()->result;
        }
    memos.back().reset();
    if (!pad.plateCrop)
        return std::nullopt;
    // The mirror's images come from memory kept across compositors: a preview's first frame of
    // a lesson would otherwise fault in several megabytes for them.
    ImageRecycler& memory = ImageRecycler::stage();
    const QImage flat = flattenedPlate(*pad.plateCrop, pad.settledCrop, &memory);
    const QImage cut = centreCrop(flat, aspect, &memory).value_or(flat);
    auto mirrored = c.reflection(cut, std::nullopt, c.poseMemos.padReflection, width(sheet));
    if (!mirrored)
        return std::nullopt;
    std::swap(memos.front(), memos.back());
    memos.front()
        = StageEffects::PadReflectionMemo { pad.plate, pad.settledInk, aspect, c.pixelScale(), *mirrored };
    return mirrored;
}

void posePad(PoseFrame& f)
{
    StageRig& rig = f.rig;
    StageEffects& c = f.effects;
    if (!f.pad || rig.notesPose->hidden)
        return;
    const PadRecord& pad = *f.pad;
    if (pad.notesWall.verticalAxis) {
        const QRectF below = pad.sheetRect.translated(0, pad.sheetRect.height());
        placeOnWall(*rig.notesReflectionPose, pad.notesWall, below);
        rig.notesReflectionPose->hidden = false;
        rig.notesReflectionPose->opacity = 0.44 * f.stageFade;
        RigLayer& mirror = *rig.notesReflection;
        mirror.bounds = QRectF(QPointF(0, 0), below.size());
        mirror.position = QPointF(below.width() / 2, below.height() / 2);
        mirror.contents = padMirror(f, pad).value_or(QImage());
        mirror.cornerRadius = pad.cornerRadius;
        mirror.masksToBounds = true;
    }
    // The selfie's glow layers carry the pad's glow when the selfie does not use them.
    if (rig.selfieGlowPose->hidden) {
        const QRectF& sheet = pad.sheetRect;
        placeOnWall(*rig.selfieGlowPose, pad.notesWall, sheet);
        rig.selfieGlowPose->hidden = false;
        rig.selfieGlow->bounds = QRectF(0, 0, 1.7 * width(sheet), 1.7 * height(sheet));
        rig.selfieGlow->position = QPointF(width(sheet) / 2, height(sheet) / 2);
        std::optional<QImage> glow;
        if (pad.plateCrop)
            if (const auto plain = c.selfieGlow(*pad.plateCrop))
                glow = c.selfieGlow(*plain, f.stageColour);
        rig.selfieGlow->contents = glow.value_or(QImage());
        rig.selfieGlow->opacity = float(f.d * f.stageFade) * 0.275f * f.dim;
    }
}

void setDepthOrder(PoseFrame& f)
{
    StageRig& rig = f.rig;
    const double photoZ = f.d * f.style.photoZ, notesZ = f.d * f.style.notesZ;
    for (RigLayer* l :
        { rig.cardPose, rig.swipePose, rig.canvasPose, rig.glowPose, rig.reflectionPose, rig.loupePose })
        l->zPosition = photoZ;
    for (RigLayer* l : rig.strokePoses)
        l->zPosition = photoZ;
    rig.notesPose->zPosition = notesZ;
    rig.notesReflectionPose->zPosition = notesZ;
    if (f.sidePanel()) {
        for (RigLayer* l : { rig.selfiePose, rig.selfieGlowPose, rig.selfieReflectionPose })
            l->zPosition = notesZ;
    } else if (f.pad) {
        rig.selfieGlowPose->zPosition = notesZ;
    }
}

std::optional<QRectF> visibleBox(const PoseFrame& f, std::initializer_list<const RigLayer*> layers)
{
    std::array<PosedLayer, 4> posed;
    std::size_t n = 0;
    for (const RigLayer* l : layers)
        posed[n++] = posedOf(*l);
    return visibleLayerBounds(std::span(posed.data(), n), f.W, f.H);
}

QPointF stageShift(const PoseFrame& f)
{
    const StageRig& rig = f.rig;
    const QSizeF size(f.W, f.H);
    if (!f.swipe) {
        const auto box = visibleBox(f, { rig.cardPose, rig.canvasPose, rig.notesPose, rig.selfiePose });
        return box ? centringOffset(*box, size) : QPointF(0, 0);
    }
    // The stage glides from centring the outgoing card to centring the incoming one.
    const auto base = visibleBox(f, { rig.canvasPose, rig.notesPose, rig.selfiePose });
    const auto withCard = [&](const StageLayout& L) {
        const QRectF card = projectedBounds(L.cardRect, L.photoWall, 0, f.W, f.H);
        return base ? base->united(card) : card;
    };
    const QPointF a = centringOffset(withCard(f.swipe->fromUnshifted), size);
    const QPointF b = centringOffset(withCard(f.swipe->toUnshifted), size);
    return a + (b - a) * f.p;
}

} // namespace

void poseFinish(PoseFrame& f)
{
    StageRig& rig = f.rig;
    posePad(f);
    setDepthOrder(f);

    const QPointF shift = stageShift(f);
    if (f.lines)
        writeShiftLine(f, shift);
    for (RigLayer* l : { rig.world, rig.overlay, rig.cleanCard, rig.cleanNotes, rig.presenter })
        l->transform = Mat4::translation(shift.x(), shift.y(), 0);

    RigLayer& bubble = *rig.flatSelfie;
    std::optional<QImage> image;
    if (f.stageFade < 1 && f.layers.selfie && !f.layers.selfie->isNull() && f.cardVisible)
        image = f.effects.flatSelfieBubble(
            *f.layers.selfie, f.canvas, f.layers, f.focus, f.effects.pixelScale());
    bubble.contents = image.value_or(QImage());
    bubble.opacity = 1 - f.stageFade;
    bubble.hidden = !image;
}

void poseOverlay(PoseFrame& f)
{
    StageRig& rig = f.rig;
    // Undo the overlay's perspective and shift, so vignette and grain stay put on the canvas.
    Mat4 inverseSublayer, inverseShift;
    if (!rig.overlay->sublayerTransform.invert(inverseSublayer))
        inverseSublayer = Mat4();
    if (!rig.overlay->transform.invert(inverseShift))
        inverseShift = Mat4();
    const Mat4 fixed = inverseSublayer * inverseShift;
    for (RigLayer* l : { rig.vignette, rig.grain }) {
        l->transform = fixed;
        l->hidden = f.stageFade <= 0;
    }
    rig.vignette->opacity = (1 - 0.8 * f.luminance) * f.stageFade;
    rig.grain->opacity = f.stageFade;

    // A new window into the grain every frame, repeating every 64 frames.
    const std::int64_t n = roundedSaturating(double(f.canvas.fps) * f.layers.t);
    const std::int64_t k = n & 63;
    rig.grain->contentsRect = QRectF(double((9 * k) % 64) / 63 * 64 / (f.W + 64),
        double((23 * k) % 64) / 63 * 64 / (f.H + 64), f.W / (f.W + 64), f.H / (f.H + 64));
}

} // namespace glyphory::stage
