// The row pool: every row of a call is handed to exactly one band, whatever the split, and
// callers sharing one pool each get all their rows back before `run` returns. Under
// ThreadSanitizer (scripts/test tsan) this is also the check of the bands' hand-off.

#include "render/stage/rig/RowPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace glyphory {
namespace {

TEST(RowPool, CoversEveryRowOnce)
{
    struct Case {
        int threads;
        int rows;
    };
    // One thread, fewer rows than a band is worth, just past it, uneven splits.
    const Case cases[] = { { 1, 100 }, { 4, 0 }, { 4, 1 }, { 4, 31 }, { 4, 33 }, { 3, 1000 }, { 8, 1081 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.rows << " rows");
        RowPool pool(c.threads);
        std::vector<int> hits(size_t(c.rows));
        pool.run(c.rows, [&](int begin, int end) {
            for (int y = begin; y < end; ++y)
                ++hits[size_t(y)];
        });
        EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), c.rows);
    }
}

TEST(RowPool, CallersSharingThePoolEachGetAllTheirRows)
{
    RowPool pool(4);
    constexpr int callers = 3;
    constexpr int rounds = 40;
    constexpr int rows = 512;
    std::vector<std::vector<int>> hits(callers, std::vector<int>(rows));
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(callers));
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            for (int round = 0; round < rounds; ++round) {
                std::vector<int>& mine = hits[size_t(c)];
                pool.run(rows, [&](int begin, int end) {
                    for (int y = begin; y < end; ++y)
                        ++mine[size_t(y)];
                });
                // Every band of this call is done: the caller reads all the rows it wrote.
                EXPECT_EQ(std::count(mine.begin(), mine.end(), round + 1), rows);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace
} // namespace glyphory
