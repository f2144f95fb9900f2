// The preview transport on a 90 s lesson with no sources: the clock reads base + elapsed, a
// narration shorter than the lesson hands over to the clock, an interrupted start still plays,
// and seeks clamp, ignore broken targets and cancel pending starts.

#include "preview/engine/PreviewClock.h"
#include "preview/engine/VirtualClockPlayer.h"
#include "preview/model/LessonPreviewModel.h"
#include "tests/preview/PreviewLessons.h"
#include "tests/preview/PreviewWait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace glyphory::preview {
namespace {

using test::HandClock;
using test::settle;
using test::TempDir;

class TransportTest : public ::testing::Test {
protected:
    void load(LessonPreviewModel& model)
    {
        QCoro::waitFor(model.load(m_lesson, RenderOptions::Orientation::landscape, true));
        ASSERT_TRUE(model.isLoaded());
        ASSERT_EQ(model.duration(), 90);
    }
    // A model whose narration is a silent player of `narration` seconds on `clock` (none: no narration).
    std::unique_ptr<LessonPreviewModel> makeModel(PreviewClock& clock, std::optional<double> narration = {})
    {
        PreviewCollaborators c;
        c.clock = &clock;
        if (narration)
            c.narration = [&clock, length = *narration](
                              std::filesystem::path, bool, QString) -> QCoro::Task<PreviewNarration> {
                co_return PreviewNarration { std::make_shared<VirtualClockPlayer>(clock, length), length };
            };
        return std::make_unique<LessonPreviewModel>(c);
    }

