// The microphone recorder's start, stop and reporting with a scripted sound source.

#include "CaptureFakes.h"
#include "tests/support/PulseServer.h"

#include "studio/capture/AudioRecorder.h"

#include "tests/support/StorageFakes.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// A sound source without a device or a thread. start() keeps the recorder's callback, buffer()
// calls it on the caller's thread and stop() drops it, so a set `deliver` means started and not
// yet stopped.
class ScriptedBackend final : public AudioCaptureBackend {
public:
    AudioInputFormat format { 48000, 2 };
    // When set, start() throws before it stores the callback, so a failed start leaves `deliver`
    // empty.
    std::optional<std::string> startFailure;
    std::optional<std::string> openedWith;
    Deliver deliver;

    AudioInputFormat open(const std::optional<std::string>& deviceId) override
    {
        openedWith = deviceId;
        return format;
    }
    void start(Deliver d) override
    {
        if (startFailure)
            throw Error(*startFailure);
        deliver = std::move(d);
    }
    void stop() override { deliver = nullptr; }
    // One 4096-frame buffer at `level` on channel 0, as the capture thread would hand it on.
    void buffer(float value, double time)
    {
        // The size fits the default two channels and does not follow `format`; a test that raises
        // the channel count has to enlarge it too.
        std::vector<float> samples(4096 * 2, value);
        deliver(samples.data(), 4096, time);
    }
};

// Members are destroyed in reverse order, so the recorder goes before the clock and the
// authorization it was built with.
struct RecorderFixture {
    test::TempDir dir;
    test::FakeClock clock;
    test::FakeAuthorization authorization;
    // Not owned: the recorder takes the backend over, and the pointer is taken before that move.
    ScriptedBackend* backend = nullptr;
    std::unique_ptr<AudioRecorder> recorder;
    std::vector<AudioSegment> segments;

    RecorderFixture()
    {
        auto b = std::make_unique<ScriptedBackend>();
        backend = b.get();
        recorder = std::make_unique<AudioRecorder>(std::move(b), authorization, clock);
    }
    void start(const std::optional<std::string>& mic = std::nullopt)
    {
        // 990 is the time that segment starts are counted from: a buffer at 1000 gives a startT of
        // 10.
        recorder->start(dir.path(), mic, 990, [this](const AudioSegment& s) { segments.push_back(s); });
    }
};

TEST(AudioRecorder, StartFailuresSayWhyAndKeepNothing)
{
    struct Case {
        const char* what;
        std::function<void(RecorderFixture&)> arrange;
        AudioRecorderError::Case error;
        std::string text;
    };
    const std::vector<Case> cases {
        { "microphone undecided",
            [](RecorderFixture& f) {
                f.authorization.statuses[CaptureKind::microphone] = CaptureAuthorizationStatus::notDetermined;
            },
            AudioRecorderError::Case::permissionDenied,
            "Microphone access is disabled. Enable it in Settings → Privacy → Microphone." },
        { "no input", [](RecorderFixture& f) { f.backend->format = {}; },
            AudioRecorderError::Case::noAudioInput, "No audio input device is available." },
        { "input refuses to start",
            [](RecorderFixture& f) { f.backend->startFailure = "the input could not be opened."; },
            AudioRecorderError::Case::engineStartFailed,
            "Audio input failed to start: the input could not be opened." },
        { "bundle is a file", [](RecorderFixture& f) { test::writeFile(f.dir / "audio", "x"); },
            AudioRecorderError::Case::directoryFailed, "Could not create audio directory: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecorderFixture f;
        // Each case changes a fresh fixture before the start, so no failure carries over to the
        // next case.
        c.arrange(f);
        try {
            f.start();
            ADD_FAILURE() << "started";
        } catch (const AudioRecorderError& e) {
            EXPECT_EQ(e.errorCase(), c.error);
            // Only the beginning is compared, because the directory case leaves the reason after
            // the colon open.
            EXPECT_EQ(std::string(e.what()).substr(0, c.text.size()), c.text);
        }
        EXPECT_FALSE(f.recorder->isRecording());
        // Holds both when the recorder gave up before reaching the backend and when the backend
        // itself threw.
        EXPECT_FALSE(f.backend->deliver);
    }
}

TEST(AudioRecorder, EachStartNumbersItsOwnSegmentsAndReportsThemOnTheMainThreadLevelFirst)
{
    RecorderFixture f;
    std::vector<std::string> events;
    QObject::connect(f.recorder.get(), &AudioRecorder::levelChanged, [&] { events.push_back("level"); });
    f.start(std::string("usb-mic"));
    EXPECT_EQ(f.backend->openedWith, std::optional<std::string>("usb-mic"));
    f.backend->buffer(0.5f, 1000);
    EXPECT_TRUE(f.segments.empty()); // posted, not run on the capture thread
    test::runEventsUntil([&] { return !f.segments.empty(); }, 5);
    // Added by hand once the wait is over, so a level signal that came later would be missing from
    // the comparison below.
    events.push_back("segment");
    EXPECT_EQ(events, (std::vector<std::string> { "level", "segment" }));
    // Every sample is 0.5, so peak and root mean square are equal and the check does not depend on
    // which of them the level is.
    EXPECT_FLOAT_EQ(f.recorder->level(), 0.5f);
    EXPECT_NEAR(f.segments[0].startT, 10, 1e-9);

    f.start(); // a start while recording stops the first recording
    // The new start clears the 0.5 left by the first recording before any new buffer arrives.
    EXPECT_EQ(f.recorder->level(), 0.0f);
    f.backend->buffer(0.25f, 1001);
    // The list is not cleared between starts, so two means one segment from each recording.
    test::runEventsUntil([&] { return f.segments.size() == 2; }, 5);
    f.recorder->stop();
    EXPECT_FALSE(f.recorder->isRecording());
    EXPECT_FALSE(f.recorder->lastError());

    // Both segments must carry number 0000, since numbering begins again with each start; only the
    // 36-character id tells the files apart.
    const std::regex name(R"(audio/audio-([0-9A-F-]{36})-0000\.caf)");
    std::set<std::string> ids;
    for (const auto& s : f.segments) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(s.path, m, name)) << s.path;
        ids.insert(m[1]);
        // Segment paths are relative to the folder given to start().
        EXPECT_TRUE(fs::exists(f.dir.path() / s.path));
    }
    EXPECT_EQ(ids.size(), 2u);
}

} // namespace
} // namespace glyphory
