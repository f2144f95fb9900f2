// The view events made from the lesson's sample lists.

#include "export/structured/SPVMapper.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

using Kind = SPVTimelineEvent::Kind;

// Two known sources for the mapper to refer to: `a` is "src1" and `b` is "src2". A random Uuid in
// a sample list therefore stands for a source the index doesn't hold.
struct Lesson {
    Project project;
    Uuid a = Uuid::random();
    Uuid b = Uuid::random();
    std::vector<SPVSource> sources;
    std::unordered_map<Uuid, std::size_t> index;

    Lesson()
    {
        for (const Uuid& id : { a, b }) {
            // The size is read before the push, so it is the position the new source will take: 0
            // for `a`, 1 for `b`.
            index[id] = sources.size();
            SPVSource s;
            s.id = "src" + std::to_string(sources.size() + 1);
            sources.push_back(s);
        }
    }
    std::vector<SPVTimelineEvent> events(double t0 = 0) const
    {
        return SPVMapper::timeline(project, sources, index, t0);
    }
};

// Reduces events to kind and time, so one comparison checks count, order and times together.
std::vector<std::pair<Kind, double>> kinds(const std::vector<SPVTimelineEvent>& events)
{
    std::vector<std::pair<Kind, double>> out;
    out.reserve(events.size());
    for (const auto& e : events)
        out.emplace_back(e.type, e.t);
    return out;
}

// A sample with no source still gives an event, but the unknown source at 2 gives none. For the
// notes, nullopt and false both mean shown: the samples at 1 and 2 repeat the state from 0, true
// at 3 hides them, and nullopt at 5 shows them again.
TEST(SPVTimelineTest, SourceShownAndLayoutChanges)
{
    Lesson l;
    l.project.sourceTimeline
        = std::vector<SourceShow> { { 0, l.a }, { 1, std::nullopt }, { 2, Uuid::random() }, { 3, l.b } };
    l.project.layout = std::vector<LayoutSample> { { 0, false, 0, std::nullopt }, { 1, false, 0, false },
        { 2, false, 0, false }, { 3, false, 0, true }, { 4, false, 0, true }, { 5, false, 0, std::nullopt } };
    const auto e = l.events();
    const std::vector<std::pair<Kind, double>> expected { { Kind::sourceShown, 0 }, { Kind::notesShown, 0 },
        { Kind::sourceShown, 1 }, { Kind::sourceShown, 3 }, { Kind::notesHidden, 3 },
        { Kind::notesShown, 5 } };
    EXPECT_EQ(kinds(e), expected);
    EXPECT_EQ(e[0].source, "src1");
    EXPECT_FALSE(e[2].source); // the notes
    EXPECT_EQ(e[3].source, "src2");

    Lesson empty;
    empty.index.clear();
    empty.project.sourceTimeline = std::vector<SourceShow> { { 0, empty.a } };
    EXPECT_TRUE(empty.events().empty());
}

TEST(SPVTimelineTest, MagnifierKeepsOnlyVisibleChanges)
{
    Lesson l;
    l.project.magnifier = std::vector<MagnifierSample> { { 0, true, 0.50001, 0.5, 40.04, 2.001 },
        { 1, true, 0.50002, 0.5, 40.01, 2.004 }, { 2, true, 0.6, 0.5, 40, 2 }, { 3, false, 0, 0, 0, 0 },
        { 4, false, 0, 0, 0, 0 }, { 5, true, 0.5, 0.5, 40, 2 }, { 6, true, std::nan(""), 0.5, 40, 2 },
        { 7, true, std::nan(""), 0.5, 40, 2 } };
    const auto e = l.events();
    const std::vector<std::pair<Kind, double>> expected { { Kind::magnifierOn, 0 },
        { Kind::magnifierUpdate, 2 }, { Kind::magnifierOff, 3 }, { Kind::magnifierOn, 5 },
        { Kind::magnifierUpdate, 6 }, { Kind::magnifierUpdate, 7 } };
    EXPECT_EQ(kinds(e), expected);
    EXPECT_EQ(e[0].x, 0.5);
    EXPECT_EQ(e[0].radius, 40);
    EXPECT_EQ(e[0].zoom, 2);
    EXPECT_FALSE(e[2].x);
}

// At 1 the media time is 0.1 s ahead of steady play and gives no event; the jump to 2.5 at 2 does.
// A new rate or source also counts. The unknown source at 6 leaves the remembered state alone, so
// the sample at 7 still matches the one at 5.
TEST(SPVTimelineTest, VideoPlaybackKeepsOnlyJumps)
{
    Lesson l;
    l.project.videoPlayback = std::vector<VideoPlaybackSample> { { 0, l.a, 0, 1, {} }, { 1, l.a, 1.1, 1, {} },
        { 2, l.a, 2.5, 1, {} }, { 3, l.a, 3.5, 0, {} }, { 4, l.b, 3.5, 0, {} }, { 5, l.a, 3.5, 0, {} },
        { 6, Uuid::random(), 0, 1, {} }, { 7, l.a, 3.5, 0, {} } };
    const auto e = l.events();
    const std::vector<std::pair<Kind, double>> expected { { Kind::videoPlay, 0 }, { Kind::videoPlay, 2 },
        { Kind::videoPlay, 3 }, { Kind::videoPlay, 4 }, { Kind::videoPlay, 5 } };
    EXPECT_EQ(kinds(e), expected);
    EXPECT_EQ(e[2].rate, 0);
    EXPECT_EQ(e[3].source, "src2");
}

TEST(SPVTimelineTest, ViewportAndScrollRoundAndTimesClampButMediaTimesDoNot)
{
    Lesson l;
    l.project.viewport = std::vector<ViewportSample> { { 0.5, l.a, 1.23456, 0.123456, 0.5 },
        { 1, std::nullopt, 1, 0.5, 0.5 } };
    l.project.webScroll = std::vector<WebScrollSample> { { 1, l.b, 120.06, 800.04 } };
    l.project.videoPlayback = std::vector<VideoPlaybackSample> { { 0.2, l.a, -0.25, 1.006, {} } };
    // With a start of 1.0 the viewport at 0.5 would fall at -0.5 and is held at 0, while the media
    // time -0.25 stays negative.
    const auto e = l.events(1.0);
    ASSERT_EQ(e.size(), 4u);
    // Equal times keep the order of the lists: viewport, viewport, web scroll, video.
    EXPECT_EQ(kinds(e),
        (std::vector<std::pair<Kind, double>> {
            { Kind::viewport, 0 }, { Kind::viewport, 0 }, { Kind::webScroll, 0 }, { Kind::videoPlay, 0 } }));
    EXPECT_EQ(e[0].zoom, 1.235);
    EXPECT_EQ(e[0].cx, 0.1235);
    EXPECT_EQ(e[0].source, "src1");
    EXPECT_FALSE(e[1].source);
    EXPECT_EQ(e[2].scroll_y, 120.1);
    EXPECT_EQ(e[2].viewport_height, 800);
    EXPECT_EQ(e[3].media_time, -0.25);
    EXPECT_EQ(e[3].rate, 1.01);
}

} // namespace
} // namespace glyphory
