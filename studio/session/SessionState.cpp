/*
 * Implements the setters that do more than compare and store. Each one changes its member before
 * it emits the matching signal, so a slot already reads the new state. Strokes and events are
 * compared by content, and an unchanged source ID returns early. Replacing the bundle also empties
 * the live maps through assign, which stays silent for a map that was already empty.
 */
#include "studio/session/SessionState.h"

#include <algorithm>

namespace glyphory {

void SessionState::setProject(std::optional<Project> v)
{
    m_project = std::move(v);
    Q_EMIT projectChanged();
}

void SessionState::setBundle(std::optional<ProjectBundle> v)
{
    m_bundle = std::move(v);
    Q_EMIT bundleChanged();
    // The previous lesson's live view goes with it.
    setLiveViewport(std::nullopt);
    setLiveNoteViewport(std::nullopt);
    assign(
        m_liveVideoPlayback, std::map<Uuid, VideoPlaybackSample>(), &SessionState::liveVideoPlaybackChanged);
    assign(m_liveVideoPlaybackReceivedAt, std::map<Uuid, double>(),
        &SessionState::liveVideoPlaybackReceivedAtChanged);
    assign(m_liveWebScroll, std::map<Uuid, WebScrollSample>(), &SessionState::liveWebScrollChanged);
    assign(m_webSnapshotVersions, std::map<Uuid, int>(), &SessionState::webSnapshotVersionsChanged);
}

// The comparison must run before the move, which replaces the old list. Because std::equal gets
// both ends of both lists, a different length counts too: the same 2 strokes plus a third one
// notify.
void SessionState::setStrokes(std::vector<StrokeRef> v)
{
    // Equal when every stroke is, not only the same pointers.
    const bool differs = !std::equal(m_strokes.begin(), m_strokes.end(), v.begin(), v.end(),
        [](const StrokeRef& a, const StrokeRef& b) { return a == b || (a && b && *a == *b); });
    m_strokes = std::move(v);
    if (differs)
        Q_EMIT strokesChanged();
}

void SessionState::appendStroke(StrokeRef stroke)
{
    m_strokes.push_back(std::move(stroke));
    Q_EMIT strokesChanged();
}

void SessionState::removeStrokes(const Uuid& id)
{
    // Reads through each pointer, so the list must hold no null stroke. The signal follows even
    // when no ID matched.
    std::erase_if(m_strokes, [&](const StrokeRef& s) { return s->id == id; });
    Q_EMIT strokesChanged();
}

void SessionState::setEvents(SharedEvents v)
{
    // Contents are compared only when both pointers are set, so a null list and an empty list
    // count as different.
    const bool differs = !(v == m_events || (v && m_events && *v == *m_events));
    m_events = std::move(v);
    if (differs)
        Q_EMIT eventsChanged();
}

void SessionState::setRecoverable(std::optional<RecoverableSession> v)
{
    m_recoverable = std::move(v);
    Q_EMIT recoverableChanged();
}

void SessionState::setJournal(std::unique_ptr<SessionJournal> v)
{
    // The previous journal is destroyed here; a pointer taken earlier from journal() must not be
    // used afterwards.
    m_journal = std::move(v);
    ++m_journalGeneration;
    Q_EMIT journalChanged();
}

void SessionState::setCurrentSourceID(std::optional<Uuid> v)
{
    // The change handling (the push to the tablet) runs only for a real change.
    if (m_currentSourceID == v)
        return;
    m_currentSourceID = std::move(v);
    Q_EMIT currentSourceIDChanged();
    // Runs after the signal, so directly connected slots have finished before a derived class's
    // handler starts.
    currentSourceDidChange();
}

void SessionState::putLiveVideoPlayback(const VideoPlaybackSample& sample, double receivedAt)
{
    m_liveVideoPlayback[sample.sourceID] = sample;
    Q_EMIT liveVideoPlaybackChanged();
    m_liveVideoPlaybackReceivedAt[sample.sourceID] = receivedAt;
    Q_EMIT liveVideoPlaybackReceivedAtChanged();
}

void SessionState::putLiveWebScroll(const WebScrollSample& sample)
{
    m_liveWebScroll[sample.sourceID] = sample;
    Q_EMIT liveWebScrollChanged();
}

QString SessionState::bundlePath() const
{
    return m_bundle ? QString::fromStdString(m_bundle->url().string()) : QString();
}

QString SessionState::lastReceivedLessonText() const
{
    return m_lastReceivedLesson ? QString::fromStdString(m_lastReceivedLesson->string()) : QString();
}

} // namespace glyphory
