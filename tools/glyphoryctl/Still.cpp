// still, contact-sheet: finished stage frames of a lesson bundle at one lesson time, one look
// at a time or every look and selfie placement side by side for review.

#include "tools/glyphoryctl/Command.h"

#include "core/json/JsonKit.h"
#include "core/support/AtomicFile.h"
#include "core/support/Error.h"
#include "render/driver/SceneSelfie.h"
#include "render/scene/LessonScene.h"
#include "render/stage/DepthCompositor.h"
#include "render/stage/pose/StagePose.h"
#include "render/stage/rig/RowPool.h"
#include "render/video/RenderProfile.h"
#include "tools/glyphoryctl/StillLayers.h"

#include <QBuffer>
#include <QPainter>

#include <cmath>
#include <cstdio>

namespace glyphory::ctl {
namespace {

// Reads an option whose value is an enum's raw name. A missing option gives the fallback, but a
// value that matches no case is a UsageError listing the accepted names, so a typo is not silently
// replaced by the fallback.
template<class E> E enumOption(const Args& args, std::string_view flag, E fallback)
{
    const auto text = option(args, flag);
    if (!text)
        return fallback;
    if (const auto v = json::enumFromRaw<E>(*text))
        return *v;
    std::string names;
    for (const auto& [value, name] : json::EnumNames<E>::cases)
        names += (names.empty() ? "" : ", ") + std::string(name);
    throw UsageError { std::string(flag) + " must be one of " + names };
}

struct StillRequest {
    LessonSceneOptions options;
    // Lesson time in seconds, not the time since the scene's start; lessonCamera does that
    // subtraction.
    double at = 0;
    std::string out;
};

// Parses what the two commands share and checks it before a lesson is loaded, so bad arguments
// fail quickly. The callers pass different default heights: 1080 for still, 270 for contact-sheet.
StillRequest readRequest(const Args& args, std::int64_t defaultHeight)
{
    // Options that take a value must be listed here: without "-o" in the list, out.png would count
    // as a second file and the request would be refused.
    const auto files = positional(args, { "--at", "--style", "--placement", "--height", "-o" });
    if (files.size() != 1)
        throw UsageError { "expected one lesson bundle" };
    StillRequest r;
    r.options.bundleURL = files.front();
    r.options.look.aspect = LessonAspect::wide; // the stage draws every frame that is not tall
    r.options.skipStageFit = true;
    const auto at = option(args, "--at");
    if (!at)
        throw UsageError { "--at <seconds> is required" };
    r.at = number(*at, "--at");
    if (r.at < 0 || r.at > LessonScene::maxDuration)
        throw UsageError { "--at must be within 0…14400 seconds" };
    // The default goes through the same parser as typed text. Only whole numbers pass: 270.5 is
    // refused because its floor is 270, so the cast below loses nothing.
    const double height
        = number(option(args, "--height").value_or(std::to_string(defaultHeight)), "--height");
    if (height < 16 || height > 4320 || height != std::floor(height))
        throw UsageError { "--height must be a whole number within 16…4320" };
    r.options.outputHeight = std::int64_t(height);
    const auto out = option(args, "-o");
    if (!out)
        throw UsageError { "-o <out.png> is required" };
    requireExtension(*out, ".png", "-o");
    r.out = *out;
    return r;
}

// Encodes in memory first, so a failed encoding is reported before the file at path is touched.
void writePng(const std::string& path, const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw Error("Cannot encode the picture as PNG.");
    writeFileAtomically(path, std::string_view(png.constData(), std::size_t(png.size())));
}

// The lesson's camera picture at lesson time `at`, as a render shows it; none without a camera
// movie or a frame there.
std::optional<QImage> lessonCamera(const LessonScene& scene, double at)
{
    const auto camera = sceneSelfie(scene);
    // Camera frames are asked for by time since the scene's start: at 12.5 with a startT of 2 asks
    // for 10.5.
    return camera ? camera->frame(at - scene.startT()) : std::nullopt;
}

// Draws one finished frame in three steps: the scene's state at the time, its layers, then the
// composited picture. The camera picture comes from the caller, so a contact sheet fetches it once
// for all its cells.
QImage renderStill(
    DepthCompositor& compositor, const LessonScene& scene, double at, const std::optional<QImage>& camera)
{
    FrameState state = scene.frame(at);
    state.selfie = camera;
    const RenderLayers layers = stillLayerSource()(state, scene.canvas());
    const auto image = compositor.render(layers, scene.canvas(), 1.0);
    if (!image)
        throw Error("The frame at " + std::to_string(at) + " s could not be drawn.");
    return *image;
}

// Errors of the project's own type keep their message; other standard exceptions get a prefix
// saying that the lesson could not be loaded.
LessonScene loadScene(const LessonSceneOptions& options)
{
    try {
        return LessonScene(options);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(std::string("The lesson cannot be loaded: ") + e.what());
    }
}

int still(const Args& args)
{
    StillRequest r = readRequest(args, 1080);
    // Set only when given: without --style or --placement the field stays as it was, and
    // enumOption's fallback does not come into play.
    if (option(args, "--style"))
        r.options.look.stageStyle = enumOption(args, "--style", StageStyle::openBook);
    if (option(args, "--placement"))
        r.options.look.placement = enumOption(args, "--placement", SelfiePlacement::edgeBottomLeft);
    const LessonScene scene = loadScene(r.options);
    DepthCompositor compositor(false, RowPool::shared(), stagePose());
    writePng(r.out, renderStill(compositor, scene, r.at, lessonCamera(scene, r.at)));
    if (RenderProfile::enabled())
        RenderProfile::report();
    return 0;
}

// A camera picture for reviewing the placements of a lesson recorded without one.
QImage standInCamera()
{
    QImage image(640, 480, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 480);
    g.setColorAt(0, QColor(70, 110, 150));
    g.setColorAt(1, QColor(30, 45, 70));
    p.fillRect(image.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(236, 200, 170));
    p.drawEllipse(QPointF(320, 200), 90, 110);
    p.setBrush(QColor(50, 60, 80));
    // Reaches from 330 to 530 on a picture 480 high, so the lower rounded corners are cut off and
    // the shape runs out of the bottom edge.
    p.drawRoundedRect(QRectF(170, 330, 300, 200), 80, 80);
    return image;
}

int contactSheet(const Args& args)
{
    const StillRequest r = readRequest(args, 270);
    // 33 frames side by side: keep the sheet to a few hundred megapixels at most.
    if (r.options.outputHeight > 720)
        throw UsageError { "--height of a contact sheet must be within 16…720" };
    const LessonScene scene = loadScene(r.options);
    std::optional<QImage> camera = lessonCamera(scene, r.at);
    const bool lessonHasCamera = camera.has_value();
    if (!camera)
        camera = standInCamera();

    const auto styles = json::allCases<StageStyle>();
    const auto placements = json::allCases<SelfiePlacement>();
    const QSize cell(int(scene.canvas().pixelWidth()), int(scene.canvas().pixelHeight()));
    constexpr int gap = 8;
    const int columns = int(placements.size()), rows = int(styles.size());
    // One gap before the first cell and one after each: three rows of 270 pixels make 8 + 3 × 278
    // = 842 pixels.
    QImage sheet(gap + columns * (cell.width() + gap), gap + rows * (cell.height() + gap),
        QImage::Format_ARGB32_Premultiplied);
    if (sheet.isNull())
        throw Error("The contact sheet is too large; choose a smaller --height.");
    sheet.fill(QColor(48, 48, 52));
    QPainter painter(&sheet);

    DepthCompositor compositor(false, RowPool::shared(), stagePose());
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            LessonScene::Restyle change;
            change.look.stageStyle = styles[std::size_t(row)];
            change.look.placement = placements[std::size_t(column)];
            // Each look starts from the scene loaded above, not from the previous cell's, so the
            // bundle is not loaded again for every cell.
            const LessonScene restyled = scene.restyled(change);
            const QImage frame = renderStill(compositor, restyled, r.at, camera);
            // Drawn unscaled, so a frame must have the cell size taken from the canvas above.
            // Column 2 of 480-pixel cells starts at 8 + 2 × 488 = 984.
            painter.drawImage(
                QPoint(gap + column * (cell.width() + gap), gap + row * (cell.height() + gap)), frame);
        }
    painter.end();
    writePng(r.out, sheet);

    std::string legend = "rows (styles):";
    for (const auto s : styles)
        legend += " " + std::string(json::rawValue(s));
    legend += "\ncolumns (placements):";
    for (const auto p : placements)
        legend += " " + std::string(json::rawValue(p));
    legend += lessonHasCamera ? "\n" : "\ncamera: a stand-in picture (the lesson has no camera recording)\n";
    std::fputs(legend.c_str(), stdout);
    return 0;
}

} // namespace

GLYPHORY_CTL_COMMAND("still",
    "<bundle> --at <seconds> [--style flat|openBook|dolly] [--placement <name>] [--height 1080] -o <out.png>",
    "Write the finished stage frame of a lesson at a time as PNG.", still);
// main refuses options that a command's usage text does not name. --style and --placement are
// absent here, so they are turned away before contactSheet runs.
GLYPHORY_CTL_COMMAND("contact-sheet", "<bundle> --at <seconds> [--height 270] -o <sheet.png>",
    "Write every stage style (rows) and selfie placement (columns) of a lesson at a time in one PNG.",
    contactSheet);

} // namespace glyphory::ctl
