// The keyed task: an unchanged key does not restart it; a result that arrives after the key
// changed (or the task was cancelled) is dropped, the current one is applied. The work is held
// on a gate until the test has changed the key, so the order is fixed.

#include "studio/screens/preview/KeyedTask.h"

#include "tests/preview/PreviewWait.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>

namespace glyphory::studio {
namespace {

TEST(KeyedTask, DropsResultsOfAStaleKey)
{
    QObject context;
    KeyedTask<std::string> task;
    EXPECT_TRUE(task.restart("a"));
    EXPECT_FALSE(task.restart("a"));

    std::vector<int> applied;
    std::promise<void> gate;
    auto open = gate.get_future().share();
    task.run<int>(
        &context,
        [open] {
            open.wait();
            return 1;
        },
        [&](int v) { applied.push_back(v); });
    EXPECT_TRUE(task.restart("b")); // before the first answer arrives
    task.run<int>(
        &context,
        [open] {
            open.wait();
            return 2;
        },
        [&](int v) { applied.push_back(v); });
    gate.set_value();
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(test::waitUntil([&] { return !applied.empty(); }, 10));
    test::settle();
    EXPECT_EQ(applied, std::vector<int> { 2 });

    task.run<int>(
        &context, [] { return 3; }, [&](int v) { applied.push_back(v); });
    task.cancel();
    QThreadPool::globalInstance()->waitForDone();
    test::settle();
    EXPECT_EQ(applied, std::vector<int> { 2 });
    EXPECT_TRUE(task.restart("b")); // a cancelled task starts again under any key
}

} // namespace
} // namespace glyphory::studio
