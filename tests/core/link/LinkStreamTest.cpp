#include "core/link/transport/LinkStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>

namespace glyphory {
namespace {

TEST(LinkStream, ABurstWakesItsReaderOnceAndAnEmptiedStreamWakesItAgain)
{
    LinkStream<int> stream;
    int notified = 0;
    stream.setNotifier([&] { ++notified; });
    stream.push(1);
    stream.push(2);
    stream.push(3);
    EXPECT_EQ(notified, 1);
    for (int expected : { 1, 2, 3 })
        EXPECT_EQ(stream.tryNext(), expected);
    EXPECT_EQ(stream.tryNext(), std::nullopt);
    stream.push(4);
    EXPECT_EQ(notified, 2);
}

// A reader woken only by the notifier, draining on each wake, must see every value a
// concurrent writer pushes: a push that lands while the reader drains is either taken by that
// drain or notifies again.
TEST(LinkStream, AReaderThatDrainsOnEachNotificationLosesNothingToARacingWriter)
{
    constexpr int count = 200'000;
    LinkStream<int> stream;
    std::counting_semaphore<> wakes(0);
    stream.setNotifier([&] { wakes.release(); });
    std::thread writer([&] {
        for (int i = 0; i < count; ++i)
            stream.push(i);
    });
    int next = 0;
    bool inOrder = true;
    while (next < count && wakes.try_acquire_for(std::chrono::seconds(10))) {
        while (auto value = stream.tryNext()) {
            inOrder = inOrder && *value == next;
            ++next;
        }
    }
    writer.join();
    EXPECT_EQ(next, count);
    EXPECT_TRUE(inOrder);
}

} // namespace
} // namespace glyphory
