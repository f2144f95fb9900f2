// look, proxy: the preview's look editing and its proxy movie, run from the command line. look
// loads a lesson into a preview model, calls the given look setters back to back without
// waiting between them (as quick clicks do), waits until every change is shown and saved, and
// writes the shown frame; proxy renders (or finds) the lesson's proxy movie in the cache.

#include "tools/glyphoryctl/Command.h"

#include "core/json/JsonKit.h"
#include "core/support/Error.h"
#include "preview/look/LessonPreviewProxy.h"
#include "preview/look/PreviewSaveQueue.h"
#include "preview/model/LessonPreviewModel.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <sstream>

namespace glyphory::ctl {
namespace {

using namespace glyphory::preview;

// Edits a lesson's look through the preview model and writes the resulting picture, or renders the
// proxy movie. The look command waits for the first frame, starts its changes, then waits in turn
// for the setters, the queued saves and the engine before it takes the image. That order matters:
// reading the image earlier could give a frame from before the changes. Values such as "1,2,3" are
// split at commas and must give the exact count asked for; a comma after the last number adds no
// part.
std::vector<double> numbers(const std::string& text, std::size_t count, std::string_view what)
{
    std::vector<double> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        out.push_back(number(part, what));
    if (out.size() != count)
        throw UsageError { std::string(what) + " takes " + std::to_string(count)
            + " numbers separated by commas" };
    return out;
}

// The values are handed over in the order typed. The indexes hold because numbers throws unless it
// found exactly three.
ShadowSettings shadow(const std::string& text, std::string_view what)
{
    const auto v = numbers(text, 3, what);
    return ShadowSettings { v[0], v[1], v[2] };
}

// Turns the event loop until `done` holds, at most `seconds`.
bool spinUntil(const std::function<bool()>& done, double seconds)
{
    // The limit is counted in turns of about 10 ms, so 60 seconds is 6000 turns; slow event
    // handlers make the real wait longer. The condition is tested before each turn, so one that
    // already holds returns at once.
    for (int i = 0; i < int(seconds * 100) && !done(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Asks once more, because the last turn may have been the one that met the condition. The
    // condition is called repeatedly and should have no side effects.
    return done();
}

int look(const Args& args)
{
    const auto files
        = positional(args, { "--card-shadow", "--ink-shadow", "--stage-style", "--selfie-crop", "-o" });
    if (files.size() != 1)
        throw UsageError { "expected one lesson bundle" };
    const auto out = option(args, "-o");
    if (!out)
        throw UsageError { "-o <out.png> is required" };
    requireExtension(*out, ".png", "-o");
    std::optional<StageStyle> stageStyle;
    if (const auto s = option(args, "--stage-style")) {
        // Read before the lesson is loaded, so an unknown style name stops the command before
        // anything is changed.
        stageStyle = json::enumFromRaw<StageStyle>(*s);
        if (!stageStyle)
            throw UsageError { "--stage-style is flat, openBook or dolly" };
    }

    LessonPreviewModel model;
    QCoro::waitFor(model.load(files.front(), RenderOptions::Orientation::landscape, true));
    if (!model.loadError().isEmpty())
        throw Error(model.loadError().toStdString());
    // Loading and drawing are waited for separately, since the model can be loaded while its image
    // is still null.
    if (!spinUntil([&] { return !model.image().isNull(); }, 60))
        throw Error("The preview frame could not be drawn.");

    // A QCoro task starts running when its function is called, so each change is under way before
    // the next setter is called. The tasks are kept here and awaited only after the last setter.
    std::vector<QCoro::Task<void>> changes;
    if (const auto s = option(args, "--card-shadow"))
        changes.push_back(model.setCardShadow(shadow(*s, "--card-shadow")));
    if (const auto s = option(args, "--ink-shadow"))
        changes.push_back(model.setInkShadow(shadow(*s, "--ink-shadow")));
    if (stageStyle)
        changes.push_back(model.setStageStyle(*stageStyle));
    // This flips the lesson's current setting instead of setting a fixed one, so running the
    // command twice brings the first state back.
    if (hasFlag(args, "--selfie-mirror"))
        model.setSelfieMirrored(!model.selfieMirrored());
    if (const auto s = option(args, "--selfie-crop")) {
        const auto v = numbers(*s, 3, "--selfie-crop");
        model.setSelfieCrop(SelfieCrop { v[0], v[1], v[2] }, true);
    }
    for (auto& change : changes)
        QCoro::waitFor(std::move(change));
    // Comes after the setters so that it covers the saves they queued, and before saveError is
    // read below.
    afterQueuedSaves().waitForFinished();
    // Both tests are needed: a change may be applied while its frame is still being drawn. A model
    // without an engine counts as not rendering.
    const bool settled = spinUntil(
        [&] { return !model.isApplying() && !(model.engine() && model.engine()->isRendering()); }, 60);
    if (!settled)
        throw Error("The look change was not shown in time.");

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!model.image().save(&buffer, "PNG"))
        throw Error("Cannot encode the picture as PNG.");
    writeOutput(*out, std::string_view(png.constData(), std::size_t(png.size())));
    // The picture is already written at this point, so a failed save still leaves it behind, and
    // the exit code of 1 tells the caller.
    if (!model.saveError().isEmpty()) {
        std::fprintf(stderr, "%s\n", model.saveError().toUtf8().constData());
        return 1;
    }
    return 0;
}

int proxy(const Args& args)
{
    const auto files = positional(args);
    if (files.size() != 1)
        throw UsageError { "expected one lesson bundle" };
    // Progress goes to stderr, which leaves the movie's path as the only thing this command prints
    // on stdout.
    const auto movie = LessonPreviewProxy::render(files.front(), RenderOptions::Orientation::landscape, true,
        LessonPreviewProxy::preview,
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }, {});
    std::printf("%s\n", movie.c_str());
    return 0;
}

} // namespace

GLYPHORY_CTL_COMMAND("look",
    "<bundle> [--card-shadow d,o,f] [--ink-shadow d,o,f] [--stage-style S] [--selfie-mirror] "
    "[--selfie-crop z,cx,cy] -o <out.png>",
    "Change a lesson's look in the preview (setters back to back), save it and write the shown frame.", look);
GLYPHORY_CTL_COMMAND("proxy", "<bundle>",
    "Render the lesson's 180p preview movie into the cache, or find it there; prints its path.", proxy);

} // namespace glyphory::ctl
