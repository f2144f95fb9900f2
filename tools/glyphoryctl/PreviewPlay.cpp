// preview-play: plays a movie through the preview's media engine. Without --device the sound
// goes to the virtual output, pulled frame by frame, so the capture is exactly what the mixer
// made; with --device it plays on the sound server's default output in real time (or, without
// one, on a virtual output paced by the clock), and the capture is taken by a tap on the
// player's sound.

#include "tools/glyphoryctl/Command.h"

#include "core/support/AtomicFile.h"
#include "core/support/Error.h"
#include "preview/engine/MoviePlayer.h"
#include "preview/engine/PreviewClock.h"
#include "preview/engine/SinkAudioOutput.h"
#include "preview/engine/VirtualAudioOutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sndfile.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace glyphory::ctl {
namespace {

using namespace glyphory::preview;

void turnUntil(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < seconds * 1000) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void writeCapture(const std::string& path, const std::vector<float>& samples, std::int64_t frames)
{
    AtomicOutputFile file(path);
    SF_INFO info {};
    info.samplerate = kMixerRate;
    info.channels = kMixerChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sf = sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE);
    if (!sf)
        throw FileError("Cannot write", path, EIO);
    const bool written = sf_writef_float(sf, samples.data(), frames) == frames;
    sf_close(sf);
    if (!written)
        throw FileError("Cannot write", path, EIO);
    file.commit();
}

int previewPlay(const Args& args)
{
    const auto files = positional(args, { "--seek", "--play", "--capture" });
    if (files.size() != 1)
        throw UsageError { "expected one movie" };
    const double seekTo = option(args, "--seek") ? number(*option(args, "--seek"), "--seek") : 0;
    const double seconds = option(args, "--play") ? number(*option(args, "--play"), "--play") : 0;
    if (seconds < 0 || seconds > 3600)
        throw UsageError { "--play takes 0 to 3600 seconds" };
    const auto capture = option(args, "--capture");
    const bool device = hasFlag(args, "--device");

    PlaybackMixer mixer;
    SystemPreviewClock clock { Clock::system() };
    MoviePlayer player(files.front(), mixer, clock);
    std::optional<bool> finished;
    player.seek(seekTo, 0, 0, [&](bool f) { finished = f; });
    turnUntil([&] { return finished.has_value(); }, 60);
    if (!finished.value_or(false))
        throw Error("The movie could not be sought: " + player.errorText().toStdString());
    std::printf("seek finished at %.3f\n", player.time());

    const auto frames = std::int64_t(std::llround(seconds * kMixerRate));
    if (!device) {
        VirtualAudioOutput output(mixer);
        if (capture)
            output.startCapture(*capture);
        player.play();
        output.render(frames);
        output.stopCapture();
    } else {
        // The tap runs on the output's thread: it only copies into room made beforehand.
        std::vector<float> taken(std::size_t(frames + kMixerRate) * kMixerChannels);
        std::atomic<std::int64_t> count { 0 };
        player.setTap([&](float* samples, int n, std::int64_t) {
            const std::int64_t at = count.load(std::memory_order_relaxed);
            const std::int64_t fit
                = std::min<std::int64_t>(n, std::int64_t(taken.size()) / kMixerChannels - at);
            if (fit > 0)
                std::memcpy(taken.data() + at * kMixerChannels, samples,
                    std::size_t(fit) * kMixerChannels * sizeof(float));
            count.store(at + std::max<std::int64_t>(fit, 0), std::memory_order_release);
        });
        // Without a sound server this is a virtual output on the clock: it still plays in time.
        const auto output = makeAudioOutput(mixer, clock,
            [](const QString& line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); });
        player.play();
        turnUntil(
            [&] { return player.time() >= seekTo + seconds - 1e-9 || player.rate() == 0; }, seconds + 10);
        player.pause();
        output->stop();
        if (capture)
            writeCapture(*capture, taken, std::min(count.load(), frames));
    }
    std::printf("played to %.3f\n", player.time());
    return 0;
}

} // namespace

GLYPHORY_CTL_COMMAND("preview-play",
    "<movie> [--seek <seconds>] [--play <seconds>] [--capture <out.wav>] [--device]",
    "Play a movie through the preview's media engine from a time for a while, on the virtual output "
    "(or the sound server with --device), and capture its sound as a 32-bit float WAV.",
    previewPlay);

} // namespace glyphory::ctl
