/*
 * Draws single lesson pictures and saves them as PNG files. Requested times are first snapped to
 * the frame grid and sorted, then one composer draws them in turn. Each picture is optionally
 * sharpened, encoded in memory and written to disk before the next is begun. A failure at any step
 * throws and ends the run.
 */
#include "render/driver/Stills.h"

#include "core/support/AtomicFile.h"
#include "render/stage/DepthCompositor.h"
#include "render/stage/rig/RowPool.h"
#include "render/video/RenderError.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace glyphory {

std::string Stills::fileName(double seconds)
{
    char name[64];
    std::snprintf(name, sizeof name, "frame-%.2f.png", seconds);
    return name;
}

std::string Stills::shortest(double seconds)
{
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, seconds);
    // The shortest form of 3.0 is "3", so ".0" is added. Text with a point or an exponent stays as
    // it is, and so do infinity and NaN.
    std::string s(text, r.ptr);
    if (std::isfinite(seconds) && s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

double Stills::snapped(double t, std::int64_t fps)
{
    // At 30 fps, 1.03 s gives 30.9, rounded to frame 31, and so 31 / 30 = 1.0333 s. A zero fps is
    // refused before the division below.
    const double n = std::round(t * double(fps));
    // 2^53: past it frame indices are no longer whole numbers a double holds exactly.
    if (!std::isfinite(n) || std::fabs(n) > 9007199254740992.0 || fps <= 0)
        throw RenderError::failed("stage compositor failed at " + shortest(t) + " s");
    return n / double(fps);
}

void Stills::write(const LessonSceneProtocol& scene, SelfieFrames* selfie, const RenderOptions& options,
    const LessonDrawingFactory& drawing)
{
    if (options.stillsAt.empty())
        return;
    const RenderCanvas canvas = scene.canvas();
    // Snapping the whole list first lets a bad time throw before the folder is created.
    std::vector<double> times;
    for (const double t : options.stillsAt)
        times.push_back(snapped(t, canvas.fps));
    // Duplicates stay in the list: at 30 fps, 0.50 and 0.51 both become frame 15, which is drawn
    // twice under one file name.
    std::stable_sort(times.begin(), times.end());

    ComposerSetup setup;
    setup.scene = &scene;
    setup.canvas = canvas;
    setup.fastPreview = options.fastPreview;
    setup.sharpen = false; // sharpened below, as a whole picture
    LessonComposer composer(setup, drawing(setup));

    const auto folder = options.outDir / "stills";
    std::filesystem::create_directories(folder);
    std::unique_ptr<RowPool> pool;
    for (const double T : times) {
        // The scene is asked on the lesson clock, so startT is added; the selfie and the frame
        // index take the time from the start of the window.
        FrameState state = scene.frame(scene.startT() + T);
        state.selfie = selfie ? selfie->frame(T) : std::nullopt;
        auto image = composer.picture(state, std::int64_t(std::llround(T * double(canvas.fps))));
        if (!image || image->isNull())
            throw RenderError::failed("stage compositor failed at " + shortest(T) + " s");
        if (options.sharpen && !options.fastPreview) {
            // Created for the first picture that needs sharpening and reused for the rest.
            if (!pool)
                pool = std::make_unique<RowPool>(1);
            DepthCompositor::sharpen(*image, int(canvas.pixelHeight()), *pool);
            if (image->isNull())
                throw RenderError::failed("final sharpening failed at " + shortest(T) + " s");
        }
        const auto file = folder / fileName(T);
        // The PNG is encoded in memory first, so an encoding failure leaves no file for this
        // picture.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.canWrite())
            throw RenderError::png("cannot create " + file.string());
        if (!writer.write(*image))
            throw RenderError::png("cannot write " + file.string());
        try {
            writeFileAtomically(file, std::string_view(bytes.constData(), size_t(bytes.size())));
        } catch (const FileError& e) {
            throw RenderError::png("cannot write " + file.string() + ": " + e.what());
        }
    }
}

} // namespace glyphory
