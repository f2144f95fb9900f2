/*
 * Exercises StrokeAssembler, which gathers begin, point and end messages into finished strokes.
 * Two separate times are at work: the one handed to append orders the points within a stroke, and
 * the manual clock tells how long a stroke has been quiet. Later tests pass small limits so that a
 * few messages are enough to force points or whole strokes to be dropped. The counters for held
 * points, strokes in progress and drops are checked along the way.
 */
#include "core/wire/StrokeAssembler.h"

#include "testing/ManualClock.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

const Uuid kSource = *Uuid::parse("0E9D8C7B-6A59-4483-9271-605F4E3D2C1B");

// Spreads n over the last two bytes, high byte first, so 999 (0x3E7) gives 0x03 and 0xE7. Ids are
// distinct for n from 0 to 65535; higher bits are cut off.
Uuid strokeId(int n)
{
    Uuid id;
    id.bytes[15] = static_cast<std::uint8_t>(n);
    id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
    return id;
}

// The pane's id uses 999, well away from the small numbers the tests use for strokes, so a mix-up
// of the two ids would show.
StrokeBeginPayload beginOf(const Uuid& id, ColourRole role = ColourRole::emphasis)
{
    return StrokeBeginPayload { id, kSource, role, false, NotePane { strokeId(999) },
        InkStyle { "pen", 2, 1, {} } };
}

StrokePointPayload pointOf(const Uuid& id, double x)
{
    // The sender's time is deliberately unrelated: the assembler must use the time it is given.
    return StrokePointPayload { id, StrokePoint { -100, x, x * 2, 0.5, 0.9, {} } };
}

std::vector<double> times(const Stroke& s)
{
    std::vector<double> out;
    for (const auto& p : s.points)
        out.push_back(p.t);
    return out;
}

// GoogleTest builds a new fixture for each test, so the clock starts at 1000 every time.
struct AssemblerTest : ::testing::Test {
    test::ManualClock clock { 1000 };
};

TEST_F(AssemblerTest, BuildsStrokesFromBeginPointsAndEnd)
{
    StrokeAssembler a({}, clock);
    const Uuid id = strokeId(1);
    a.begin(beginOf(id, ColourRole::mistake));
    // Points arrive out of order at times 2, 1, 3, 2, with x of 20, 10, 30, 31. Sorted by time, x
    // becomes 10, 20, 31, 30; the sort has to be stable for 20 to stay ahead of 31.
    a.append(pointOf(id, 20), 2.0);
    a.append(pointOf(id, 10), 1.0);
    a.append(pointOf(id, 30), 3.0);
    a.append(pointOf(id, 31), 2.0); // same time as the first: keeps its arrival order

    const auto stroke = a.end(id);
    ASSERT_TRUE(stroke);
    EXPECT_EQ(times(*stroke), (std::vector<double> { 1.0, 2.0, 2.0, 3.0 }));
    EXPECT_EQ(stroke->points[1].x, 20);
    EXPECT_EQ(stroke->points[2].x, 31);
    EXPECT_EQ(stroke->points[0].altitude, 0.9);
    EXPECT_EQ(stroke->tStart, 1.0);
    EXPECT_EQ(stroke->tEnd, 3.0);
    EXPECT_EQ(stroke->id, id);
    EXPECT_EQ(stroke->sourceID, kSource);
    EXPECT_EQ(stroke->colourRole, ColourRole::mistake);
    EXPECT_EQ(stroke->pane, Pane(NotePane { strokeId(999) }));
    EXPECT_EQ(stroke->origin, StrokeOrigin::iPadApp);
    EXPECT_FALSE(stroke->tRemoved);
    EXPECT_FALSE(stroke->pkDrawing);
    // Ending a stroke also releases what was held for it.
    EXPECT_EQ(a.strokesInProgress(), 0u);
    EXPECT_EQ(a.pointsHeld(), 0u);

    // A stroke without points is still returned, with both times at 0 because there is no first or
    // last point to take them from.
    a.begin(beginOf(strokeId(2)));
    const auto empty = a.end(strokeId(2));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->points.empty());
    EXPECT_EQ(empty->tStart, 0);
    EXPECT_EQ(empty->tEnd, 0);
}

