// The clock and its timers: the machine's on Qt timers, and the hand-moved one tests drive.

#include "core/support/Clock.h"
#include "testing/ManualClock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {
namespace {

using test::ManualClock;

// Advancing from 100 to 103 must stop at each due time on the way, so a callback reads its own
// time from the clock and not the end of the advance.
TEST(ManualClock, AdvanceRunsDueTimersInOrderEachAtItsOwnTime)
{
    ManualClock clock(100);
    std::vector<std::string> ran;
    std::vector<Clock::Scheduled> handles;
    auto note = [&](const std::string& name) {
        // Tenths of a second as a whole number keep the half seconds visible: 100.5 becomes 1005.
        // The name is captured by copy because the callback outlives the argument of note.
        return [&, name] { ran.push_back(name + "@" + std::to_string(int(clock.uptime() * 10))); };
    };
    // The handles are kept in the vector because a dropped handle takes its timer with it.
    handles.push_back(clock.schedule(2, note("b")));
    handles.push_back(clock.schedule(1, note("a")));
    handles.push_back(clock.schedule(2, note("b2"))); // a tie runs in the order scheduled
    handles.push_back(clock.schedule(5, note("late")));
    // One timer schedules two more: one due inside this advance, one after it.
    handles.push_back(clock.schedule(0.5, [&] {
        ran.push_back("chain@" + std::to_string(int(clock.uptime() * 10)));
        // Delays count from the callback's own time, 100.5, so "inner" is due at 101.5 and still
        // runs between "a" and "b", while "beyond" is due at 110.5.
        handles.push_back(clock.schedule(1, note("inner")));
        handles.push_back(clock.schedule(10, note("beyond")));
    }));

    clock.advance(3);
    EXPECT_EQ(ran, (std::vector<std::string> { "chain@1005", "a@1010", "inner@1015", "b@1020", "b2@1020" }));
    EXPECT_DOUBLE_EQ(clock.uptime(), 103);
    // What is left is "late" at 105 and "beyond" at 110.5.
    EXPECT_EQ(clock.pendingTimers(), 2U);
    ASSERT_TRUE(clock.nextDue());
    EXPECT_DOUBLE_EQ(*clock.nextDue(), 105);

    ran.clear();
    clock.advance(0); // nothing due yet
    EXPECT_TRUE(ran.empty());
    // This ends exactly at 105, and a timer due at the very end of an advance still runs.
    clock.advance(2);
    EXPECT_EQ(ran, (std::vector<std::string> { "late@1050" }));
}

// Each case leaves a timer of one second without a live handle by a different route. The shared
// check then advances well past its due time and expects no run and nothing pending.
TEST(ManualClock, CancelledOrDroppedHandlesNeverRun)
{
    struct Case {
        const char* name;
        // Makes the timer under test and does what its case does to its handle.
        std::function<void(ManualClock&, std::optional<Clock::Scheduled>&, Clock::Scheduled&, int&)> act;
    };
    const Case cases[] {
        { "cancel",
            [](ManualClock& c, auto& victim, auto&, int& runs) {
                victim = c.schedule(1, [&runs] { ++runs; });
                victim->cancel();
            } },
        { "drop", [](ManualClock& c, auto&, auto&, int& runs) { (void)c.schedule(1, [&runs] { ++runs; }); } },
        { "replaced",
            [](ManualClock& c, auto& victim, auto&, int& runs) {
                victim = c.schedule(1, [&runs] { ++runs; });
                *victim = Clock::Scheduled {};
            } },
        // An earlier timer cancels it from its own callback.
        { "cancelled by an earlier timer",
            [](ManualClock& c, auto& victim, auto& earlier, int& runs) {
                // The callback holds a reference to the optional, which is still empty here and
                // filled on the next line. It runs at 0.5 s, before the victim is due at 1 s.
                earlier = c.schedule(0.5, [&victim] { victim->cancel(); });
                victim = c.schedule(1, [&runs] { ++runs; });
            } },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ManualClock clock;
        // The handles are declared after the clock and so destroyed before it; the next test
        // covers the opposite order.
        std::optional<Clock::Scheduled> victim;
        Clock::Scheduled earlier;
        int runs = 0;
        k.act(clock, victim, earlier, runs);
        clock.advance(10);
        EXPECT_EQ(runs, 0);
        // A cancelled timer must leave the clock's list, not just be passed over when its time
        // comes.
        EXPECT_EQ(clock.pendingTimers(), 0U);
    }
}

TEST(ManualClock, HandleOutlivingTheClockIsHarmless)
{
    Clock::Scheduled kept;
    {
        ManualClock clock;
        // The handle moves out to the outer variable, so its timer is still pending when the clock
        // is destroyed at the end of this block. The cancel afterwards, and the handle's own
        // destruction, must cope with a clock that is gone.
        kept = clock.schedule(1, [] {});
    }
    kept.cancel();
}

TEST(ManualClock, EveryRunsEachDuePeriodInOrderUntilItsHandleGoes)
{
    struct Case {
        const char* name;
        int cancelInsideRun; // the run whose callback cancels the handle; 0: none
        bool dropAtOnce;
        std::vector<std::string> ran; // over one advance of 3.5 s
        std::size_t pending;
    };
    // The clock goes from 100 to 103.5, so the periods fall at 101, 102 and 103 with the one-shot
    // at 101.5 between them. A repeat that is still live keeps one pending timer, its next period
    // at 104.
    const Case cases[] {
        { "several periods in one advance", 0, false, { "tick@1010", "once@1015", "tick@1020", "tick@1030" },
            1 },
        { "cancelled inside its callback", 2, false, { "tick@1010", "once@1015", "tick@1020" }, 0 },
        { "handle dropped", 0, true, { "once@1015" }, 0 },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ManualClock clock(100);
        std::vector<std::string> ran;
        int runs = 0;
        std::optional<Clock::Scheduled> repeating;
        repeating = clock.every(1, [&] {
            ran.push_back("tick@" + std::to_string(int(clock.uptime() * 10)));
            // The count is raised before the comparison, so it starts at 1 and a case with 0 never
            // cancels.
            if (++runs == k.cancelInsideRun)
                repeating->cancel();
        });
        // A one-shot between two periods runs between them.
        Clock::Scheduled once
            = clock.schedule(1.5, [&] { ran.push_back("once@" + std::to_string(int(clock.uptime() * 10))); });
        if (k.dropAtOnce)
            repeating.reset();
        clock.advance(3.5);
        EXPECT_EQ(ran, k.ran);
        EXPECT_EQ(clock.pendingTimers(), k.pending);
        // Dropping the handle must remove the repeat that is still waiting, and must do no harm
        // where it was already cancelled or dropped.
        repeating.reset();
        EXPECT_EQ(clock.pendingTimers(), 0U);
    }
}

// The clock and the list are held by reference across the wait, so both must outlive the task.
QCoro::Task<void> sleepThenNote(const Clock& clock, double seconds, std::vector<double>& woke)
{
    QCoro::Task<void> sleeping = clock.sleep(seconds);
    co_await std::move(sleeping);
    woke.push_back(clock.uptime());
}

TEST(ManualClock, SleepResumesWhenItsTimeComes)
{
    ManualClock clock(0);
    std::vector<double> woke;
    // The tasks are started longest sleep first, so the order of the wake times shows that due
    // time decides and not the order of the calls.
    QCoro::Task<void> later = sleepThenNote(clock, 2, woke);
    QCoro::Task<void> sooner = sleepThenNote(clock, 1, woke);
    QCoro::Task<void> now = sleepThenNote(clock, 0, woke);
    EXPECT_TRUE(woke.empty()); // even a sleep of 0 waits for the clock
    clock.advance(1.5);
    // The clock stands at 1.5, but the entries are 0 and 1: each coroutine resumes while the clock
    // shows its own due time.
    EXPECT_EQ(woke, (std::vector<double> { 0, 1 }));
    clock.advance(5);
    EXPECT_EQ(woke, (std::vector<double> { 0, 1, 2 }));
    EXPECT_EQ(clock.pendingTimers(), 0U);
}

// Spins the calling thread's loop until `done` or a generous limit; the limit is a guard only.
bool spinUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(20'000);
    // Waiting for events blocks until one arrives, and only then is the condition checked again. A
    // change made on another thread must therefore also post an event here, or it goes unnoticed
    // until the guard fires.
    while (!done() && guard.isActive())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    // The condition is asked once more, so one that came true just as the guard ran out still
    // counts.
    return done();
}

TEST(SystemClock, ScheduleRunsOnTheAskingThreadsLoopAndCancelledOnesNever)
{
    QThread worker;
    worker.start();
    // This object lives on the worker thread, so calls invoked on it run in that thread's event
    // loop.
    QObject onWorker;
    onWorker.moveToThread(&worker);

    std::atomic<bool> late { false };
    std::atomic<bool> cancelledRan { false };
    std::atomic<bool> droppedRan { false };
    // Plain variables are enough for the thread ids because they are compared only after the
    // worker has been waited for.
    Qt::HANDLE ranOn = nullptr;
    Qt::HANDLE workerThread = nullptr;
    std::optional<Clock::Scheduled> live;
    std::optional<Clock::Scheduled> cancelled;
    QMetaObject::invokeMethod(
        &onWorker,
        [&] {
            workerThread = QThread::currentThreadId();
            // Even with no delay the timer needs the worker's loop, which cannot turn until this
            // function returns. The cancel at its end therefore comes first.
            cancelled = Clock::system().schedule(0, [&] { cancelledRan = true; });
            (void)Clock::system().schedule(0, [&] { droppedRan = true; });
            // This one is due after the two timers without delay, so once it has run, either of
            // those would have run too if it were still alive.
            live = Clock::system().schedule(0.05, [&] {
                ranOn = QThread::currentThreadId();
                late = true;
                QMetaObject::invokeMethod(
                    qApp, [] {}, Qt::QueuedConnection); // wakes the test's loop
            });
            cancelled->cancel();
        },
        Qt::BlockingQueuedConnection);
    EXPECT_TRUE(spinUntil([&] { return late.load(); }));
    // The handle is released on the thread that made the timer, because a Qt timer must be stopped
    // from its own thread, and before that thread's loop ends.
    QMetaObject::invokeMethod(
        &onWorker, [&] { live.reset(); }, Qt::BlockingQueuedConnection);
    worker.quit();
    // A QThread must not be destroyed while it is running, so the test waits for its end before
    // going on.
    worker.wait();
    EXPECT_EQ(ranOn, workerThread);
    EXPECT_FALSE(cancelledRan);
    EXPECT_FALSE(droppedRan);
}

TEST(SystemClock, EveryRepeatsOnTheLoopUntilCancelledInsideItsCallback)
{
    int runs = 0;
    Clock::Scheduled repeating;
    // The callback refers to the handle being assigned here. That works because it first runs from
    // the event loop, after the assignment is done.
    repeating = Clock::system().every(0.005, [&] {
        if (++runs == 3)
            repeating.cancel();
    });
    EXPECT_TRUE(spinUntil([&] { return runs == 3; }));
    // A timer due well after the next period would have been: a live repeat would have run first.
    bool later = false;
    // The marker waits 0.05 s, ten periods of 0.005 s, which leaves a repeat that survived its
    // cancel ample time to raise the count past 3.
    Clock::Scheduled marker = Clock::system().schedule(0.05, [&] { later = true; });
    EXPECT_TRUE(spinUntil([&] { return later; }));
    EXPECT_EQ(runs, 3);
}

TEST(SystemClock, SleepWakesOnTheLoop)
{
    std::vector<double> woke;
    const double start = Clock::system().now();
    QCoro::Task<void> sleeping = sleepThenNote(Clock::system(), 0.02, woke);
    EXPECT_TRUE(spinUntil([&] { return !woke.empty(); }));
    // One sleep leaves one entry, and a failed check stops here, so the first element is read only
    // when it exists.
    ASSERT_EQ(woke.size(), 1U);
    EXPECT_GE(woke[0] - start, 0.019);
}

} // namespace
} // namespace glyphory
