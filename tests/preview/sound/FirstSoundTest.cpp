// The handoff's timing on the mixer's frame clock, the first-sound tap and the log sink that
// carries their lines from the mixer thread to the main thread.

#include "preview/sound/PreviewFirstSound.h"
#include "tests/preview/PreviewWait.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace glyphory::preview {
namespace {

using namespace glyphory::test;

std::string text(const std::optional<PreviewAudioTransition::Line>& line)
{
    return line ? std::string(line->data()) : std::string("none");
}

TEST(PreviewAudioTransition, ReportsTheFirstProcessedFramesOfEachHandoffOnce)
{
    PreviewAudioTransition t;
    EXPECT_EQ(text(t.mark(false, 0, 0, 48000)), "none");
    EXPECT_EQ(text(t.mark(false, 0, 480, 0)), "none");
    EXPECT_FALSE(t.rawEnd());
    // Processed sound before any raw sound, or before the handoff starts (preroll): nothing.
    t.startHandoff();
    EXPECT_EQ(text(t.mark(true, 0, 480, 48000)), "none");
    PreviewAudioTransition u;
    EXPECT_EQ(text(u.mark(false, 48000, 960, 48000)), "none");
    EXPECT_EQ(u.rawEnd(), 48960);
    EXPECT_EQ(text(u.mark(true, 48960, 480, 48000)), "none");

    u.startHandoff();
    // Starts 480 frames (10 ms) before the raw sound mixed so far runs out.
    EXPECT_EQ(
        text(u.mark(true, 48480, 480, 48000)), "Preview audio transition decoded gap 0.0 ms overlap 10.0 ms");
    EXPECT_EQ(text(u.mark(true, 48960, 480, 48000)), "none");
    // A second handoff in the same load reports again; a gap this time.
    EXPECT_EQ(text(u.mark(false, 96000, 480, 48000)), "none");
    u.startHandoff();
    EXPECT_EQ(text(u.mark(true, 96480 + 240, 480, 48000)),
        "Preview audio transition decoded gap 5.0 ms overlap 0.0 ms");
}

struct Lines {
    QObject context;
    std::vector<QString> lines;
    PreviewLogSink sink { &context, [this](const QString& line) { lines.push_back(line); } };
};

TEST(PreviewFirstSound, RawTapLogsTheFirstAudibleSampleOnceAndProcessedNever)
{
    HandClock clock;
    clock.set(10.0);
    Lines raw;
    auto transition = std::make_shared<PreviewAudioTransition>();
    PreviewFirstSound first(clock, 9.75, raw.sink, transition, false);
    std::vector<float> silence(960, 0.00005f);
    std::vector<float> sound(960, 0.0f);
    sound[501] = -0.2f;
    first.process(silence.data(), 480, 0);
    EXPECT_FALSE(first.reported());
    first.process(sound.data(), 480, 480);
    sound[10] = 0.9f;
    first.process(sound.data(), 480, 960);
    EXPECT_EQ(transition->rawEnd(), 1440); // every raw buffer marks the transition
    settle();
    ASSERT_EQ(raw.lines.size(), 1u);
    EXPECT_EQ(raw.lines[0], QStringLiteral("Preview audio first sound 250.0 ms (decoded non-silent sample)"));

    Lines processed;
    transition->startHandoff();
    PreviewFirstSound incoming(clock, 9.75, processed.sink, transition, true);
    incoming.process(sound.data(), 480, 1440);
    incoming.process(sound.data(), 480, 1920);
    settle();
    ASSERT_EQ(processed.lines.size(), 1u);
    EXPECT_EQ(
        processed.lines[0], QStringLiteral("Preview audio transition decoded gap 0.0 ms overlap 0.0 ms"));
}

TEST(PreviewLogSink, LinesFromAnotherThreadArriveOnTheMainThreadAndStopWithTheirContext)
{
    auto lines = std::make_unique<Lines>();
    std::vector<Qt::HANDLE> threads;
    PreviewLogSink sink(&lines->context, [&](const QString& line) {
        threads.push_back(QThread::currentThreadId());
        lines->lines.push_back(line);
    });
    std::thread worker([sink] {
        sink.log("from the mixer thread");
        sink.log(QStringLiteral("from a worker"));
    });
    worker.join();
    EXPECT_TRUE(lines->lines.empty()); // posted, not written on the calling thread
    settle();
    ASSERT_EQ(lines->lines.size(), 2u);
    EXPECT_EQ(lines->lines[0], QStringLiteral("from the mixer thread"));
    for (Qt::HANDLE t : threads)
        EXPECT_EQ(t, QThread::currentThreadId());

    std::thread late([sink] { sink.log("after the model went"); });
    late.join();
    lines.reset();
    settle(); // nothing runs: the context is gone
}

} // namespace
} // namespace glyphory::preview
