// capture: the desktop's microphones and cameras, and short recordings with them, for people
// checking a machine and for the capture tests (which kill it mid-recording).

#include "tools/glyphoryctl/Command.h"
#include "tools/glyphoryctl/ToolAuthorization.h"

#include "studio/capture/AudioRecorder.h"
#include "studio/capture/CameraRecorder.h"
#include "studio/capture/CaptureDeviceSource.h"
#include "studio/capture/QtAudioCaptureBackend.h"
#include "studio/capture/SyntheticFrameSource.h"

#include "core/support/Clock.h"
#include "core/support/SessionClock.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QTimer>

#include <cstdio>
#include <filesystem>

namespace glyphory::ctl {
namespace {

namespace fs = std::filesystem;

// The flag must be present, because the option is dereferenced unchecked; runCapture tests for it
// before calling.
double seconds(const Args& args, std::string_view flag)
{
    const double s = number(*option(args, flag), flag);
    // The upper limit of one day also keeps the later conversion to milliseconds within an int:
    // 86400 s is 86,400,000 ms, well below 2,147,483,647.
    if (!(s > 0) || s > 24 * 3600)
        throw UsageError { std::string(flag) + " takes a number of seconds above 0" };
    return s;
}

fs::path bundleFolder(const Args& args)
{
    const auto dir = option(args, "--dir");
    if (!dir)
        throw UsageError { "--dir names the lesson bundle to record into" };
    return fs::path(*dir);
}

// One tab-separated line per device. The default is recognised by comparing ids, and no line is
// marked when the source reports no default.
int listDevices()
{
    QtCaptureDeviceSource source;
    const auto defaultMic = source.defaultMicrophone();
    const auto defaultCamera = source.defaultCamera();
    for (const auto& d : source.microphones())
        std::printf("microphone\t%s\t%s%s\n", d.id.c_str(), d.name.c_str(),
            defaultMic && defaultMic->id == d.id ? "\t(default)" : "");
    for (const auto& d : source.cameras())
        std::printf("camera\t%s\t%s%s\n", d.id.c_str(), d.name.c_str(),
            defaultCamera && defaultCamera->id == d.id ? "\t(default)" : "");
    return 0;
}

// Starts the recorder, then runs the Qt event loop until a single-shot timer ends it. The exit
// code is 1 if a failure was reported through the callback or left in lastError().
int recordMicrophone(double duration, const std::optional<std::string>& device, const fs::path& bundle)
{
    ToolAuthorization authorization;
    AudioRecorder recorder(
        std::make_unique<QtAudioCaptureBackend>(Clock::system()), authorization, Clock::system());
    const double start = SessionClock::now();
    // Captured by reference in the failure callback, so it has to live in this function until
    // recording has stopped.
    int failures = 0;
    recorder.start(
        bundle, device, start,
        [](const AudioSegment& s) {
            std::printf("segment\t%s\tstart %.4f\n", s.path.c_str(), s.startT);
            // Stdout is buffered when it goes to a pipe. Without the flush, a reader would lose
            // the segment lines if the process were killed mid-recording.
            std::fflush(stdout);
        },
        [&failures](const std::string& text) {
            ++failures;
            std::fprintf(stderr, "glyphoryctl: %s\n", text.c_str());
        });
    QTimer levels;
    QObject::connect(&levels, &QTimer::timeout, [&] {
        std::printf("level\t%.4f\n", recorder.level());
        std::fflush(stdout);
    });
    levels.start(1000);
    // Set before exec() but able to fire only once the loop runs, so the duration counts from here
    // and not from the start of the recorder.
    QTimer::singleShot(static_cast<int>(duration * 1000), [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    // Stop comes before the lastError() check so that an error raised while finishing still
    // decides the exit code.
    recorder.stop();
    if (recorder.lastError()) {
        std::fprintf(stderr, "glyphoryctl: %s\n", recorder.lastError()->c_str());
        return 1;
    }
    return failures ? 1 : 0;
}

int recordSyntheticCamera(double duration, const fs::path& bundle)
{
    ToolAuthorization authorization;
    // The movie path lies in the bundle's video folder, which may not exist yet; the call does
    // nothing when it does.
    fs::create_directories(bundle / "video");
    const fs::path movie = bundle / "video" / "camera.mov";
    CameraRecorder recorder(std::make_unique<SyntheticFrameSource>(Clock::system()),
        std::make_unique<FragmentedMovieOutput>(), authorization);
    int failures = 0;
    // Set before the preview starts, so that an error while starting is counted too.
    recorder.onError = [&failures](const std::string& text) {
        ++failures;
        std::fprintf(stderr, "glyphoryctl: %s\n", text.c_str());
    };
    recorder.startPreview(SyntheticFrameSource::kDeviceID);
    recorder.startRecording(movie);
    std::printf("recording\t%s\n", movie.c_str());
    std::fflush(stdout);
    // Stopping is asynchronous. The timer only begins it, and the loop runs on until the future
    // finishes, so the process does not quit while the movie is still being completed.
    QTimer::singleShot(static_cast<int>(duration * 1000), [&] {
        auto* watcher = new QFutureWatcher<void>(qApp);
        QObject::connect(watcher, &QFutureWatcher<void>::finished, [] { QCoreApplication::quit(); });
        // The future is set after the signal is connected, since one that is already finished
        // could otherwise report before anyone listens and the loop would never quit.
        watcher->setFuture(recorder.stopRecording());
    });
    QCoreApplication::exec();
    // Reports posted while the loop ended still count.
    QCoreApplication::processEvents();
    // The movie line is printed only when no error was counted, so a caller can take it as the
    // sign of success.
    if (failures)
        return 1;
    std::printf("movie\t%s\n", movie.c_str());
    return 0;
}

// The first matching flag wins, in the order --list, --mic, --camera-synthetic. The flag checks
// here are also what seconds() relies on.
int runCapture(const Args& args)
{
    if (hasFlag(args, "--list"))
        return listDevices();
    if (option(args, "--mic"))
        return recordMicrophone(seconds(args, "--mic"), option(args, "--device"), bundleFolder(args));
    if (option(args, "--camera-synthetic"))
        return recordSyntheticCamera(seconds(args, "--camera-synthetic"), bundleFolder(args));
    throw UsageError { "choose --list, --mic or --camera-synthetic" };
}

} // namespace

GLYPHORY_CTL_COMMAND("capture",
    "--list | --mic <seconds> [--device <id>] --dir <bundle> | --camera-synthetic <seconds> --dir <bundle>",
    "list microphones and cameras, or record the microphone into segments or a synthetic camera into a movie",
    runCapture);

} // namespace glyphory::ctl
