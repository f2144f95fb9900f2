// The microphone recorder against a real sound server: a 1 kHz sine at 0.25 played into a
// 48 kHz null sink, recorded from its monitor (through a source mirroring it, "mic"). Skipped
// (with the reason) where no PulseAudio
// daemon can start.

#include "tests/support/PulseServer.h"

#include "studio/capture/AudioRecorder.h"
#include "studio/capture/CaptureDeviceSource.h"
#include "studio/capture/CaptureDevices.h"
#include "studio/capture/QtAudioCaptureBackend.h"

#include "core/support/SessionClock.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>
#include <csignal>
#include <cstring>

namespace glyphory {
namespace {

namespace fs = std::filesystem;
using test::runEventsUntil;
using test::runProcess;

const double kSineRms = 0.25 / std::sqrt(2.0);

struct MicrophoneFixture : ::testing::Test {
    std::unique_ptr<test::PulseServer> pulse;
    test::TempDir work;
    std::unique_ptr<QProcess> player;
    int captureModule = -1;

    void SetUp() override
    {
        pulse = std::make_unique<test::PulseServer>();
        if (!pulse->failure().empty())
            GTEST_SKIP() << "no sound server: " << pulse->failure();
        captureModule = pulse->loadNullSink("capture");
        ASSERT_GE(captureModule, 0);
        ASSERT_GE(pulse->loadMirrorSource("mic", "capture.monitor"), 0);
        ASSERT_GE(pulse->loadMirrorSource("sparemic", "spare.monitor"), 0);
        ASSERT_TRUE(pulse->setDefaultSource("sparemic"));
        const auto sine = work / "sine.wav";
        ASSERT_EQ(runProcess("sox",
                      { "-n", "-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point", sine.string(),
                          "synth", "60", "sine", "1000", "vol", "0.25" })
                      .exitCode,
            0);
        player = pulse->play("capture", sine);
        ASSERT_TRUE(player) << "the sine never reached the sound server";
    }
    void TearDown() override
    {
        player.reset();
        pulse.reset();
    }
};

std::string probe(const fs::path& file, const std::string& entries)
{
    return runProcess("ffprobe", { "-v", "error", "-show_entries", entries, "-of", "csv=p=0", file.string() })
        .out;
}

long framesOf(const fs::path& file)
{
    const auto info = runProcess("sndfile-info", { file.string() });
    QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("Frames\\s*:\\s*(\\d+)")).match(QString::fromStdString(info.out));
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

// Channel 0 as ffmpeg decodes the file.
std::vector<float> decoded(const fs::path& file)
{
    const auto r
        = runProcess("ffmpeg", { "-v", "error", "-i", file.string(), "-f", "f32le", "-ac", "1", "-" });
    if (r.exitCode != 0)
        return {};
    std::vector<float> samples(r.out.size() / sizeof(float));
    std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
    return samples;
}

// RMS of channel 0 as ffmpeg decodes the file (sox scales a float file without a peak
// chunk to full scale, so it cannot tell levels).
double decodedRms(const fs::path& file)
{
    const std::vector<float> samples = decoded(file);
    const std::size_t n = samples.size();
    if (n == 0)
        return -1;
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(n));
}

bool decodesClean(const fs::path& file)
{
    const auto r = runProcess("ffmpeg", { "-v", "error", "-i", file.string(), "-f", "null", "-" });
    return r.exitCode == 0 && r.err.empty();
}

TEST_F(MicrophoneFixture, TwentyFiveSecondsMakeThreeSegmentsOfTheSineWithItsLevel)
{
    SystemCaptureAuthorization authorization;
    AudioRecorder recorder(
        std::make_unique<QtAudioCaptureBackend>(Clock::system()), authorization, Clock::system());
    std::vector<AudioSegment> segments;
    std::vector<float> levels;
    QObject::connect(&recorder, &AudioRecorder::levelChanged, [&] { levels.push_back(recorder.level()); });
    const double sessionStart = SessionClock::now();
    recorder.start(
        work.path(), std::string("mic"), sessionStart, [&](const AudioSegment& s) { segments.push_back(s); });
    ASSERT_TRUE(recorder.isRecording());
    // 25 s of sound from the first captured frame (the sound server takes a moment to begin).
    ASSERT_TRUE(runEventsUntil([&] { return !segments.empty(); }, 10));
    runEventsUntil([&] { return SessionClock::now() - sessionStart >= segments[0].startT + 25; }, 30);
    recorder.stop();
    EXPECT_FALSE(recorder.lastError());

    ASSERT_EQ(segments.size(), 3u);
    long total = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const fs::path file = work.path() / segments[i].path;
        SCOPED_TRACE(file.string());
        EXPECT_EQ(probe(file, "stream=codec_name,sample_rate,channels"), "pcm_f32le,48000,1\n");
        const long frames = framesOf(file);
        if (i < 2) {
            EXPECT_EQ(frames, 483328);
        }
        total += frames;
        EXPECT_NEAR(decodedRms(file), kSineRms, kSineRms * 0.02);
        EXPECT_TRUE(decodesClean(file));
    }
    EXPECT_NEAR(total / 48000.0, 25.0, 0.2);
    // Back to back without a gap: each start is the last one plus its length, give or take a
    // re-anchoring when arrival times on a busy machine part from the frame count by over 20 ms.
    EXPECT_GE(segments[0].startT, 0);
    EXPECT_NEAR(segments[1].startT - segments[0].startT, 483328 / 48000.0, 0.06);
    EXPECT_NEAR(segments[2].startT - segments[1].startT, 483328 / 48000.0, 0.06);

