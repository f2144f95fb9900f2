// preview-frame, preview-transport: the lesson preview's single frames and its transport, run
// from the command line. preview-frame renders one 144-pixel-high preview frame as the preview
// screen would; preview-transport runs a script of transport commands on a virtual clock and
// prints the playhead's trace.

#include "tools/glyphoryctl/Command.h"

#include "core/support/AtomicFile.h"
#include "core/support/Error.h"
#include "preview/engine/PreviewClock.h"
#include "preview/engine/VirtualClockPlayer.h"
#include "preview/model/LessonPreviewModel.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace glyphory::ctl {
namespace {

using namespace glyphory::preview;

// Runs the lesson preview without its screen. The frame command builds a scene, hands it to the
// render engine, submits one request and turns a local event loop until a callback answers. The
// transport command splits its script into commands, loads a model on a clock that moves only
// during "wait", and prints a line after each command. Both turn Qt's event loop by hand, because
// the engine and the model deliver their results through it. Scene loading lets an Error through
// as it is and turns other standard exceptions into one with a readable prefix.
PreviewSceneResult loadPreviewScene(const std::string& bundle)
{
    try {
        return buildPreviewScene(bundle, RenderOptions::Orientation::landscape);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(std::string("The lesson cannot be loaded: ") + e.what());
    }
}

// Every argument is checked before the scene is loaded, so a mistyped command fails at once
// instead of after a slow load.
int previewFrame(const Args& args)
{
    const auto files = positional(args, { "--at", "-o" });
    if (files.size() != 1)
        throw UsageError { "expected one lesson bundle" };
    const auto at = option(args, "--at");
    if (!at)
        throw UsageError { "--at <seconds> is required" };
    const double t = number(*at, "--at");
    const auto out = option(args, "-o");
    if (!out)
        throw UsageError { "-o <out.png> is required" };
    requireExtension(*out, ".png", "-o");
    const PreviewQuality quality = hasFlag(args, "--scrub") ? PreviewQuality::scrub : PreviewQuality::full;

    const PreviewSceneResult loaded = loadPreviewScene(files.front());
    auto engine = PreviewRenderEngine::make();
    // The scene has to be in place before a frame is requested, so this blocks until the engine
    // has taken it.
    QCoro::waitFor(engine->setScene(loaded.scene));
    // A negative length would put the upper bound of the clamp below its lower one, which
    // std::clamp does not allow.
    const double duration = std::max(0.0, loaded.scene->duration());

    std::optional<PreviewFrame> frame;
    bool answered = false;
    QEventLoop loop;
    // The time is held inside the lesson: with a 60 s lesson, --at 75 draws the frame at 60 and
    // --at -2 the one at 0. The callbacks write to locals by reference, so those locals must stay
    // in scope while the loop runs. The second callback brings no picture, so the frame stays
    // empty and the command ends with an error.
    engine->submit(
        std::clamp(t, 0.0, duration), loaded.scene->look().selfiePlacement, quality,
        [&](std::optional<PreviewFrame> result) {
            frame = std::move(result);
            answered = true;
            loop.quit();
        },
        [&] { loop.quit(); });
    // The result may arrive while submit is still running. Quitting a loop that has not started
    // has no effect, so entering it then would sit out the whole timeout.
    if (!answered) {
        // Limits the wait to 60 seconds; after that the frame is still empty and the check below
        // reports it.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!frame)
        throw Error("The preview frame could not be drawn.");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!frame->image.save(&buffer, "PNG"))
        throw Error("Cannot encode the picture as PNG.");
    // The PNG is encoded in memory first, so a failed encoding throws before the output path is
    // touched.
    writeOutput(*out, std::string_view(png.constData(), std::size_t(png.size())));
    return 0;
}

// Splits "play; wait 3; seek 80" into commands.
std::vector<QStringList> parseScript(const std::string& script)
{
    // Empty pieces are dropped and runs of spaces folded, so "play;;  wait   3;" gives two
    // commands, [play] and [wait, 3]. Each list returned therefore has at least one word, which
    // lets callers read words[0] unchecked.
    std::vector<QStringList> commands;
    for (const QString& part : QString::fromStdString(script).split(QLatin1Char(';'))) {
        const QStringList words = part.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty())
            commands.push_back(words);
    }
    return commands;
}

// Takes exactly a verb and one value: "seek" and "seek 8 0" are both refused. The verb is passed
// on as the name of the value being read.
double argumentNumber(const QStringList& words)
{
    if (words.size() != 2)
        throw UsageError { "\"" + words.join(QLatin1Char(' ')).toStdString() + "\" takes one number" };
    return number(words[1].toStdString(), words[0].toStdString());
}

