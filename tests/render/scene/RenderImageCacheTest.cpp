// The byte-budget cache: least-recently-used eviction, replacement, removal and the budget edge.

#include "render/scene/RenderImageCache.h"

#include <gtest/gtest.h>

#include <string>

namespace glyphory {
namespace {

// Values are their own cost.
using Cache = RenderImageCache<std::string, std::int64_t>;
Cache cache(std::int64_t budget)
{
    return Cache(budget, [](const std::int64_t& v) { return v; });
}

TEST(RenderImageCache, EvictsLeastRecentlyUsedUntilTheNewValueFits)
{
    auto c = cache(100);
    c.insert(40, "a");
    c.insert(40, "b");
    c.insert(40, "c");
    EXPECT_FALSE(c.value("a"));
    EXPECT_EQ(c.value("b"), 40);
    EXPECT_EQ(c.value("c"), 40);
    EXPECT_EQ(c.bytes(), 80);

    // A lookup makes "b" the most recent, so "c" goes next.
    c.value("b");
    c.insert(40, "d");
    EXPECT_FALSE(c.value("c"));
    EXPECT_TRUE(c.value("b"));
    EXPECT_EQ(c.bytes(), 80);
}

TEST(RenderImageCache, LookupOfTheHeadAndMissesChangeNothing)
{
    auto c = cache(100);
    c.insert(40, "a");
    c.insert(40, "b");
    c.value("b"); // already the head
    EXPECT_FALSE(c.value("zzz"));
    c.insert(40, "c");
    EXPECT_FALSE(c.value("a"));
    EXPECT_TRUE(c.value("b"));
}

TEST(RenderImageCache, BudgetEdges)
{
    auto c = cache(100);
    c.insert(30, "a");
    c.insert(30, "b");
    c.insert(101, "a"); // too dear: not stored, and the old "a" is gone
    EXPECT_FALSE(c.value("a"));
    EXPECT_EQ(c.bytes(), 30);
    c.insert(100, "full"); // exactly the budget: stored, everything else evicted
    EXPECT_EQ(c.value("full"), 100);
    EXPECT_FALSE(c.value("b"));
    EXPECT_EQ(c.count(), 1u);
    EXPECT_EQ(c.bytes(), 100);
}

TEST(RenderImageCache, ReplaceAndRemove)
{
    auto c = cache(100);
    c.insert(40, "a");
    c.insert(20, "b");
    c.insert(10, "a"); // replaces, counts only the new cost, moves to the front
    EXPECT_EQ(c.bytes(), 30);
    EXPECT_EQ(c.value("a"), 10);
    c.insert(60, "c");
    c.insert(30, "d"); // evicts "b", the least recent, not the replaced "a"
    EXPECT_FALSE(c.value("b"));
    EXPECT_TRUE(c.value("a"));

    c.insert(std::nullopt, "a");
    EXPECT_FALSE(c.value("a"));
    EXPECT_EQ(c.bytes(), 90);
    c.insert(std::nullopt, "never");
    EXPECT_EQ(c.bytes(), 90);
    EXPECT_EQ(c.count(), 2u);
}

TEST(RenderImageCache, CostIsMeasuredOncePerInsert)
{
    int measured = 0;
    RenderImageCache<int, QImage> c(1 << 20, [&](const QImage& image) {
        ++measured;
        return imageBytes(image);
    });
    c.insert(QImage(16, 8, QImage::Format_ARGB32_Premultiplied), 1);
    c.insert(QImage(16, 8, QImage::Format_ARGB32_Premultiplied), 2);
    for (int i = 0; i < 10; ++i)
        c.value(i % 2 + 1);
    EXPECT_EQ(measured, 2);
    EXPECT_EQ(c.bytes(), 2 * 16 * 4 * 8);
}

TEST(RenderImageCache, DroppingAVeryLongCacheDoesNotRecurse)
{
    auto c
        = std::make_unique<RenderImageCache<int, int>>(std::int64_t(1) << 40, [](const int&) { return 1; });
    for (int i = 0; i < 500'000; ++i)
        c->insert(i, i);
    EXPECT_EQ(c->count(), 500'000u);
    c.reset();
}

} // namespace
} // namespace glyphory
