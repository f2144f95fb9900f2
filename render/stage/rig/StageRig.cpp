#include "render/stage/rig/StageRig.h"

#include "render/stage/rig/Kernels.h"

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
    if (!std::isfinite(pw) || !std::isfinite(ph) || roundSide(pw) < 1 || roundSide(ph) < 1
        || pw > kMaxPixelSide || ph > kMaxPixelSide)
        return nullptr;
    const QSize pixelSize(int(roundSide(pw)), int(roundSide(ph)));
    std::unique_ptr<StageRig> rig(new StageRig(clean, size, scale, pixelSize, pool));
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
    texture.fill(Qt::transparent);

    const double w = size.width(), h = size.height();
    const QRectF canvas(0, 0, w, h);
    pixelRoot->setFrame(QRectF(0, 0, pixelSize.width(), pixelSize.height()));
    pixelRoot->backgroundColor = defaultStageColour();
    pixelRoot->addSublayer(root);

    root->bounds = canvas;
    root->anchorPoint = QPointF(0, 0);
    root->position = QPointF(0, 0);
    root->transform = Mat4::scale(scale, scale, 1);
    for (RigLayer* child : { world, overlay, cleanCard, cleanNotes, presenter }) {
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

    for (RigLayer* flat : { flatLoupe, flatSelfie }) {
        fullCanvas(flat, size);
        flat->transform = flipY();
        world->addSublayer(flat);
    }

    vignette->setFrame(canvas);
    vignette->contents = vignetteImage(w, h, pool);
    grain->setFrame(canvas);
    grain->contents = grainImage(w + 64, h + 64);
    grain->nearestFilter = true;
    overlay->addSublayer(vignette);
    overlay->addSublayer(grain);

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

void StageRig::ensureStrokeLayers(std::size_t count)
{
    while (strokePoses.size() < count) {
        RigLayer* pose = make("strokePose");
        RigLayer* stroke = make("stroke");
        stroke->transform = flipY();
        pose->addSublayer(stroke);
        cardGroupParent()->insertSublayer(pose, loupePose);
        strokePoses.push_back(pose);
        strokes.push_back(stroke);
    }
}

DisplayList StageRig::displayList() const
{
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

QImage vignetteImage(double width, double height, RowPool& pool)
{
    const int w = int(width), h = int(height);
    const double r = 0.5 * std::sqrt(double(w) * w + double(h) * h);
    return kernels::radialGradient(w, h, QPointF(w / 2.0, h / 2.0), 0.45 * r, r, QColor(0, 0, 0, 0),
        QColor::fromRgbF(0, 0, 0, 0.55f), pool);
}

QImage grainImage(double width, double height)
{
    const int w = int(width), h = int(height);
    if (w < 1 || h < 1)
        return {};
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    uint32_t state = 0x9E3779B9u;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const double g = double(state >> 8) / 16777216.0;
            const double s = 2 * g - 1;
            const uint32_t a = uint32_t(std::abs(s) * 11.475);
            row[x] = s > 0 ? (a << 24 | a << 16 | a << 8 | a) : (a << 24);
        }
    }
    return image;
}

} // namespace glyphory
