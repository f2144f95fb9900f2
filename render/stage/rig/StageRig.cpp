/*
 * Builds a layer tree once and renders its current state on demand. The factory turns canvas size
 * and scale into a pixel size and refuses sizes it cannot serve; the constructor then allocates
 * the target image, creates the layers and links them under pixelRoot. Later changes to the layers
 * need no rebuild, because each draw flattens the tree into a fresh display list and hands it to
 * the backend. Only the stroke layers are added after construction.
 */
#include "render/stage/rig/StageRig.h"

#include "render/stage/rig/OverlayImages.h"

#include <cmath>
#include <cstdint>

namespace glyphory {

namespace {

// Bigger rigs are refused rather than allocated.
constexpr double kMaxPixelSide = 32768;

long roundSide(double v)
{
    return std::lround(v); // half away from zero
}

// Sets bounds and centre position directly: a canvas of 1280 by 720 gets position (640, 360).
void fullCanvas(RigLayer* layer, QSizeF size)
{
    layer->bounds = QRectF(0, 0, size.width(), size.height());
    layer->position = QPointF(size.width() / 2, size.height() / 2);
}

} // namespace

QColor defaultStageColour()
{
    return QColor(11, 11, 14);
}

std::unique_ptr<StageRig> StageRig::make(bool clean, QSizeF size, double scale, RowPool& pool)
{
    const double pw = size.width() * scale, ph = size.height() * scale;
    // The finite test stands first because lround has no defined result for NaN or infinity. A
    // side of 0.5 pixels rounds to 1 and passes, 0.4 rounds to 0 and is refused. The upper limit
    // also keeps the int conversions below in range.
    if (!std::isfinite(pw) || !std::isfinite(ph) || roundSide(pw) < 1 || roundSide(ph) < 1
        || pw > kMaxPixelSide || ph > kMaxPixelSide)
        return nullptr;
    const QSize pixelSize(int(roundSide(pw)), int(roundSide(ph)));
    // Plain new, since make_unique cannot reach the private constructor.
    std::unique_ptr<StageRig> rig(new StageRig(clean, size, scale, pixelSize, pool));
    // A null image means the constructor stopped before linking any layers, so the half-built rig
    // is dropped here.
    if (rig->texture.isNull())
        return nullptr;
    return rig;
}

StageRig::StageRig(bool isClean, QSizeF canvasSize, double pixelScale, QSize pixels, RowPool& pool)
    : size(canvasSize)
    , scale(pixelScale)
    , clean(isClean)
    , pixelSize(pixels)
    , m_backend(pool)
{
    // Every layer is created before the early return below, so no layer pointer is left unset even
    // when the image allocation fails.
    pixelRoot = make("pixelRoot");
    root = make("root");
    world = make("world");
    presenter = make("presenter");
    overlay = make("overlay");
    cleanCard = make("cleanCard");
    cleanNotes = make("cleanNotes");
    photoInkSheet = make("photoInkSheet");
    flatBase = make("flatBase");
    flatNotes = make("flatNotes");
    cardPose = make("cardPose");
    card = make("card");
    canvasPose = make("canvasPose", true);
    canvasPage = make("canvasPage");
    canvasShadow = make("canvasShadow");
    canvasInk = make("canvasInk");
    swipePose = make("swipePose");
    swipeCard = make("swipeCard");
    glowPose = make("glowPose");
    flatSelfie = make("flatSelfie");
    loupePose = make("loupePose");
    loupe = make("loupe");
    notesPose = make("notesPose");
    notesPane = make("notesPane");
    notesInk = make("notesInk");
    notesReflectionPose = make("notesReflectionPose");
    notesReflection = make("notesReflection");
    flatLoupe = make("flatLoupe");
    selfiePose = make("selfiePose");
    selfie = make("selfie");
    selfieReflectionPose = make("selfieReflectionPose");
    selfieReflection = make("selfieReflection");
    selfieGlowPose = make("selfieGlowPose");
    selfieGlow = make("selfieGlow");
    glow = make("glow");
    reflectionPose = make("reflectionPose");
    reflection = make("reflection");
    vignette = make("vignette");
    grain = make("grain");

    texture = QImage(pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (texture.isNull())
        return;
    // A new QImage holds uninitialised memory until it is filled.
    texture.fill(Qt::transparent);

    const double w = size.width(), h = size.height();
    const QRectF canvas(0, 0, w, h);
    pixelRoot->setFrame(QRectF(0, 0, pixelSize.width(), pixelSize.height()));
    pixelRoot->backgroundColor = defaultStageColour();
    pixelRoot->addSublayer(root);

    root->bounds = canvas;
    root->anchorPoint = QPointF(0, 0);
    root->position = QPointF(0, 0);
    // With anchor and position at the origin, scaling leaves the top left corner in place: at
    // scale 2, canvas point (100, 50) lands on pixel (200, 100).
    root->transform = Mat4::scale(scale, scale, 1);
    for (RigLayer* child : { world, overlay, cleanCard, cleanNotes, presenter }) {
        // Without the clean flag cleanCard stays out of the tree, and cardGroupParent() returns
        // world instead. The two choices must agree, or the card group would hang under a detached
        // layer and never be drawn.
        if (child == cleanCard && !clean)
            continue;
        child->setFrame(canvas);
        root->addSublayer(child);
    }

    for (RigLayer* flat : { flatBase, flatNotes, photoInkSheet }) {
        fullCanvas(flat, size);
        flat->transform = flipY();
        world->addSublayer(flat);
    }
    reflectionPose->addSublayer(reflection);
    notesReflectionPose->addSublayer(notesReflection);
    selfieReflectionPose->addSublayer(selfieReflection);
    selfieGlow->transform = flipY();
    selfieGlowPose->addSublayer(selfieGlow);
    glow->transform = flipY();
    glowPose->addSublayer(glow);
    for (RigLayer* pose :
        { reflectionPose, notesReflectionPose, selfieReflectionPose, selfieGlowPose, glowPose })
        world->addSublayer(pose);
    // Glows and reflections are blurred throughout: they are drawn at reduced resolution.
    for (RigLayer* soft : { reflection, notesReflection, selfieReflection, selfieGlow, glow })
        soft->soft = true;

    // A clean rig puts the card, swipe and loupe poses under cleanCard, which root holds after
    // overlay; otherwise they join world, after the flat sheets, reflections and glows added
    // above.
    RigLayer* group = cardGroupParent();
    card->transform = flipY();
    card->shadow.colour = QColor(0, 0, 0);
    cardPose->addSublayer(card);
    swipeCard->transform = flipY();
    swipeCard->shadow.colour = QColor(0, 0, 0);
    swipePose->addSublayer(swipeCard);
    loupe->transform = flipY();
    loupePose->addSublayer(loupe);
    for (RigLayer* pose : { cardPose, swipePose, loupePose })
        group->addSublayer(pose);

    // Added after the card group, so in a rig that is not clean these two follow it among world's
    // children.
    for (RigLayer* flat : { flatLoupe, flatSelfie }) {
        fullCanvas(flat, size);
        flat->transform = flipY();
        world->addSublayer(flat);
    }

    // Made once per rig at canvas size in points, so later frames reuse the same two images.
    const OverlayImages overlays = overlayImages(w, h, pool);
    vignette->setFrame(canvas);
    vignette->contents = overlays.vignette;
    grain->setFrame(canvas);
    grain->contents = overlays.grain;
    grain->nearestFilter = true;
    overlay->addSublayer(vignette);
    overlay->addSublayer(grain);

    // Hidden until the pose shows it.
    canvasPose->hidden = true;
    canvasPage->transform = flipY();
    canvasPage->shadow.colour = QColor(0, 0, 0, 255);
    canvasShadow->transform = flipY();
    canvasInk->transform = flipY();
    for (RigLayer* l : { canvasPage, canvasShadow, canvasInk })
        canvasPose->addSublayer(l);
    cleanNotes->addSublayer(canvasPose);
    for (RigLayer* l : { notesPane, notesInk }) {
        l->transform = flipY();
        l->masksToBounds = true;
        notesPose->addSublayer(l);
    }
    cleanNotes->addSublayer(notesPose);

    selfie->transform = flipY();
    selfie->masksToBounds = true;
    selfiePose->addSublayer(selfie);
    presenter->addSublayer(selfiePose);
}

// Only ever grows: asking for fewer layers than exist changes nothing, and the surplus poses stay
// in the tree. Entry i of strokePoses is the parent of entry i of strokes, so both vectors must
// grow together.
void StageRig::ensureStrokeLayers(std::size_t count)
{
    while (strokePoses.size() < count) {
        RigLayer* pose = make("strokePose");
        RigLayer* stroke = make("stroke");
        stroke->transform = flipY();
        pose->addSublayer(stroke);
        // Each new pose goes directly below loupePose and so above the earlier strokes: after two
        // the order is cardPose, swipePose, stroke 0, stroke 1, loupePose. This relies on the
        // constructor having put loupePose under the same parent.
        cardGroupParent()->insertSublayer(pose, loupePose);
        strokePoses.push_back(pose);
        strokes.push_back(stroke);
    }
}

DisplayList StageRig::displayList() const
{
    // Built anew on each call, so layer changes made since the last draw are picked up.
    return buildDisplayList(*pixelRoot, pixelSize);
}

bool StageRig::draw()
{
    return drawInto(texture);
}

bool StageRig::drawInto(QImage& target)
{
    return m_backend.draw(displayList(), target);
}

} // namespace glyphory