int previewTransport(const Args& args)
{
    const auto files = positional(args, { "--script", "--narration" });
    if (files.size() != 1)
        throw UsageError { "expected one lesson bundle" };
    const auto script = option(args, "--script");
    if (!script)
        throw UsageError { "--script '<command>; …' is required" };
    const auto commands = parseScript(*script);
    std::optional<double> narrationLength;
    if (const auto n = option(args, "--narration")) {
        narrationLength = number(*n, "--narration");
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // lengths.
        if (!(*narrationLength > 0))
            throw UsageError { "--narration takes a length above 0 seconds" };
    }

    // Declared before the model and the players that refer to it, so it is destroyed after the
    // model.
    VirtualPreviewClock clock;
    PreviewCollaborators collaborators;
    collaborators.clock = &clock;
    // With --narration, the bundle's own sound is not opened: whatever path is asked for, the
    // answer is a player of the given length on the same virtual clock.
    if (narrationLength)
        collaborators.narration = [&clock, length = *narrationLength](
                                      std::filesystem::path, bool, QString) -> QCoro::Task<PreviewNarration> {
            co_return PreviewNarration { std::make_shared<VirtualClockPlayer>(clock, length), length };
        };
    LessonPreviewModel model(collaborators);
    // Handling one event can post another, so a single pass may leave follow-up work waiting.
    // Three passes let such short chains finish without blocking when the queue is empty.
    auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
    auto print = [&](const char* what) {
        std::printf(
            "%8.3f  %-8s time=%.3f playing=%d\n", clock.now(), what, model.time(), model.isPlaying() ? 1 : 0);
    };
    // Connected before loading, so time changes raised by the load are traced too.
    QObject::connect(&model, &LessonPreviewModel::timeChanged, [&] { print("time"); });

    QCoro::waitFor(model.load(files.front(), RenderOptions::Orientation::landscape, true));
    if (!model.loadError().isNull())
        throw Error(model.loadError().toStdString());
    std::printf("loaded duration=%.3f\n", model.duration());

    // Commands are checked as they are reached, so a mistake late in the script shows up after the
    // earlier ones have run and printed.
    for (const QStringList& words : commands) {
        const QString& verb = words[0];
        if (verb == QLatin1String("play")) {
            model.play();
        } else if (verb == QLatin1String("pause")) {
            model.pause(true);
        } else if (verb == QLatin1String("toggle")) {
            model.toggle();
        } else if (verb == QLatin1String("seek")) {
            model.seek(argumentNumber(words));
        } else if (verb == QLatin1String("scrub")) {
            if (words.size() != 2 || (words[1] != QLatin1String("on") && words[1] != QLatin1String("off")))
                throw UsageError { "scrub takes on or off" };
            model.setScrubbing(words[1] == QLatin1String("on"));
        } else if (verb == QLatin1String("wait")) {
            const double seconds = argumentNumber(words);
            // NaN fails both comparisons and is refused. The upper limit means at most 144000
            // steps, well within an int.
            if (!(seconds >= 0 && seconds <= 14400))
                throw UsageError { "wait takes 0 to 14400 seconds" };
            // Whole 0.1 s steps, with the event loop turned between them so seeks finish.
            const int steps = int(std::ceil(seconds / 0.1 - 1e-9));
            for (int i = 0; i < steps; ++i) {
                settle();
                // The last step takes what is left: 0.25 s becomes steps of 0.1, 0.1 and 0.05, so
                // the clock moves by the time asked for.
                clock.advance(std::min(0.1, seconds - i * 0.1));
            }
            // Handles what the last advance set off before the playhead is printed; "wait 0" does
            // just this.
            settle();
            print("wait");
            continue;
        } else {
            throw UsageError { "unknown command \"" + verb.toStdString()
                + "\" (play, pause, toggle, seek, scrub, wait)" };
        }
        // The line is printed after queued work has run, so it shows the command's effect and not
        // the state before it.
        settle();
        print(verb.toUtf8().constData());
    }
    // Stops while the clock and the print helper are still in scope, since a time change raised
    // here would call them.
    model.stopAll();
    return 0;
}

} // namespace

GLYPHORY_CTL_COMMAND("preview-frame", "<bundle> --at <seconds> [--scrub] -o <out.png>",
    "Render one preview frame (144 pixels high) of a lesson at a time from its start.", previewFrame);
GLYPHORY_CTL_COMMAND("preview-transport", "<bundle> --script '<command>; …' [--narration <seconds>]",
    "Run preview transport commands (play, pause, toggle, seek T, scrub on|off, wait S) on a virtual "
    "clock and print the playhead's trace.",
    previewTransport);

} // namespace glyphory::ctl
