// rig-demo: renders a hand-built stage rig (cards with rounded corners and shadows, the card
// glow and its floor reflection) from a small JSON scene, for checking the stage by eye.
//
// Scene:
//   { "width": 960, "height": 540, "scale": 1, "background": "#20242C", "overlay": true,
//     "cards": [ { "image": "photo.png", "frame": [x, y, w, h], "yaw": 18, "pitch": 0, "z": 0,
//                  "cornerRadius": 24, "opacity": 1,
//                  "shadow": { "opacity": 0.5, "radius": 18, "offset": [0, -14] },
//                  "glow": true, "glowColour": "#FFFFFF", "reflection": true } ] }
// Images are read relative to the scene's folder; a card without one shows a test picture.
// The first card may have a glow and a reflection; the second is the swipe card; further
// cards become stroke planes. Turns are in degrees, each about the plane's own centre, seen
// through the stage camera (eye 1600 points in front of the canvas centre).

#include "tools/glyphoryctl/Command.h"

#include "core/json/JsonKit.h"
#include "core/lesson/SafePath.h"
#include "core/support/Error.h"
#include "render/stage/DepthCompositor.h"
#include "render/stage/rig/RowPool.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <filesystem>
#include <numbers>

namespace glyphory::ctl {
namespace {

// Reads a JSON scene, checks its values, and draws it through the same stage compositor and rig
// types that the include list brings in. Pictures are loaded or painted first, one per card in the
// same order, so that a card and its image share an index. The compositor is given a callback that
// fills the rig from the scene, so the scene and the images must live until rendering is over.
// Sizes stay in points up to the compositor and are multiplied by the scale only where pixels are
// counted.
constexpr double kMaxSide = 8192; // points times scale

// These defaults are overwritten when a scene is read: a "shadow" object without an opacity gets
// 0.5, not the 0 given here.
struct DemoShadow {
    double opacity = 0;
    double radius = 3;
    QPointF offset { 0, -3 };
};

// An absent image means a painted test picture, and an absent shadow leaves the layer's own shadow
// settings alone. Frame and z are in points, turns in degrees.
struct DemoCard {
    std::optional<std::string> image;
    QRectF frame;
    double yaw = 0, pitch = 0, z = 0, cornerRadius = 0, opacity = 1;
    std::optional<DemoShadow> shadow;
    bool glow = false;
    std::optional<std::string> glowColour;
    bool reflection = false;
};

struct DemoScene {
    double width = 960, height = 540, scale = 1;
    std::optional<std::string> background;
    bool overlay = true;
    std::vector<DemoCard> cards;
};

double finiteIn(const json::In& in, std::string_view key, double fallback, double lo, double hi)
{
    const double v = in.opt<double>(key).value_or(fallback);
    if (v < lo || v > hi)
        in.fail("\"" + std::string(key) + "\" must be within " + std::to_string(lo) + "…" + std::to_string(hi)
            + ".");
    return v;
}

QPointF pointOf(const json::In& in, std::string_view key, QPointF fallback)
{
    const auto v = in.opt<std::vector<double>>(key);
    if (!v)
        return fallback;
    // The size is tested first, so the two elements are read only when both exist.
    if (v->size() != 2 || std::abs((*v)[0]) > kMaxSide || std::abs((*v)[1]) > kMaxSide)
        in.fail("\"" + std::string(key) + "\" must be two numbers within ±8192.");
    return { (*v)[0], (*v)[1] };
}

DemoScene readScene(const std::string& text)
{
    const json::Json root = json::parse(text);
    const json::In in(root);
    in.object();
    DemoScene s;
    s.width = finiteIn(in, "width", 960, 1, kMaxSide);
    s.height = finiteIn(in, "height", 540, 1, kMaxSide);
    s.scale = finiteIn(in, "scale", 1, 0.1, 4);
    // Width, height and scale can each be within range and still multiply to too much: 4000 points
    // at scale 3 would be 12000 pixels.
    if (s.width * s.scale > kMaxSide || s.height * s.scale > kMaxSide)
        in.fail("The picture would be larger than 8192 pixels on a side.");
    s.background = in.opt<std::string>("background");
    s.overlay = in.opt<bool>("overlay").value_or(true);
    if (const json::Json* cards = in.find("cards")) {
        const json::In list(*cards, in, "cards");
        // The type is tested before the size, and the limit is applied before any card is read or
        // any picture loaded.
        if (!cards->is_array() || cards->size() > 32)
            list.fail("\"cards\" must be a list of at most 32 cards.");
        for (std::size_t i = 0; i < cards->size(); ++i) {
            const json::In c((*cards)[i], list, i);
            c.object();
            DemoCard card;
            card.image = c.opt<std::string>("image");
            const auto frame = c.get<std::vector<double>>("frame");
            // The length test comes first because the rest index into the list. Width and height
            // must be above zero, while x and y may be negative so that a card can hang over the
            // canvas edge.
            if (frame.size() != 4 || !(frame[2] > 0) || !(frame[3] > 0) || frame[2] > kMaxSide
                || frame[3] > kMaxSide || std::abs(frame[0]) > kMaxSide || std::abs(frame[1]) > kMaxSide)
                c.fail("\"frame\" must be [x, y, width, height] with a positive size within 8192.");
            card.frame = QRectF(frame[0], frame[1], frame[2], frame[3]);
            // Turns stop short of 90 degrees, where a plane would be seen exactly edge-on and
            // vanish.
            card.yaw = finiteIn(c, "yaw", 0, -89, 89);
            card.pitch = finiteIn(c, "pitch", 0, -89, 89);
            // The upper limit keeps an unturned card in front of the camera: at z 1200 it is still
            // 400 points from the eye at 1600.
            card.z = finiteIn(c, "z", 0, -4000, 1200);
            card.cornerRadius = finiteIn(c, "cornerRadius", 0, 0, kMaxSide);
            card.opacity = finiteIn(c, "opacity", 1, 0, 1);
            if (const json::Json* shadow = c.find("shadow")) {
                const json::In sh(*shadow, c, "shadow");
                sh.object();
                DemoShadow d;
                // An empty "shadow" object is enough to get a shadow, with opacity 0.5, radius 3
                // and offset (0, -3).
                d.opacity = finiteIn(sh, "opacity", 0.5, 0, 1);
                d.radius = finiteIn(sh, "radius", 3, 0, 200);
                d.offset = pointOf(sh, "offset", QPointF(0, -3));
                card.shadow = d;
            }
            card.glow = c.opt<bool>("glow").value_or(false);
            card.glowColour = c.opt<std::string>("glowColour");
            card.reflection = c.opt<bool>("reflection").value_or(false);
            // The rig has a single glow layer and a single reflection layer, so a second card
            // asking for one would overwrite the first card's.
            if (i > 0 && (card.glow || card.reflection))
                c.fail("Only the first card can have a glow or a reflection.");
            s.cards.push_back(card);
        }
    }
    return s;
}

QImage testPicture(int w, int h)
{
    // A tiny frame can round to zero pixels, for example 0.4 points at scale 1. A QImage of that
    // size is null and cannot be painted on, so each side is at least 1.
    QImage image(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(250, 196, 90));
    g.setColorAt(0.5, QColor(200, 80, 120));
    g.setColorAt(1, QColor(60, 90, 200));
    p.fillRect(image.rect(), g);
    p.setPen(QPen(QColor(255, 255, 255, 160), std::max(1, w / 200)));
    for (int x = 0; x <= w; x += std::max(8, w / 12))
        p.drawLine(x, 0, x, h);
    // Uses the width here as well, so the grid cells are square whatever the picture's shape; a
    // turned or stretched card is then easy to spot.
    for (int y = 0; y <= h; y += std::max(8, w / 12))
        p.drawLine(0, y, w, y);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    // Both radii come from the width, which keeps this a true circle in the flat picture.
    p.drawEllipse(QPointF(w * 0.3, h * 0.35), w * 0.1, w * 0.1);
    return image;
}

QImage loadImage(const std::filesystem::path& folder, const std::string& relative)
{
    // Gives no path when the name would lead out of the scene's folder, and the command then stops
    // before opening anything.
    const auto path = resolveInside(folder, relative);
    if (!path)
        throw Error("The image path \"" + relative + "\" must be a relative path inside the scene's folder.");
    QImageReader reader(QString::fromStdString(path->string()));
    // Qt counts this limit in megabytes: an image that would need more than 512 MB once decoded
    // fails to load instead of using up memory.
    reader.setAllocationLimit(512);
    QImage image = reader.read();
    if (image.isNull())
        throw Error(
            "The image \"" + relative + "\" cannot be read: " + reader.errorString().toStdString() + ".");
    // Brings loaded pictures to the format the test picture has, so later steps get one kind of
    // image.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Converts degrees to radians, so a yaw of 18 becomes about 0.314. Matrix products depend on their
// order: swapping the factors would change the pose of any card that combines turns, or a turn
// with a depth.
Mat4 turn(const DemoCard& card)
{
    const double deg = std::numbers::pi / 180;
    return Mat4::rotation(card.yaw * deg, 0, 1, 0) * Mat4::rotation(card.pitch * deg, 1, 0, 0)
        * Mat4::translation(0, 0, card.z);
}

// The pose layer carries the place and the turn, and the image layer just fills it. A frame of
// [100, 50, 200, 100] puts the pose at its centre, (200, 100), and the image at (100, 50) within
// the pose. Both are unhidden here, so a layer that no card uses keeps the visibility it had.
void placePlane(RigLayer* pose, RigLayer* image, const QRectF& frame, const Mat4& transform)
{
    pose->bounds = QRectF(0, 0, frame.width(), frame.height());
    pose->position = frame.center();
    pose->transform = transform;
    image->bounds = pose->bounds;
    image->position = QPointF(frame.width() / 2, frame.height() / 2);
    image->hidden = false;
    pose->hidden = false;
}

int rigDemo(const Args& args)
{
    const auto files = positional(args, { "-o" });
    if (files.size() != 1)
        throw UsageError { "expected one scene file" };
    const auto out = option(args, "-o");
    if (!out)
        throw UsageError { "-o <out.png> is required" };
    DemoScene scene;
    try {
        scene = readScene(readInput(files.front()));
    } catch (const json::JsonError& e) {
        throw Error(std::string("The scene cannot be read: ") + e.what());
    }
    // Made absolute first because a bare name like "scene.json" has an empty parent path; this way
    // it gives the working directory.
    const std::filesystem::path folder = std::filesystem::absolute(files.front()).parent_path();
    std::vector<QImage> images;
    // Test pictures are made at the card's size in pixels, so at scale 2 a card 200 points wide
    // gets a picture 400 pixels wide.
    for (const DemoCard& card : scene.cards)
        images.push_back(card.image ? loadImage(folder, *card.image)
                                    : testPicture(int(std::lround(card.frame.width() * scene.scale)),
                                        int(std::lround(card.frame.height() * scene.scale))));

    // Everything is captured by reference and read when the compositor calls this. The layers,
    // canvas and time it is passed are ignored, since the scene alone decides what is drawn.
    const auto pose = [&](StageEffects& c, StageRig& rig, const RenderLayers&, const RenderCanvas&, double) {
        c.setPixelScale(scene.scale);
        rig.pixelRoot->backgroundColor = c.stageColour(scene.background).value_or(defaultStageColour());
        rig.world->sublayerTransform = Mat4::perspective(1600);
        rig.overlay->hidden = !scene.overlay;
        // The count is unsigned, so subtracting 2 from a scene with one card would wrap to a huge
        // number.
        const std::size_t planes = scene.cards.size() > 2 ? scene.cards.size() - 2 : 0;
        // Has to run before the loop, which indexes the stroke layers: the third card, i = 2, uses
        // stroke layer 0.
        rig.ensureStrokeLayers(planes);
        for (std::size_t i = 0; i < scene.cards.size(); ++i) {
            const DemoCard& card = scene.cards[i];
            RigLayer* poseLayer = i == 0 ? rig.cardPose : i == 1 ? rig.swipePose : rig.strokePoses[i - 2];
            RigLayer* layer = i == 0 ? rig.card : i == 1 ? rig.swipeCard : rig.strokes[i - 2];
            placePlane(poseLayer, layer, card.frame, turn(card));
            layer->contents = images[i];
            layer->opacity = card.opacity;
            // Clipping is switched on only for rounded cards; a square picture already ends at its
            // layer's edges.
            layer->masksToBounds = card.cornerRadius > 0;
            layer->cornerRadius = card.cornerRadius;
            if (card.shadow) {
                layer->shadow.opacity = card.shadow->opacity;
                layer->shadow.radius = card.shadow->radius;
                layer->shadow.offset = card.shadow->offset;
            }
            if (card.glow) {
                // The glow image carries a margin of 0.35 of its width on every side.
                const double m = 0.35 * card.frame.width();
                // For a frame of [100, 50, 200, 100] the margin is 70 and the glow's frame is [30,
                // -20, 340, 240]. The margin is equal on all sides, so the centre stays put and
                // the same turn keeps the glow lined up with the card.
                placePlane(rig.glowPose, rig.glow, card.frame.adjusted(-m, -m, m, m), turn(card));
                const auto glow = c.cardGlow(images[i]);
                // Falls back in steps: without a glow image the layer gets an empty picture, and
                // when tinting gives nothing the untinted glow is used.
                rig.glow->contents
                    = glow ? c.cardGlow(*glow, c.stageColour(card.glowColour)).value_or(*glow) : QImage();
                rig.glow->opacity = 0.8;
            }
            if (card.reflection) {
                // A card at y 50 with height 100 ends at 150, so its reflection starts at 154,
                // leaving a gap of 4 points. The reflection turns about its own centre, not the
                // card's.
                placePlane(rig.reflectionPose, rig.reflection,
                    card.frame.translated(0, card.frame.height() + 4), turn(card));
                rig.reflection->contents = c.cardReflection(images[i], card.frame).value_or(QImage());
                rig.reflection->opacity = 0.6;
            }
        }
    };
    DepthCompositor compositor(false, RowPool::shared(), pose);
    RenderCanvas canvas;
    // The canvas is given in whole points, so a fractional scene size is rounded here; the scale
    // is passed separately.
    canvas.width = std::int64_t(std::lround(scene.width));
    canvas.height = std::int64_t(std::lround(scene.height));
    canvas.scale = scene.scale;
    // The layers can be empty and the time arbitrary because the pose callback uses neither.
    const auto image = compositor.render(RenderLayers {}, canvas, 1.0);
    if (!image)
        throw Error("The stage could not be drawn at this size.");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image->save(&buffer, "PNG"))
        throw Error("The picture could not be encoded as PNG.");
    writeOutput(*out, std::string_view(png.constData(), size_t(png.size())));
    return 0;
}

GLYPHORY_CTL_COMMAND("rig-demo", "<scene.json> -o <out.png>",
    "draw a hand-built stage rig (cards, glow, reflection, shadow) for checking", rigDemo);

} // namespace
} // namespace glyphory::ctl
