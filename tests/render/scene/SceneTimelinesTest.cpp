// Ordering, grouping and selection of the recorded timelines.

#include "render/scene/SceneTimelines.h"

#include <gtest/gtest.h>

#include <limits>

namespace glyphory::scene {
namespace {

// Checks the helpers that turn recorded lists into what a scene needs: sorted by time, grouped by
// source, split by pane or cut to the current showing. Each test builds small lists by hand, with
// ids from id(), and reads back order, counts or single fields. Optional results matter
// throughout, since no usable data and an empty list are different answers.
Uuid id(int n)
{
    Uuid u;
    // Only the low eight bits are kept, so ids are distinct for n from 0 to 255.
    u.bytes[15] = std::uint8_t(n);
    return u;
}

TEST(SceneTimelines, SortIsStableAndDropsTimesOffTheClock)
{
    const std::vector<Chapter> chapters { { id(1), 2, "b" }, { id(2), 1, "a" }, { id(3), 2, "c" },
        { id(4), std::numeric_limits<double>::quiet_NaN(), "nan" },
        { id(5), std::numeric_limits<double>::infinity(), "inf" }, { id(6), 0, "first" } };
    std::vector<std::string> titles;
    for (const auto& c : sortedByTime(chapters))
        titles.push_back(c.title);
    // "b" and "c" share time 2 and keep their input order.
    EXPECT_EQ(titles, (std::vector<std::string> { "first", "a", "b", "c" }));

    Stroke late;
    late.tStart = 5;
    late.id = id(1);
    Stroke early;
    early.tStart = 1;
    early.id = id(2);
    const auto strokes = sortedByTime(std::vector<Stroke> { late, early });
    EXPECT_EQ(strokes.front().id, id(2));
}

TEST(SceneTimelines, GroupsAndPanes)
{
    const std::vector<WebScrollSample> samples { { 0, id(1), 0, 800 }, { 1, id(2), 10, 800 },
        { 2, id(1), 20, 800 } };
    const auto groups = groupedBySource(samples);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups.at(id(1)).size(), 2u);
    EXPECT_EQ(groups.at(id(1))[1].scrollY, 20);

    Stroke onPhoto;
    onPhoto.pane = PhotoPane {};
    Stroke onNote;
    onNote.pane = NotePane { id(9) };
    EXPECT_EQ(photoStrokes({ onNote, onPhoto, onNote }).size(), 1u);
    EXPECT_EQ(noteStrokes({ onNote, onPhoto, onNote }).size(), 2u);
    // Start times keep the order of the list; they are not sorted.
    EXPECT_EQ(audioStartTimes({ { "a.m4a", 3 }, { "b.m4a", 1 } }), (std::vector<double> { 3, 1 }));
}

TEST(SceneTimelines, StableViewportHeight)
{
    EXPECT_FALSE(stableViewportHeight({ { 0, id(1), 0, 1 }, { 1, id(1), 0, 0.5 } }));
    // The last sample's height of 1 is passed over although it is the latest.
    EXPECT_EQ(stableViewportHeight({ { 0, id(1), 0, 700 }, { 1, id(1), 0, 900 }, { 2, id(1), 0, 1 } }), 900);
}

TEST(SceneTimelines, ViewportSamplesOfTheCurrentShowing)
{
    const std::vector<ViewportSample> samples { { 9.9995, id(1), 2, 0.5, 0.5 }, { 9.998, id(1), 1, 0.5, 0.5 },
        { 12, id(1), 3, 0.5, 0.5 } };
    EXPECT_FALSE(viewportSamples(std::nullopt, 10, false));
    EXPECT_FALSE(viewportSamples(std::nullopt, 10, true));
    const auto empty = viewportSamples(std::vector<ViewportSample> {}, 10, true);
    // A recorded but empty list stays a list, unlike nullopt above.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    const auto kept = viewportSamples(samples, 10, false);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 2u); // 0.0005 s early still counts, 0.002 s early does not
    EXPECT_EQ((*kept)[0].zoom, 2);
    EXPECT_EQ((*kept)[1].zoom, 3);
    // All three samples precede 20, so nothing is left and the answer is empty; with the flag true
    // the whole list comes back instead.
    EXPECT_FALSE(viewportSamples(samples, 20, false));
    EXPECT_EQ(viewportSamples(samples, 20, true)->size(), 3u);
}

} // namespace
} // namespace glyphory::scene