    TempDir m_dir;
    std::filesystem::path m_lesson = test::bareLesson(m_dir.path(), 90, "Ninety");
};

TEST_F(TransportTest, ClockReadsBasePlusElapsedWhateverTheTickJitter)
{
    HandClock clock;
    auto model = makeModel(clock);
    load(*model);
    model->seek(10);
    clock.set(1000);
    model->play();
    settle();
    ASSERT_TRUE(model->isPlaying());
    ASSERT_TRUE(model->isClockRunning());
    // Late, early and bunched ticks: the playhead is always 10 + the time since play, never a
    // sum of 0.1 s steps.
    for (const double at : { 1000.13, 1000.19, 1000.42, 1000.43, 1001.0, 1003.37 }) {
        clock.tickAt(at);
        EXPECT_NEAR(model->time(), 10 + (at - 1000), 1e-9) << at;
    }
    model->pause(false);
    EXPECT_FALSE(model->isClockRunning());
    clock.tickAt(1010);
    EXPECT_NEAR(model->time(), 13.37, 1e-9);
}

TEST_F(TransportTest, NarrationShorterThanTheLesson)
{
    struct Case {
        double narration;
        double clockAfterEnd; // seconds of clock after the narration ended
        bool playingAtEnd; // still playing when the narration's item ended
        double finalTime;
    };
    for (const Case c : { Case { 60, 30, true, 90 }, Case { 89.97, 0, false, 90 } }) {
        SCOPED_TRACE(c.narration);
        VirtualPreviewClock clock;
        auto model = makeModel(clock, c.narration);
        load(*model);
        ASSERT_TRUE(model->player());
        model->play();
        settle();
        ASSERT_TRUE(model->isPlaying());
        // Play through the narration in 0.1 s ticks.
        for (int i = 0; i < int(std::ceil(c.narration * 10)) + 1; ++i) {
            clock.advance(0.1);
            settle();
        }
        EXPECT_EQ(model->isPlaying(), c.playingAtEnd);
        EXPECT_EQ(model->isClockRunning(), c.playingAtEnd);
        for (int i = 0; i < int(c.clockAfterEnd * 10) + 2; ++i) {
            clock.advance(0.1);
            settle();
        }
        EXPECT_FALSE(model->isPlaying());
        EXPECT_EQ(model->time(), c.finalTime);
    }
}

TEST_F(TransportTest, AStartInterruptedByANewerSeekStillPlays)
{
    VirtualPreviewClock clock;
    auto model = makeModel(clock, 90);
    load(*model);
    model->play();
    // One turn at a time until the start task has run: it has asked the player to seek, and
    // the seek answers on a later turn.
    for (int i = 0; i < 50 && !model->isPlaying(); ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(model->isPlaying());
    ASSERT_EQ(model->player()->rate(), 0);
    // The slider moves before that answer: this seek interrupts the start's.
    model->seek(40);
    settle();
    ASSERT_TRUE(model->isPlaying());
    EXPECT_GT(model->player()->rate(), 0);
    clock.advance(1.0);
    settle();
    EXPECT_NEAR(model->time(), 41, 1e-6);
}

TEST_F(TransportTest, SeeksClampAndIgnoreBrokenTargets)
{
    VirtualPreviewClock clock;
    auto model = makeModel(clock);
    load(*model);
    int times = 0;
    QObject::connect(model.get(), &LessonPreviewModel::timeChanged, [&] { ++times; });
    const struct {
        double target;
        double time;
    } cases[] = { { -5, 0 }, { 30, 30 }, { 30, 30 }, { 200, 90 }, { std::nan(""), 90 },
        { std::numeric_limits<double>::infinity(), 90 }, { -std::numeric_limits<double>::infinity(), 90 } };
    for (const auto& c : cases) {
        model->seek(c.target);
        EXPECT_EQ(model->time(), c.time) << c.target;
    }
    // Only real changes notify: 0 was already the time, the second 30 and the ignored seeks did nothing.
    EXPECT_EQ(times, 2);
}

TEST_F(TransportTest, StartsStopsAndRestarts)
{
    VirtualPreviewClock clock;
    auto model = makeModel(clock);
    // Duration 0 before a load: play does nothing.
    model->play();
    settle();
    EXPECT_FALSE(model->isPlaying());
    EXPECT_FALSE(model->isStartPending());

    load(*model);
    // Toggling twice before the start ran cancels it.
    model->toggle();
    EXPECT_TRUE(model->isStartPending());
    model->toggle();
    settle();
    EXPECT_FALSE(model->isPlaying());
    EXPECT_FALSE(model->isStartPending());

    // Playing from the end restarts the lesson.
    model->seek(90);
    model->play();
    EXPECT_EQ(model->time(), 0);
    settle();
    EXPECT_TRUE(model->isPlaying());
    clock.advance(2);
    EXPECT_NEAR(model->time(), 2, 1e-9);

    // Scrubbing ends playback and it stays ended afterwards.
    model->setScrubbing(true);
    EXPECT_FALSE(model->isPlaying());
    model->setScrubbing(false);
    settle();
    EXPECT_FALSE(model->isPlaying());
    EXPECT_FALSE(model->isClockRunning());
}

TEST_F(TransportTest, InstallingAPlayer)
{
    VirtualPreviewClock clock;
    auto model = makeModel(clock);
    load(*model);
    model->seek(12);

    // Not playing: the new player is put exactly at the playhead and paused.
    auto first = std::make_shared<VirtualClockPlayer>(clock, 90);
    first->play();
    model->installPlayer(first, false);
    EXPECT_EQ(first->time(), 12);
    EXPECT_EQ(first->rate(), 0);

    // alreadyStarted: position and rate are left alone.
    auto second = std::make_shared<VirtualClockPlayer>(clock, 90);
    second->seek(50, 0, 0);
    second->play();
    model->installPlayer(second, true);
    EXPECT_EQ(second->time(), 50);
    EXPECT_GT(second->rate(), 0);
    EXPECT_EQ(model->player(), second);

    // None while playing: the clock carries the playhead on; none while paused: it stays.
    model->play();
    settle();
    model->installPlayer(nullptr, false);
    EXPECT_TRUE(model->isClockRunning());
    model->pause(false);
    model->installPlayer(nullptr, false);
    EXPECT_FALSE(model->isClockRunning());
}

} // namespace
} // namespace glyphory::preview
