/*
 * Checks how finished frames pass from producers to a taker, including when one side waits, fails
 * or cancels. Results are stored under a frame number until they are taken, and a take without a
 * result blocks until a delivery, a failure or a cancel ends the wait. The gates are counting
 * semaphores that limit the producers. Blocking is shown with a short timeout on a second thread,
 * and thread order with polling.
 */
#include "PipelineFixtures.h"

#include "render/pipeline/FrameExchange.h"
#include "render/video/RenderError.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace glyphory {
namespace {

using test::eventually;

// The seconds serve as a label, so that a test can tell which result came back.
FrameResult resultWithTiming(double seconds)
{
    FrameResult r;
    r.sceneSeconds = seconds;
    return r;
}

// An exception_ptr cannot be read directly; it has to be rethrown and caught. The pointer must not
// be null.
std::string messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(FrameExchangeTest, HandsEachResultOverOnceWhicheverSideComesFirst)
{
    FrameExchange exchange(2);
    // Delivered before anybody asks: taken at once and gone afterwards.
    exchange.deliver(resultWithTiming(5), 5);
    auto taken = exchange.take(5);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->sceneSeconds, 5);
    EXPECT_EQ(exchange.storedCount(), 0u);

    // Asked for first: the taker waits until the delivery, and nothing stays stored.
    auto waiting = std::async(std::launch::async, [&] { return exchange.take(6); });
    // A timeout here shows that take() is really blocked and has not returned empty.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    exchange.deliver(resultWithTiming(6), 6);
    auto late = waiting.get();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->sceneSeconds, 6);
    EXPECT_EQ(exchange.storedCount(), 0u);
}

TEST(FrameExchangeTest, FailureKeepsTheFirstErrorAndStillHandsOutStoredResults)
{
    FrameExchange exchange(1);
    exchange.deliver(resultWithTiming(7), 7);
    auto waiting = std::async(std::launch::async, [&] { return exchange.take(9); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);

    exchange.fail(std::make_exception_ptr(RenderError::failed("first")));
    exchange.fail(std::make_exception_ptr(RenderError::failed("second")));
    EXPECT_FALSE(waiting.get()); // the waiter wakes with none
    EXPECT_EQ(messageOf(exchange.failure()), "first");
    EXPECT_TRUE(exchange.take(7)); // delivered before the failure
    EXPECT_FALSE(exchange.take(8)); // none at once
}

TEST(FrameExchangeTest, CancelAnswersMissingFramesAtOnceButKeepsLaterDeliveries)
{
    FrameExchange exchange(1);
    exchange.cancel();
    // Cancelling twice must be harmless, and a cancel is not recorded as a failure.
    exchange.cancel();
    EXPECT_TRUE(exchange.isCancelled());
    EXPECT_FALSE(exchange.failure());
    EXPECT_FALSE(exchange.take(3));
    exchange.deliver(resultWithTiming(3), 3);
    EXPECT_EQ(exchange.storedCount(), 1u);
    EXPECT_TRUE(exchange.take(3));
}

TEST(FrameExchangeTest, GatesWakeAcquirersInArrivalOrderAndCountSpareSignals)
{
    FrameExchange exchange(2);
    AsyncGate& gate = exchange.gate(0);
    gate.acquire(); // a fresh gate lets the first one through
    std::mutex lock;
    std::vector<int> woken;
    std::vector<std::thread> acquirers;
    for (int k = 0; k < 3; ++k) {
        acquirers.emplace_back([&, k] {
            gate.acquire();
            std::lock_guard guard(lock);
            woken.push_back(k);
        });
        // Waits until this thread is queued before starting the next; otherwise the arrival order
        // would be up to the scheduler.
        ASSERT_TRUE(eventually([&] { return gate.waiterCount() == size_t(k + 1); }));
    }
    for (int k = 0; k < 3; ++k) {
        gate.signal();
        // One signal at a time, each followed until its thread has recorded itself, so the order
        // in woken is the order of release.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard guard(lock);
            return woken.size() == size_t(k + 1);
        }));
    }
    for (auto& t : acquirers)
        t.join();
    EXPECT_EQ(woken, (std::vector<int> { 0, 1, 2 }));
    // The three signals went to the three waiters, so none is left over. A signal without a waiter
    // is kept as a permit.
    EXPECT_EQ(gate.permits(), 0);
    gate.signal();
    EXPECT_EQ(gate.permits(), 1);

    // Releasing permits signals every gate that many times; 0 changes nothing.
    exchange.releasePermits(0);
    exchange.releasePermits(4);
    // Gate 0 had the one spare permit from above, and gate 1 still has its initial one: 1 + 4 = 5
    // for both.
    EXPECT_EQ(exchange.gate(0).permits(), 5);
    EXPECT_EQ(exchange.gate(1).permits(), 5);
    EXPECT_EQ(FrameExchange(0).gateCount(), 0);
}

} // namespace
} // namespace glyphory