    // The sine's level barely moves from buffer to buffer, so few changes are published.
    ASSERT_FALSE(levels.empty());
    std::vector<float> steady(levels.begin() + std::min<std::size_t>(levels.size() - 1, 2), levels.end());
    std::sort(steady.begin(), steady.end());
    EXPECT_NEAR(steady[steady.size() / 2], kSineRms, kSineRms * 0.03);
    EXPECT_NEAR(recorder.level(), kSineRms, kSineRms * 0.03);
}

TEST_F(MicrophoneFixture, AKilledRecordingLeavesItsLastSegmentReadableToTheEnd)
{
    const fs::path bundle = work / "Lesson.glyphory";
    QProcess ctl;
    ctl.start(QStringLiteral(GLYPHORY_CTL_PATH),
        { QStringLiteral("capture"), QStringLiteral("--mic"), QStringLiteral("25"),
            QStringLiteral("--device"), QStringLiteral("mic"), QStringLiteral("--dir"),
            QString::fromStdString(bundle.string()) });
    ASSERT_TRUE(ctl.waitForStarted(10000));
    // Killed 14 s in: the second segment is four seconds into its life.
    std::string out;
    ASSERT_TRUE(runEventsUntil(
        [&] {
            out += ctl.readAllStandardOutput().toStdString();
            return out.find("-0001.caf") != std::string::npos;
        },
        20))
        << out;
    const double secondOpened = SessionClock::now();
    runEventsUntil([&] { return SessionClock::now() - secondOpened >= 14 - 10.07; }, 10);
    ::kill(static_cast<pid_t>(ctl.processId()), SIGKILL);
    ASSERT_TRUE(ctl.waitForFinished(10000));

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(bundle / "audio"))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(framesOf(files[0]), 483328);
    // The cut-off segment still says "to the end of the file", which ffmpeg reads.
    const long lastFrames = static_cast<long>(decoded(files[1]).size());
    EXPECT_NEAR(lastFrames / 48000.0, 14 - 483328 / 48000.0, 0.5);
    EXPECT_EQ(probe(files[1], "stream=codec_name,sample_rate"), "pcm_f32le,48000\n");
    EXPECT_TRUE(decodesClean(files[1]));
    EXPECT_NEAR(decodedRms(files[1]), kSineRms, kSineRms * 0.02);
}

TEST_F(MicrophoneFixture, UnpluggingTheChosenMicrophoneMovesTheChoiceToTheDefaultOnce)
{
    test::TempDir settings;
    Defaults defaults(settings / "settings.ini");
    defaults.setMacMicID(std::string("mic"));
    SystemCaptureAuthorization authorization;
    QtCaptureDeviceSource source;
    CaptureDevices devices(source, authorization, defaults);
    int disconnected = 0;
    devices.onMicrophoneDisconnected = [&] { ++disconnected; };
    devices.refresh();
    ASSERT_EQ(devices.selectedMicID(), std::optional<std::string>("mic"));
    ASSERT_EQ(disconnected, 0);
    devices.setObserving(true);

    AudioRecorder recorder(
        std::make_unique<QtAudioCaptureBackend>(Clock::system()), authorization, Clock::system());
    std::vector<AudioSegment> segments;
    recorder.start(work.path(), devices.selectedMicID(), SessionClock::now(),
        [&](const AudioSegment& s) { segments.push_back(s); });
    ASSERT_TRUE(runEventsUntil([&] { return !segments.empty(); }, 10));

    ASSERT_TRUE(pulse->unloadModule(captureModule));
    ASSERT_TRUE(runEventsUntil([&] { return disconnected > 0; }, 10));
    EXPECT_EQ(devices.selectedMicID(), std::optional<std::string>("sparemic"));
    EXPECT_EQ(defaults.macMicID(), std::optional<std::string>("sparemic"));
    // Later refreshes (the list settling, another device change) find the choice present.
    devices.refresh();
    EXPECT_EQ(disconnected, 1);
    recorder.stop();
}

} // namespace
} // namespace glyphory
