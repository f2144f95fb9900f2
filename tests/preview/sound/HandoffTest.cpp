// The lesson preview model with its sound: the raw narration first, then the processed sound
// through a crossfade scheduled on the mixer's frames, the cache on the next load, and the
// handoff cut short by a newer load. The mixer is pulled by the test (virtual output), so every
// frame is accounted for.

#include "preview/engine/MixerPlayer.h"
#include "preview/engine/VirtualAudioOutput.h"
#include "preview/model/LessonPreviewModel.h"
#include "preview/sound/PlaybackRegistry.h"
#include "tests/preview/PreviewWait.h"
#include "tests/preview/sound/SoundFixtures.h"

#include <QCoroTask>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace glyphory::preview {
namespace {

namespace fs = std::filesystem;
using namespace glyphory::test;

constexpr std::int64_t kPeriod = 480; // the test's mixer period: 10 ms

// A lesson whose take is a steady tone at -30 LUFS with one full-scale click: the raw narration
// plays it at its recorded level (the click caps the gain), the processed sound at -16 LUFS.
// Same sound at two gains, so any misalignment in the fade would show as a dip.
fs::path clickedTake(const fs::path& parent)
{
    fs::path bundle = narratedLesson(parent, 6, { { "audio/take.wav", 0 } }, "Handoff");
    Sound take = atLoudness(tone(6, 0.5, 500), -30); // whole cycles in every 10 ms window
    take.samples[2400] = 1.0f;
    writeSound(bundle / "audio/take.wav", take);
    return bundle;
}

struct World {
    TempDir dir;
    PlaybackMixer mixer;
    HandClock clock;
    PlaybackRegistry registry { [](const QString&) {} };
    PreviewSound sound { mixer, clock, registry, dir / "preview-audio" };
    VirtualAudioOutput output { mixer };
    std::vector<QString> lines;
    std::unique_ptr<LessonPreviewModel> model;

    World()
    {
        PreviewCollaborators collaborators;
        collaborators.sound = &sound;
        collaborators.clock = &clock;
        model = std::make_unique<LessonPreviewModel>(
            collaborators, [this](const QString& line) { lines.push_back(line); });
        registry.activate(model->playbackOwner());
    }
    // Plays as soon as the raw narration is installed, long before the processed sound is ready.
    void playOnFirstPlayer()
    {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(model.get(), &LessonPreviewModel::playerChanged, model.get(), [this, once] {
            if (model->player() && !model->isPlaying()) {
                QObject::disconnect(*once);
                model->play();
            }
        });
    }
    ~World()
    {
        // Cancelled work still lets go of its players on the mixer: wait for it first.
        model->stopAll();
        EXPECT_TRUE(waitUntil([&] { return !model->hasAudioWork(); }, 60));
        model.reset();
    }

