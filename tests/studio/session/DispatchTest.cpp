// The tablet's messages as the session dispatches them: samples live and recorded, what waits
// for its source, ink only while recording, the source strip, bad payloads, and a hostile pad.

#include "tests/studio/session/RecordingFixture.h"

#include "core/wire/SourcePayloads.h"
#include "core/wire/StrokePayloads.h"

#include <random>

namespace glyphory::test {

namespace {

// Drives a SessionController with tablet messages and checks what becomes live, what goes into the
// project and what is parked. A test builds a Recording, whose new project holds sources 1 and 2,
// then passes payloads to send, which hands them to handleLinkMessage with an arrival stamp.
// Numbered IDs separate known sources from unknown ones: 7, 8 and 9 are not in the project unless
// a test adds them. Parked values come out through applyPending once their source has been added.
MediaSource source(std::uint32_t n)
{
    MediaSource s;
    s.id = numberedID(n);
    s.path = "media/" + std::to_string(n) + ".jpg";
    return s;
}

// A recording over a lesson holding sources 1 and 2.
struct Recording : RecordingDesk {
    // Bound once to the session the base built, so a test using this struct must not replace
    // session afterwards.
    SessionController& s = *session;
    // The sources go in before startRecording, so the first message sent already finds 1 and 2
    // known. Passing false leaves the session idle, for tests of what happens without a recording.
    Recording(bool record = true)
    {
        s.newProject();
        s.changeProject([](Project& p) { p.sources = { source(1), source(2) }; });
        if (record)
            s.startRecording();
    }
    // Without a stamp the message counts as arriving now, at the session's elapsed time. A given
    // stamp plays a message that arrived earlier and was handed on late.
    void send(const LinkMessage& m, std::optional<double> stamp = std::nullopt)
    {
        s.handleLinkMessage(m, stamp.value_or(s.elapsed()));
    }
};

StrokePointPayload point(std::uint32_t stroke, double t)
{
    return { numberedID(stroke), { t, 1, 2, 0.5, std::nullopt, std::nullopt } };
}

} // namespace

TEST(Dispatch, SamplesGoLiveAndAreRecordedWithTheirArrivalTime)
{
    Recording r;
    r.clock.advance(3);
    r.s.tick(1); // elapsed 3
    r.send(message(MessageType::magnifier, MagnifierSample { 77, true, 1, 2, 3, 4 }));
    r.send(message(MessageType::layout, LayoutSample { 78, true, 0.5, std::nullopt }));
    // The three viewport samples differ in their source: 1 is in the project and becomes
    // liveViewport, 9 is not and becomes liveNoteViewport, and the one without a source changes
    // neither, so zoom 4 does not turn up in the live values below.
    r.send(message(MessageType::viewport, ViewportSample { 79, numberedID(1), 2, 0.1, 0.2 }));
    r.send(message(MessageType::viewport, ViewportSample { 80, numberedID(9), 3, 0.1, 0.2 }));
    r.send(message(MessageType::viewport, ViewportSample { 81, std::nullopt, 4, 0.1, 0.2 }));
    // A message that waited behind a rename keeps the time it arrived at.
    r.send(message(MessageType::webScroll, WebScrollSample { 82, numberedID(2), 10, 20 }), 2.5);

    EXPECT_EQ(r.s.liveMagnifier()->t, 77) << "live values keep the tablet's own time";
    EXPECT_EQ(r.s.liveLayout()->t, 78);
    EXPECT_EQ(r.s.liveViewport()->zoom, 2);
    EXPECT_EQ(r.s.liveNoteViewport()->zoom, 3);
    const Project& p = *r.s.project();
    // The recorded copy is restamped: the tablet said 77, but the track gets 3, the elapsed time
    // when the message was sent.
    EXPECT_EQ(p.magnifier->back().t, 3);
    EXPECT_EQ(p.layout->back().t, 3);
    ASSERT_EQ(p.viewport->size(), 3u) << "a viewport without source is still recorded";
    EXPECT_EQ(p.viewport->back().t, 3);
    EXPECT_EQ(p.webScroll->back().t, 2.5);
    // Web scroll differs from the magnifier: its live value also takes the arrival stamp, so 82 is
    // replaced by 2.5.
    EXPECT_EQ(r.s.liveWebScroll().at(numberedID(2)).t, 2.5);

    // Camera rotations 0, 0, 90, 90, 0 keep three samples.
    for (const int degrees : { 0, 0, 90, 90, 0 })
        r.send(message(MessageType::cameraRotation, CameraRotationSample { 1, degrees }));
    // A rotation equal to the last recorded one is dropped, so the track reads 0, 90, 0. The final
    // 0 stays because it differs from the 90 before it.
    ASSERT_EQ(r.s.project()->cameraRotation->size(), 3u);
    EXPECT_EQ(r.s.project()->cameraRotation->back().degrees, 0);

    // A payload that is not its kind's changes nothing, and the next one still acts.
    r.send(message(MessageType::magnifier, std::string("{\"t\":1,\"visible\":\"yes\"}")));
    r.send(message(MessageType::magnifier, std::string("not json")));
    EXPECT_EQ(r.s.liveMagnifier()->t, 77);
    EXPECT_EQ(r.s.project()->magnifier->size(), 1u);
    EXPECT_TRUE(r.stop());
}

TEST(Dispatch, UnknownSourcesWaitAndArriveOnce)
{
    Recording r(false);
    const Uuid later = numberedID(7);
    int selectionsTold = 0;
    QObject::connect(&r.s, &SessionController::pendingSourceSelectionsChanged, [&] { ++selectionsTold; });
    r.send(message(MessageType::selectSource, SelectSourcePayload { later }));
    r.send(message(MessageType::selectSource, SelectSourcePayload { later }));
    EXPECT_EQ(r.s.pending().selections.size(), 1u);
    EXPECT_EQ(selectionsTold, 1);
    for (const double mediaTime : { 1.0, 2.0, 3.0 })
        r.send(message(
            MessageType::videoPlayback, VideoPlaybackSample { 50, later, mediaTime, 1, std::nullopt }));
    r.send(
        message(MessageType::videoPlayback, VideoPlaybackSample { 50, numberedID(8), 9, 1, std::nullopt }));
    // Four samples make two entries: a later sample for a parked source replaces the earlier one
    // in its place, so source 7 stays at the front with media time 3 and source 8 follows.
    ASSERT_EQ(r.s.pending().videoPlayback.size(), 2u);
    EXPECT_EQ(r.s.pending().videoPlayback.front().sourceID, later);
    EXPECT_EQ(r.s.pending().videoPlayback.front().mediaTime, 3);
    EXPECT_EQ(r.s.pending().videoPlayback.front().t, r.s.elapsed()) << "t is replaced before it is parked";

    // Source 7 has to be in the project before applyPending, which then makes the parked selection
    // current and the parked sample live, and takes both out of the queues.
    r.s.changeProject([&](Project& p) { p.sources.push_back(source(7)); });
    r.s.applyPending(later);
    EXPECT_EQ(r.s.currentSourceID(), later);
    EXPECT_TRUE(r.s.pending().selections.empty());
    EXPECT_EQ(r.s.liveVideoPlayback().at(later).mediaTime, 3);
    ASSERT_EQ(r.s.pending().videoPlayback.size(), 1u) << "another source's sample stays";

    // A known source selected again changes nothing.
    int told = 0;
    QObject::connect(&r.s, &SessionState::currentSourceIDChanged, [&] { ++told; });
    r.send(message(MessageType::selectSource, SelectSourcePayload { later }));
    EXPECT_EQ(told, 0);
    r.send(message(MessageType::clearSources, std::string()));
    EXPECT_FALSE(r.s.currentSourceID());
}

TEST(Dispatch, InkActsOnlyWhileRecording)
{
    Recording r(false);
    r.send(message(MessageType::strokeBegin, StrokeBeginPayload { numberedID(1), numberedID(1) }));
    r.send(message(MessageType::strokePoint, point(1, 5000.2)));
    r.send(message(MessageType::strokeEnd, StrokeEndPayload { numberedID(1) }));
    EXPECT_TRUE(r.s.strokes().empty());
    // Stroke 2 is begun while idle and left open, to check that a later start does not adopt it:
    // its point and end arrive during the recording and still give no stroke.
    r.send(message(MessageType::strokeBegin, StrokeBeginPayload { numberedID(2), numberedID(1) }));

    r.s.startRecording();
    ASSERT_TRUE(r.s.isRecording());
    // Points carry the tablet's uptime; the lesson time is that less the recording's start.
    r.send(message(MessageType::strokeBegin, StrokeBeginPayload { numberedID(3), numberedID(1) }));
    r.send(message(MessageType::strokePoint, point(3, 5000.5)));
    // This point is earlier than the one sent before it. With a recording start of 5000 on the
    // tablet's clock the two become 0.5 and 0.25, and the finished stroke holds them sorted.
    r.send(message(MessageType::strokePoint, point(3, 5000.25)));
    r.send(message(MessageType::strokeEnd, StrokeEndPayload { numberedID(3) }));
    r.send(message(MessageType::strokePoint, point(2, 5000.3)));
    r.send(message(MessageType::strokeEnd, StrokeEndPayload { numberedID(2) }));
    r.send(message(MessageType::strokeBegin, StrokeBeginPayload { numberedID(4), numberedID(1) }));
    r.send(message(MessageType::strokeEnd, StrokeEndPayload { numberedID(4) }));
    ASSERT_EQ(r.s.strokes().size(), 1u) << "begun before the start, or without points: nothing";
    const Stroke& stroke = *r.s.strokes().front();
    EXPECT_EQ(stroke.id, numberedID(3));
    EXPECT_DOUBLE_EQ(stroke.points.front().t, 0.25);
    EXPECT_DOUBLE_EQ(stroke.points.back().t, 0.5);

    r.send(message(MessageType::strokePK, StrokePKPayload { numberedID(3), Bytes { 9, 8 } }));
    EXPECT_EQ(r.s.strokes().front()->pkDrawing, (Bytes { 9, 8 }));
    r.send(message(MessageType::chapterMarker, ChapterMarkerPayload { "Light", 5001.5 }));
    ASSERT_EQ(r.s.project()->chapters.size(), 1u);
    EXPECT_DOUBLE_EQ(r.s.project()->chapters.front().t, 1.5);
    // No stroke has ID 99, yet its removal is written to the journal, which is why two removals
    // are read back although one stroke was taken away.
    r.send(message(MessageType::strokeUndo, StrokeEndPayload { numberedID(99) }));
    r.send(message(MessageType::strokeUndo, StrokeEndPayload { numberedID(3) }));
    EXPECT_TRUE(r.s.strokes().empty());

    // The lines are read back from the file, so the journal has to be flushed first.
    r.s.journal()->flush();
    const auto lines = SessionJournal::read(r.s.bundle()->journalURL());
    ASSERT_EQ(lines.size(), 4u) << "stroke, chapter and both removals; the pen drawing is not journaled";
    EXPECT_TRUE(std::holds_alternative<Stroke>(lines[0]));
    EXPECT_TRUE(std::holds_alternative<Chapter>(lines[1]));
    EXPECT_EQ(std::get<JournalStrokeRemoved>(lines[2]).strokeID, numberedID(99));
    EXPECT_TRUE(r.stop());
}

TEST(Dispatch, SourceStripOrder)
{
    Recording r(false);
    const auto ids = [&] {
        std::vector<Uuid> v;
        for (const auto& s : r.s.project()->sources)
            v.push_back(s.id);
        return v;
    };
    r.send(message(MessageType::sourceOrder, SourceOrderPayload { {} }));
    EXPECT_FALSE(r.s.project()->sourceOrder);
    r.send(message(MessageType::sourceOrder, SourceOrderPayload { { numberedID(1), numberedID(2) } }));
    EXPECT_TRUE(r.s.project()->sourceOrder);
    r.send(message(
        MessageType::sourceOrder, SourceOrderPayload { { numberedID(9), numberedID(2), numberedID(2) } }));
    // Source 2 is named and moves to the front, its repeat has no effect, and source 1, which the
    // order leaves out, follows. The unknown 9 adds no source. The order itself is stored as sent,
    // with 9 and both 2s, hence three entries.
    EXPECT_EQ(ids(), (std::vector<Uuid> { numberedID(2), numberedID(1) }));
    EXPECT_EQ(r.s.project()->sourceOrder->size(), 3u);
}

TEST(Dispatch, HostilePadStaysBounded)
{
    Recording r;
    std::mt19937_64 random(7);
    const auto randomID = [&] {
        Uuid u;
        for (auto& b : u.bytes)
            b = static_cast<std::uint8_t>(random());
        return u;
    };
    for (int i = 0; i < 100'000; ++i) {
        r.send(message(MessageType::selectSource, SelectSourcePayload { randomID() }));
        r.send(
            message(MessageType::videoPlayback, VideoPlaybackSample { 1, randomID(), 1, 1, std::nullopt }));
        r.send(message(MessageType::webScroll, WebScrollSample { 1, randomID(), 1, 1 }));
        if (i % 1000 == 0) {
            r.send(message(MessageType::strokePoint, std::string("{\"strokeID\":12}")));
            r.send(message(MessageType::viewport, std::string("[]")));
            r.send(message(MessageType::strokePoint, point(static_cast<std::uint32_t>(i), 1e308)));
        }
    }
    // Random IDs keep bringing new sources, so each queue fills to its limit and stops there;
    // without the cap it would grow by about one entry a round.
    EXPECT_EQ(r.s.pending().selections.size(), PendingLive::maxSources);
    EXPECT_EQ(r.s.pending().videoPlayback.size(), PendingLive::maxSources);
    EXPECT_EQ(r.s.pending().webScroll.size(), PendingLive::maxSources);
    EXPECT_LE(r.s.assembler().strokesInProgress(), StrokeAssemblerLimits {}.maxStrokesInProgress);
    EXPECT_FALSE(r.s.project()->videoPlayback) << "no sample of an unknown source is recorded";
    EXPECT_TRUE(r.stop());
}

} // namespace glyphory::test
