// The look change queue: operations run one at a time in queue order, waits included; a failing
// one does not hold up the rest; saveLook writes and then re-applies the saved look, reports a
// refused write, and writes nothing without a loaded lesson.

#include "tests/studio/lessonscreen/LessonScreenFixture.h"

#include <QCoroSignal>

namespace glyphory::test {
namespace {

using studio::LessonLookController;

// A door an operation waits at until the test opens it.
class Gate final : public QObject {
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    // An operation waits for this with qCoro. An emission that nobody awaits yet is lost, so a
    // test has to let the operation reach its wait before it calls open().
    void opened();
};

class LookControllerTest : public LessonScreenFixture { };

// Three operations share one log: A waits at the gate, B throws and C is plain. The order of the
// entries shows that a suspended operation keeps its turn and a failed one gives it up.
TEST_F(LookControllerTest, OperationsRunInOrderEachAfterThePreviousOneEndedWaitsIncluded)
{
    auto model = makeModel();
    LessonLookController controller(*model);
    std::vector<std::string> log;
    Gate gate;
    // The captures live in the closure and not in the coroutine's frame, so the closure has to
    // stay alive in the queue until the operation has ended, waits included.
    controller.enqueue([&]() -> QCoro::Task<void> {
        log.push_back("A start");
        co_await qCoro(&gate, &Gate::opened);
        log.push_back("A end");
    });
    controller.enqueue([&]() -> QCoro::Task<void> {
        log.push_back("B start");
        throw std::runtime_error("B fails");
        // Not reached, but it makes the lambda a coroutine. The exception is therefore kept in the
        // task and comes out where the task is awaited, not at the call.
        co_return;
    });
    controller.enqueue([&]() -> QCoro::Task<void> {
        log.push_back("C");
        co_return;
    });
    EXPECT_TRUE(log.empty()) << "enqueue returns before anything runs";
    settle();
    EXPECT_EQ(log, std::vector<std::string> { "A start" }) << "B waits for A's wait";
    // The running operation still counts: A at its gate plus B and C behind it makes 3.
    EXPECT_EQ(controller.pending(), 3u);
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return controller.pending() == 0; }));
    EXPECT_EQ(log, (std::vector<std::string> { "A start", "A end", "B start", "C" }))
        << "a failing operation does not hold up the next";

    // The queue starts again once it ran dry.
    controller.enqueue([&]() -> QCoro::Task<void> {
        log.push_back("D");
        co_return;
    });
    ASSERT_TRUE(waitUntil([&] { return controller.pending() == 0; }));
    EXPECT_EQ(log.back(), "D");
}

// The middle operation looks at the file and at the model between two saves. It can find flat in
// both places only if the first save was written and applied in full before the next operation
// began.
TEST_F(LookControllerTest, TwoQuickChangesAreWrittenAndShownInOrder)
{
    const auto bundle = copyLesson();
    auto model = makeModel();
    load(*model, bundle);
    LessonLookController controller(*model);
    // Stays empty if the middle operation never ran, which the test checks before it looks inside.
    std::optional<std::pair<std::string, StageStyle>> between;
    controller.enqueue([&]() -> QCoro::Task<void> {
        LookChange a;
        a.look.stageStyle = StageStyle::flat;
        QCoro::Task<void> save = controller.saveLook(a);
        co_await std::move(save);
    });
    controller.enqueue([&]() -> QCoro::Task<void> {
        between = std::pair { project(bundle).value("stageStyle", std::string()), model->stageStyle() };
        co_return;
    });
    controller.enqueue([&]() -> QCoro::Task<void> {
        LookChange b;
        b.look.stageStyle = StageStyle::dolly;
        QCoro::Task<void> save = controller.saveLook(b);
        co_await std::move(save);
    });
    // Nothing is awaited between the three enqueue calls, so all of them are in the queue before
    // the first has finished.
    settleQueue(controller);
    ASSERT_TRUE(between);
    EXPECT_EQ(between->first, "flat") << "A was written before B started";
    EXPECT_EQ(between->second, StageStyle::flat) << "and shown";
    EXPECT_EQ(project(bundle)["stageStyle"], "dolly");
    EXPECT_EQ(model->stageStyle(), StageStyle::dolly);
}

TEST_F(LookControllerTest, ARefusedWriteIsReportedAndThePreviewShowsTheSavedLook)
{
    // Three different stages tell the outcomes apart: openBook is saved, flat is only shown, and
    // dolly is what the refused write asks for. Ending on openBook means the saved look was
    // applied again.
    const auto bundle = copyLesson([](Project& p) { p.stageStyle = StageStyle::openBook; });
    auto model = makeModel();
    load(*model, bundle);
    LessonLookController controller(*model);
    QStringList failures;
    QObject::connect(
        &controller, &LessonLookController::writeFailed, [&](const QString& s) { failures << s; });
    // The preview shows an unsaved look; the lesson then holds an unfinished recording.
    QCoro::waitFor(
        model->applyContent({ .look = { .stageStyle = StageStyle::flat } }, QStringLiteral("test")));
    ASSERT_EQ(model->stageStyle(), StageStyle::flat);
    // Added after the load, so the lesson opens normally and only the later write is refused.
    writeFile(bundle / "journal.jsonl", "{}\n");
    const std::string before = readFile(bundle / "project.json");

    controller.enqueue([&]() -> QCoro::Task<void> {
        LookChange change;
        change.look.stageStyle = StageStyle::dolly;
        QCoro::Task<void> save = controller.saveLook(change);
        co_await std::move(save);
    });
    settleQueue(controller);
    EXPECT_EQ(readFile(bundle / "project.json"), before) << "nothing written";
    // One refused write gives one report, and the report carries a text to show.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_FALSE(failures.front().isEmpty());
    EXPECT_EQ(model->stageStyle(), StageStyle::openBook) << "the reload still ran";
}

// Leaving the screen can unload the lesson while look operations are still being queued. They then
// have to end quietly: no write, no failure report and no lesson loaded again.
TEST_F(LookControllerTest, WithoutALoadedLessonNothingIsWritten)
{
    const auto bundle = copyLesson();
    auto model = makeModel();
    load(*model, bundle);
    model->stopAll(); // as after the screen was left
    LessonLookController controller(*model);
    const std::string before = readFile(bundle / "project.json");
    // Must stay false. Having no lesson to write to is not treated as a refused write.
    bool failed = false;
    QObject::connect(&controller, &LessonLookController::writeFailed, [&] { failed = true; });
    controller.enqueue([&]() -> QCoro::Task<void> {
        LookChange change;
        change.look.stageStyle = StageStyle::dolly;
        QCoro::Task<void> save = controller.saveLook(change);
        co_await std::move(save);
        // Awaited in the same operation, after the save, to show that re-applying the look does
        // not bring the unloaded lesson back either.
        QCoro::Task<void> reload = controller.reloadLook();
        co_await std::move(reload);
    });
    settleQueue(controller);
    EXPECT_EQ(readFile(bundle / "project.json"), before);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(model->isLoaded());
}

} // namespace
} // namespace glyphory::test

#include "LookControllerTest.moc"
