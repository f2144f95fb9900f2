// The photo card (and during a stage swipe the incoming card), the canvas page of notes-only
// frames with its floating ink, and the card's glow and floor reflection.

#include "render/stage/pose/PoseFrame.h"

#include "render/video/RenderProfile.h"

namespace glyphory::stage {

namespace {

// One card to draw: pose receives the place on the wall, content the picture and its shadow. The
// layout is borrowed from the pose frame, so an entry must not outlive it. A set clean flag keeps
// the picture from being blurred.
struct CardEntry {
    RigLayer* pose;
    RigLayer* content;
    std::optional<QImage> image;
    const StageLayout* layout;
    bool clean;
};

double startTimer()
{
    return RenderProfile::enabled() ? RenderProfile::now() : 0;
}

void recordTimer(const char* name, double start)
{
    if (RenderProfile::enabled())
        RenderProfile::record(name, start);
}

// Turns a null image into no image, so that later code need only test the optional.
std::optional<QImage> nonNull(std::optional<QImage> image)
{
    if (image && image->isNull())
        return std::nullopt;
    return image;
}

// Sets what shows in this frame from f.cardVisible, so poseCards fills that in first. The order
// inside matters too: the reflection and the loupe read the glow's hidden flag after it is set.
void setVisibility(PoseFrame& f)
{
    StageRig& rig = f.rig;
    const bool notesOnly = f.layers.layout.notesOnly;
    const bool shown = f.cardVisible && f.stageFade > 0;
    rig.cardPose->hidden = !(!notesOnly && shown);
    rig.canvasPose->hidden = !(notesOnly && shown);
    for (RigLayer* l : { rig.canvasPage, rig.canvasShadow, rig.canvasInk })
        l->opacity = notesOnly ? f.stageFade : 0;
    rig.swipePose->hidden = !(shown && f.swipe);
    rig.glowPose->hidden = !shown;
    rig.reflectionPose->hidden = rig.glowPose->hidden || !f.geo.placed.photoWall.verticalAxis;
    rig.loupePose->hidden = rig.glowPose->hidden || f.swipe.has_value();
    rig.loupePose->opacity = f.stageFade;

    RigLayer& flatLoupe = *rig.flatLoupe;
    const auto& loupe = f.layers.loupe;
    flatLoupe.contents = loupe ? *loupe : QImage();
    if (!f.layers.loupeRect.isNull()) {
        flatLoupe.bounds = QRectF(QPointF(0, 0), f.layers.loupeRect.size());
        flatLoupe.position = f.layers.loupeRect.center();
    }
    // The flat loupe fades against the stage loupe: at a stage fade of 0.3 they stand at 0.7 and
    // 0.3.
    flatLoupe.opacity = 1 - f.stageFade;
    flatLoupe.hidden = f.stageFade >= 1 || !loupe;
}

// The floating ink of the canvas page: lifted towards the viewer, its shadow a quarter as far,
// both keeping their on-screen footprint.
void poseCanvasInk(PoseFrame& f)
{
    StageRig& rig = f.rig;
    StageEffects& c = f.effects;
    const QRectF R = f.geo.card.cardRect;
    const double grow = 0.1 * std::min(width(R), height(R));
    // A tenth of the shorter side is added around the page, 90 points for 1600 x 900, and the same
    // width is feathered below; the canvas cuts off what lies beyond it.
    const QRectF V = R.normalized().adjusted(-grow, -grow, grow, grow).intersected(f.canvasRect());
    const auto ink = c.cropped(f.layers.noteInk, scaled(V, c.pixelScale()), c.poseMemos.noteInk);
    const double z = 260 * f.d;
    for (auto [layer, zi] : { std::pair { rig.canvasShadow, 0.25 * z }, std::pair { rig.canvasInk, z } }) {
        // A layer raised by zi appears larger by 1 / (1 - zi / eyeDistance). Multiplying its scale
        // and its offset from the page centre by s cancels that: at a ratio of 0.1 an offset of
        // 100 becomes 90.
        const double s = 1 - zi / eyeDistance;
        layer->bounds = QRectF(QPointF(0, 0), V.size());
        layer->position
            = QPointF((midX(V) - midX(R)) * s + width(R) / 2, (midY(V) - midY(R)) * s + height(R) / 2);
        layer->zPosition = zi;
        layer->transform = flipY() * Mat4::scale(s, s, 1);
    }
    const ShadowRatios ratio = shadowRatios(f.layers.inkShadow);
    const double feather = 0.1 * std::min(width(R), height(R));
    const double start = startTimer();
    std::optional<QImage> inkFace, shadowFace;
    if (ink) {
        inkFace = c.featheredCanvas(*ink, V.size(), feather);
        if (const auto shadow = c.canvasShadow(*ink, ratio.feather * 6 * c.pixelScale()))
            shadowFace = c.featheredCanvas(*shadow, V.size(), feather);
    }
    recordTimer("stage: notes ink feather+shadow", start);
    rig.canvasInk->contents = inkFace.value_or(QImage());
    rig.canvasShadow->contents = shadowFace.value_or(QImage());
    // Replaces the opacity setVisibility gave this layer, so it has to come later.
    rig.canvasShadow->opacity = ratio.opacity * 0.19 * f.stageFade;
    // The loop above sets the position anew in each call, so this offset does not add up over
    // frames.
    rig.canvasShadow->position += QPointF(2 * f.d * ratio.distance, 3 * f.d * ratio.distance);
}

void poseGlowAndReflection(PoseFrame& f, const std::vector<CardEntry>& entries)
{
    StageRig& rig = f.rig;
    StageEffects& c = f.effects;
    // During a swipe the weight falls from 1 to 0 at half way and rises again: p = 0.25 gives 0.5.
    // The switch of source from the outgoing to the incoming card happens at the zero, where
    // neither glow nor reflection shows.
    const double weight = f.swipe ? std::min(std::abs(1 - 2 * f.p), 1.0) : 1.0;
    const CardEntry& entry = f.p < 0.5 ? entries.front() : entries.back();
    const QRectF& rect = entry.layout->cardRect;
    const WallPlacement& wall = f.geo.card.photoWall;

    placeOnWall(*rig.glowPose, wall, rect);
    std::optional<QImage> glow;
    if (entry.image)
        if (const auto plain = c.cardGlow(*entry.image))
            glow = c.cardGlow(*plain, f.stageColour);
    rig.glow->contents = glow.value_or(QImage());
    rig.glow->bounds = QRectF(0, 0, 1.7 * width(rect), 1.7 * height(rect));
    rig.glow->position = QPointF(width(rect) / 2, height(rect) / 2);
    rig.glow->opacity = float(f.d * weight) * 0.55f * f.dim;

    if (rig.reflectionPose->hidden)
        return;
    // Moved down by its own height, the rect starts where the card ends, and on the card's wall it
    // turns about the same hinge.
    const QRectF below = rect.translated(0, rect.height());
    placeOnWall(*rig.reflectionPose, wall, below);
    rig.reflectionPose->opacity = f.stageFade * weight * 0.22;
    RigLayer& reflection = *rig.reflection;
    reflection.bounds = QRectF(QPointF(0, 0), below.size());
    reflection.position = QPointF(below.width() / 2, below.height() / 2);
    std::optional<QImage> mirrored;
    if (entry.image)
        mirrored = c.cardReflection(*entry.image, below);
    reflection.contents = mirrored.value_or(QImage());
    reflection.cornerRadius = 36 * f.d;
    reflection.masksToBounds = true;
}

} // namespace

void poseCards(PoseFrame& f)
{
    StageRig& rig = f.rig;
    StageEffects& c = f.effects;
    const RenderLayers& layers = f.layers;
    const PaneLayout& layout = layers.layout;
    const bool notesOnly = layout.notesOnly;
    const QRectF focus = f.focus.normalized();
    f.cardVisible = focus.width() > 1 && focus.height() > 1 && focus.intersects(f.canvasRect());

    const StageLayout& card = f.geo.card;
    const QRectF& finalCard = f.geo.placed.cardRect;
    // The gutter is the strip before the hinge, 15% of the placed card's width: with the axis at
    // 1356 and a width of 1000 it runs from 1206 to 1356.
    if (card.photoWall.verticalAxis)
        f.gutter = std::pair { card.photoWall.axis.x() - 0.15 * width(finalCard), card.photoWall.axis.x() };
    // The distance is scaled by the speed and half a frame's time: 1600 points at speed 2 and 50
    // frames per second give 32. A speed that is not finite sets no blur, and the floor guards
    // against a frame rate of 0.
    if (!c.fastPreview && layers.swipe && std::isfinite(layers.swipe->speed))
        f.swipeBlur = (maxX(finalCard) + 0.3 * width(finalCard)) * layers.swipe->speed * 0.5
            / std::max<double>(double(f.canvas.fps), 1);

    setVisibility(f);

    // The parent of the card: the clean notes group in notes-only frames, else the clean card
    // group of a clean rig, else the world; the card stays under the notes or the stage loupe.
    RigLayer* parent = notesOnly ? rig.cleanNotes : (rig.clean ? rig.cleanCard : rig.world);
    if (rig.cardPose->superlayer() != parent)
        parent->insertSublayer(rig.cardPose, notesOnly ? rig.notesPose : rig.loupePose);

    // Front is the outgoing card and back the incoming one; a frame without a swipe has one entry
    // that is both. poseGlowAndReflection relies on this order and on the list not being empty.
    std::vector<CardEntry> entries;
    if (f.swipe) {
        std::optional<QImage> incoming;
        if (layers.mediaWindowImage)
            incoming = nonNull(layers.mediaWindowImage(f.swipe->to.photoRect));
        if (!incoming)
            incoming = layers.swipe->to;
        entries.push_back({ rig.cardPose, rig.card, nonNull(layers.swipe->from), &f.swipe->from,
            layers.swipe->fromCanvas });
        entries.push_back(
            { rig.swipePose, rig.swipeCard, nonNull(incoming), &f.swipe->to, layers.canvasCard });
    } else {
        // Web and canvas cards are cropped at the full pixel scale; other cards and the notes page
        // stop at 1.5, so a scale of 2 crops them at 1.5.
        const double cropScale = (layers.webCard || layers.canvasCard) && !notesOnly
            ? c.pixelScale()
            : std::min(c.pixelScale(), 1.5);
        const QRectF visible
            = innerPixelRect(scaled(f.canvasRect().intersected(card.photoRect.normalized()), cropScale));
        std::optional<QImage> image;
        if (notesOnly) {
            image = c.croppedNoteBackground(layers.notesBackgroundPlate, visible);
            entries.push_back({ rig.canvasPose, rig.canvasPage, image, &card, true });
        } else {
            const bool overPane = !f.canvasRect()
                                       .intersected(layout.photoPane.normalized())
                                       .contains(card.photoRect.normalized());
            if (overPane && layers.mediaWindowImage)
                image
                    = nonNull(layers.mediaWindowImage(card.photoRect)); // the window supplies its own picture
            else
                image = c.cropped(layers.base, visible, c.poseMemos.card);
            entries.push_back({ rig.cardPose, rig.card, image, &card, layers.canvasCard });
        }
    }

    // setVisibility has already hidden the card layers, so their old contents can stay.
    if (!f.cardVisible)
        return; // the next lap covers this section too

    const double faceBlur = std::min(c.pixelScale(), 1.5) * f.d * 0.9;
    const float shadowOpacityBase = float((0.2 * f.luminance + 0.55) * f.d);
    const double shadowOffsetBase = -14 * f.d;
    const ShadowRatios ratio = shadowRatios(layers.cardShadow);
    for (const CardEntry& entry : entries) {
        // A copy, so the blur stays out of the entries: glow and reflection are made from
        // entry.image later.
        std::optional<QImage> image = entry.image;
        if (image && !c.fastPreview && !notesOnly && !entry.clean)
            if (const auto soft = c.blurred(*image, faceBlur))
                image = soft;
        const QRectF& rect = entry.layout->cardRect;
        const double start = startTimer();
        // The fade mode is the gutter's absence, so a card with a gutter is never faded at its
        // spine (a fade there would eat the card's hinge side on every still frame).
        const auto face = c.stageCardFace(image, f.gutter, f.gutter ? 0 : 1, rect, f.d, f.swipeBlur, f.p);
        recordTimer("stage: card face", start);

        placeOnWall(*entry.pose, entry.layout->photoWall, rect);
        RigLayer& content = *entry.content;
        // The face may be wider than the card by pad on each side. Widening the bounds about the
        // same centre keeps the picture from being squeezed into the card's width.
        const double pad = face.image ? face.pad : 0;
        content.bounds = QRectF(0, 0, width(rect) + 2 * pad, height(rect));
        content.position = QPointF(width(rect) / 2, height(rect) / 2);
        content.contents = face.image.value_or(QImage());
        content.shadow.opacity = ratio.opacity * shadowOpacityBase;
        content.shadow.radius = 60 * ratio.feather;
        content.shadow.offset = QPointF(0, shadowOffsetBase * ratio.distance);
    }
    if (notesOnly)
        poseCanvasInk(f);
    poseGlowAndReflection(f, entries);
    stageLap("stage: cards", f.lapClock);
}

} // namespace glyphory::stage