TEST_F(AssemblerTest, BeginsAndPointsAreHeldIndependently)
{
    StrokeAssembler a({}, clock);
    const Uuid orphan = strokeId(1);
    a.append(pointOf(orphan, 1), 1.0);
    EXPECT_FALSE(a.end(orphan)) << "no begin, no stroke";
    a.begin(beginOf(orphan));
    EXPECT_TRUE(a.end(orphan)->points.empty()) << "the orphan points were discarded with the end";

    const Uuid twice = strokeId(2);
    a.begin(beginOf(twice, ColourRole::pose));
    a.append(pointOf(twice, 1), 1.0);
    // A second begin replaces the details of the first, here the colour role, but keeps the points
    // already received.
    a.begin(beginOf(twice, ColourRole::technical));
    const auto replaced = a.end(twice);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->colourRole, ColourRole::technical);
    EXPECT_EQ(replaced->points.size(), 1u);

    a.begin(beginOf(strokeId(3)));
    a.append(pointOf(strokeId(3), 1), 1.0);
    EXPECT_FALSE(a.end(strokeId(77)));
    EXPECT_EQ(a.strokesInProgress(), 1u) << "an unknown end changes nothing";
    EXPECT_EQ(a.pointsHeld(), 1u);

    a.reset();
    EXPECT_FALSE(a.end(strokeId(3)));
    EXPECT_EQ(a.pointsHeld(), 0u);
}

TEST_F(AssemblerTest, AStrokeKeepsItsFirstPointsUpToItsCap)
{
    StrokeAssembler a(
        { .maxPointsPerStroke = 3, .maxPointsInAll = 100, .maxStrokesInProgress = 8, .idleSeconds = 60 },
        clock);
    const Uuid id = strokeId(1);
    a.begin(beginOf(id));
    // Times 0, 1 and 2 fill the cap of three; the seven later points are dropped and counted, and
    // the stroke itself survives.
    for (int i = 0; i < 10; ++i)
        a.append(pointOf(id, i), i);
    EXPECT_EQ(a.pointsHeld(), 3u);
    EXPECT_EQ(a.droppedPoints(), 7u);
    EXPECT_EQ(times(*a.end(id)), (std::vector<double> { 0, 1, 2 }));
}

TEST_F(AssemblerTest, CapsInAllDropTheStrokeQuietLongest)
{
    StrokeAssembler a(
        { .maxPointsPerStroke = 4, .maxPointsInAll = 6, .maxStrokesInProgress = 3, .idleSeconds = 60 },
        clock);
    // Three strokes that never end, heard at 1000, 1001 and 1002.
    for (int n = 1; n <= 3; ++n) {
        a.begin(beginOf(strokeId(n)));
        a.append(pointOf(strokeId(n), 0), 0);
        a.append(pointOf(strokeId(n), 1), 1);
        clock.advance(1);
    }
    EXPECT_EQ(a.pointsHeld(), 6u);
    // Stroke 1 is heard again, so stroke 2 is now the quietest.
    a.append(pointOf(strokeId(1), 2), 2);
    // The extra point would make seven against a cap of six. Dropping stroke 2 with its two points
    // leaves three in stroke 1 and two in stroke 3.
    EXPECT_EQ(a.strokesInProgress(), 2u);
    EXPECT_FALSE(a.end(strokeId(2)));
    EXPECT_EQ(a.droppedStrokes(), 1u);

    // A fourth stroke beyond the count cap pushes out the quietest other (stroke 3).
    clock.advance(1);
    a.begin(beginOf(strokeId(4)));
    // Strokes 1, 3 and 4 already fill the cap of three. Stroke 3 was last heard at 1002, stroke 1
    // at 1003 and stroke 4 at 1004, so stroke 3 makes room.
    a.begin(beginOf(strokeId(5)));
    EXPECT_EQ(a.strokesInProgress(), 3u);
    EXPECT_FALSE(a.end(strokeId(3)));
    EXPECT_EQ(a.end(strokeId(1))->points.size(), 3u);
    EXPECT_LE(a.pointsHeld(), 6u);
}

TEST_F(AssemblerTest, StrokesThatNeverEndAreDroppedWhenIdle)
{
    StrokeAssembler a(
        { .maxPointsPerStroke = 100, .maxPointsInAll = 1000, .maxStrokesInProgress = 8, .idleSeconds = 30 },
        clock);
    const Uuid abandoned = strokeId(1);
    const Uuid live = strokeId(2);
    a.begin(beginOf(abandoned));
    a.append(pointOf(abandoned, 0), 0);
    // The live stroke has had no begin yet; its points alone keep it in progress. The abandoned
    // one was last heard at 1000 and passes 30 quiet seconds while the clock runs to 1040.
    for (int i = 0; i < 40; ++i) { // the live stroke keeps talking, one message a second
        clock.advance(1);
        a.append(pointOf(live, i), i);
    }
    EXPECT_EQ(a.strokesInProgress(), 1u);
    EXPECT_EQ(a.droppedStrokes(), 1u);
    EXPECT_FALSE(a.end(abandoned));
    // The begin may come after the points: all 40 are still there once it arrives.
    a.begin(beginOf(live));
    EXPECT_EQ(a.end(live)->points.size(), 40u);

    // Just under the idle time nothing goes.
    a.begin(beginOf(abandoned));
    clock.advance(29.5);
    EXPECT_TRUE(a.end(abandoned));
}

} // namespace
} // namespace glyphory
