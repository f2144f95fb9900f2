#pragma once
// The tablet's messages for the live session, one at a time in arrival order (LinkLoop reads
// them), and what the tablet shows: its playback, scroll and source selections, applied to the
// open lesson, or parked (PendingLive) while their source has not arrived yet.
//
// A payload that does not decode leaves everything as it was. Ink, chapters and removals act
// only while a recording runs; samples are recorded then too, stamped with the lesson time of
// their arrival.
//
// Main thread. The session, its parts and the stroke assembler must outlive this object.

#include "studio/session/LiveViewState.h"
#include "studio/session/SessionParts.h"

#include "core/wire/StrokeAssembler.h"

#include <QCoroTask>

namespace glyphory {

class SessionController;

class SessionDispatch final {
public:
    SessionDispatch(SessionController& session, SessionParts& parts, StrokeAssembler& assembler)
        : m_session(session)
        , m_parts(parts)
        , m_assembler(assembler)
    { }

    // Everything but lessonTitle; `stamp` is `elapsed` when the message arrived.
    void handle(const LinkMessage& message, double stamp);
    // lessonTitle: the rename, awaited before the next message is handled.
    QCoro::Task<void> handleLessonTitle(LinkMessage message);

    void applyVideoPlayback(const VideoPlaybackSample& sample);
    void applyWebScroll(const WebScrollSample& sample);
    // What waited for `sourceID`, applied now that the source is there.
    void applyPending(const Uuid& sourceID);
    const PendingLive& pending() const { return m_pending; }

private:
    SessionController& m_session;
    SessionParts& m_parts;
    StrokeAssembler& m_assembler;
    PendingLive m_pending;
};

} // namespace glyphory