    void load(const fs::path& bundle, bool removePenTaps = false)
    {
        QCoro::waitFor(model->load(bundle, RenderOptions::Orientation::landscape, removePenTaps));
    }
    void render(std::int64_t frames)
    {
        for (std::int64_t done = 0; done < frames; done += kPeriod) {
            output.render(kPeriod);
            QCoreApplication::processEvents();
        }
    }
    std::optional<QString> line(const QString& prefix) const
    {
        for (const QString& l : lines)
            if (l.startsWith(prefix))
                return l;
        return std::nullopt;
    }
    bool hasLine(const QString& prefix) const { return line(prefix).has_value(); }
};

double soxRms(const fs::path& wav, std::int64_t frame)
{
    const auto r = runProcess(
        "sox", { wav.string(), "-n", "trim", std::to_string(double(frame) / kMixerRate), "0.01", "stat" });
    const auto at = r.err.find("RMS     amplitude:");
    EXPECT_NE(at, std::string::npos) << r.err;
    return at == std::string::npos ? 0 : std::stod(r.err.substr(at + 18));
}

TEST(ProcessedAudioHandoff, WhilePlayingTheFadeIsScheduledOnMixerFramesAndSumsToOne)
{
    World w;
    const fs::path bundle = clickedTake(w.dir.path());
    const fs::path capture = w.dir / "capture.wav";
    w.output.startCapture(capture);
    w.playOnFirstPlayer();
    w.load(bundle);
    const auto raw = w.model->liveAudioPlayer();
    ASSERT_TRUE(raw);
    ASSERT_EQ(w.model->player(), raw);
    ASSERT_TRUE(waitUntil([&] { return raw->rate() > 0; }));
    w.render(kMixerRate); // a second of the raw narration
    ASSERT_TRUE(w.hasLine(QStringLiteral("Preview audio first sound ")));

    // The preparation builds, exports and seeks without the mixer moving; the handoff then
    // schedules the processed player 2,400 frames ahead.
    ASSERT_TRUE(waitUntil([&] { return w.model->audioTransition()->handoffStarted(); }));
    const std::int64_t scheduled = w.mixer.position();
    const auto incoming = w.model->fadingAudioPlayer();
    ASSERT_TRUE(incoming);
    w.render(2400 + 7200);
    ASSERT_TRUE(waitUntil(
        [&] {
            w.render(kPeriod);
            return w.hasLine(QStringLiteral("Preview audio processed swap "));
        },
        30));
    w.output.stopCapture();

    EXPECT_EQ(w.model->liveAudioPlayer(), incoming);
    EXPECT_EQ(w.model->player(), incoming);
    EXPECT_FALSE(w.model->fadingAudioPlayer());
    EXPECT_EQ(raw->rate(), 0);
    EXPECT_EQ(raw->volume(), 1);
    EXPECT_EQ(incoming->volume(), 1);
    EXPECT_GT(incoming->rate(), 0);

    const auto transition = w.line(QStringLiteral("Preview audio transition decoded gap "));
    ASSERT_TRUE(transition);
    const auto m
        = QRegularExpression(QStringLiteral("gap ([0-9.]+) ms overlap ([0-9.]+) ms")).match(*transition);
    ASSERT_TRUE(m.hasMatch());
    EXPECT_LE(m.captured(1).toDouble() + m.captured(2).toDouble(), 10.0) << transition->toStdString();

    // RMS in 10 ms windows: the raw level up to the start, then rising without a dip to the
    // processed level, reached 7,200 frames later.
    const std::int64_t start = scheduled + 2400;
    const double rawLevel = soxRms(capture, start - 2 * kPeriod);
    const double processedLevel = soxRms(capture, start + 7200 + kPeriod);
    EXPECT_NEAR(20 * std::log10(processedLevel / rawLevel), 14, 1.0);
    EXPECT_NEAR(soxRms(capture, start - kPeriod), rawLevel, rawLevel * 0.01);
    EXPECT_GT(soxRms(capture, start), rawLevel * 1.05);
    double previous = rawLevel;
    for (std::int64_t at = start; at < start + 7200; at += kPeriod) {
        const double level = soxRms(capture, at);
        EXPECT_GE(level, previous * 0.999) << "at frame " << at - start << " of the fade";
        previous = level;
    }
    EXPECT_NEAR(previous, processedLevel, processedLevel * 0.1);

    // The next load starts with the cached processed sound, and loadAudio leaves it alone.
    w.lines.clear();
    w.load(bundle);
    EXPECT_TRUE(w.hasLine(QStringLiteral("Preview audio processed cache hit")));
    EXPECT_FALSE(w.model->isPreparingAudio());
    const auto cached = w.model->liveAudioPlayer();
    QCoro::waitFor(w.model->loadAudio(w.model->scene(), w.model->scene()->audioSegments()));
    EXPECT_EQ(w.model->liveAudioPlayer(), cached);
}

TEST(ProcessedAudioHandoff, ANewLoadDuringTheFadeRestoresBothVolumesAndPausesTheIncomingPlayer)
{
    World w;
    const fs::path bundle = clickedTake(w.dir.path());
    w.playOnFirstPlayer();
    w.load(bundle);
    const auto raw = w.model->liveAudioPlayer();
    ASSERT_TRUE(waitUntil([&] { return raw && raw->rate() > 0; }));
    w.render(kMixerRate / 2);
    ASSERT_TRUE(waitUntil([&] { return w.model->audioTransition()->handoffStarted(); }));
    const auto incoming = w.model->fadingAudioPlayer();
    ASSERT_TRUE(incoming);
    w.output.render(2400 + 3600); // halfway through the fade
    EXPECT_EQ(raw->volume(), 0); // ramping out

    const fs::path other = clickedTake(w.dir / "other");
    w.load(other);
    ASSERT_TRUE(waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return incoming->rate() == 0 && incoming->volume() == 1 && raw->volume() == 1;
        },
        10));
    EXPECT_NE(w.model->liveAudioPlayer(), incoming);
    EXPECT_NE(w.model->fadingAudioPlayer(), incoming);
    EXPECT_FALSE(w.hasLine(QStringLiteral("Preview audio processed swap ")));
}

TEST(ProcessedAudioHandoff, PausedThePreviewTakesOverSilentlyAtTheRawTime)
{
    World w;
    const fs::path bundle = clickedTake(w.dir.path());
    w.load(bundle);
    const auto raw = w.model->liveAudioPlayer();
    ASSERT_TRUE(raw);
    w.model->seek(2.5);
    ASSERT_TRUE(waitUntil([&] { return w.hasLine(QStringLiteral("Preview audio processed swap ")); }, 60));
    const auto processed = w.model->liveAudioPlayer();
    EXPECT_NE(processed, raw);
    EXPECT_EQ(w.model->player(), processed);
    EXPECT_EQ(processed->rate(), 0);
    EXPECT_NEAR(processed->time(), 2.5, 1e-6);
    EXPECT_FALSE(w.model->audioTransition()->handoffStarted());
    EXPECT_FALSE(w.hasLine(QStringLiteral("Preview audio transition decoded gap ")));
}

} // namespace
} // namespace glyphory::preview
