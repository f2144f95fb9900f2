/*
 * Turns the recovery marker left by an interrupted recording into an offer, then restores or drops
 * that offer. check() reads the marker and hands the session a recoverable entry; restore() and
 * discard() both take that entry away, so an offer is acted on once. A restore rebuilds the bundle
 * if needed, loads it, replays the journal in memory, opens the result and saves it; it gives up
 * the marker and the journal's lines only after a good save.
 */
#include "studio/session/SessionRecovery.h"
#include "studio/session/SessionController.h"
#include "studio/session/SessionLessons.h"
#include "studio/session/SessionReplay.h"

#include <QLoggingCategory>

#include <sys/stat.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {
Q_LOGGING_CATEGORY(lcRecovery, "app.glyphory.studio.mac.export")

bool hasRecordingMarker(const ProjectBundle& bundle)
{
    // lstat does not follow a symbolic link, so even a dangling link at that path counts as a
    // marker. A failed call counts as no marker.
    struct stat st { };
    return ::lstat(bundle.recordingMarkerURL().c_str(), &st) == 0;
}
} // namespace

RecoveryMarker::Check SessionRecovery::check()
{
    // While this run records, the marker names its own recording: nothing to offer.
    if (m_session.isRecording() || m_session.isStopping())
        return {};
    RecoveryMarker::Check check = m_parts.marker.check(m_parts.mounts);
    switch (check.outcome) {
    case RecoveryMarker::Outcome::none:
        break;
    case RecoveryMarker::Outcome::cannotInspect:
    case RecoveryMarker::Outcome::notDirectory:
        qCCritical(lcRecovery) << check.logLine.c_str();
        break;
    default:
        qCInfo(lcRecovery) << check.logLine.c_str();
        break;
    }
    if (check.outcome == RecoveryMarker::Outcome::available)
        m_session.setRecoverable(RecoverableSession { check.marker->bundlePath, check.marker->startedAt });
    return check;
}

QFuture<bool> SessionRecovery::restore()
{
    if (m_session.isRecording() || m_session.isStopping() || !m_session.recoverable())
        return QtFuture::makeReadyFuture(false);
    const ProjectBundle restored(m_session.recoverable()->url);
    // The offer goes whatever follows.
    m_session.setRecoverable(std::nullopt);
    std::shared_ptr<SessionJournal> restoreJournal;
    try {
        // Must run before the load and the journal read, so that both see the bundle as the
        // rebuild left it.
        rebuildIfAbandoned(restored);
        LessonContents contents = restored.loadContents();
        replaySessionJournal(contents, SessionJournal::read(restored.journalURL()));
        m_lessons.makeOpen(restored, std::move(contents));
        m_session.setLastError(std::nullopt);
        restoreJournal = std::make_shared<SessionJournal>(restored.journalURL());
    } catch (const std::exception& e) {
        // The marker is not cleared on this path, unlike after a good save.
        m_session.setLastError(std::string("Could not restore session: ") + e.what());
        return QtFuture::makeReadyFuture(false);
    }
    // Everything in the file now is in the restored lesson: a good save may drop it all.
    const SessionJournal::Mark mark = restoreJournal->mark();
    restoreJournal->flush();
    const RecoveryMarker marker = m_parts.marker;
    return m_session.saveProject().then(&m_session, [restoreJournal, mark, marker](bool saved) {
        if (saved) {
            // A failed save keeps both the journal and the marker, so the recording can still be
            // restored from disk. Lines appended after the mark outlive even a good save.
            restoreJournal->discardThrough(mark);
            marker.clear();
        }
        restoreJournal->close();
        return saved;
    });
}

void SessionRecovery::discard()
{
    const auto offered = m_session.recoverable();
    m_session.setRecoverable(std::nullopt);
    m_parts.marker.clear();
    if (!offered)
        return;
    const ProjectBundle discarded(offered->url);
    // Never the journal of a recording in progress, nor the bundle's own recording journal.
    if ((m_session.isRecording() || m_session.isStopping()) && m_session.bundle()
        && m_session.bundle()->url() == discarded.url())
        return;
    if (hasRecordingMarker(discarded))
        return;
    try {
        SessionJournal journal(discarded.journalURL());
        journal.reset();
    } catch (const std::exception& e) {
        // The offer and the marker are already gone by now, so a journal that cannot be reset is
        // only logged.
        qCWarning(lcRecovery) << "Discarded session kept its journal:" << e.what();
    }
}

void SessionRecovery::rebuildIfAbandoned(const ProjectBundle& target)
{
    if (hasRecordingMarker(target))
        m_parts.recovery.rebuild(target);
}

} // namespace glyphory
