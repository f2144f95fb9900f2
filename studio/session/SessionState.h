/*
 * Keeps the session's values in members behind read-only getters and publishes part of them as Qt
 * properties. Most setters pass through assign, which decides whether the change signal is sent;
 * changeProject and bumpWebSnapshotVersion edit the stored value where it is. Optional values have
 * a second getter in a plain form (a QString, or -1 for progress) that a property can bind to. The
 * export setters are virtual and their members protected, so a derived class can add work to a
 * write, or fill the members without it.
 */
#pragma once
// The stored state of the live session: the open lesson, the recording flags, the latest live
// samples, the status lines and the export settings, each with its change signal.
//
// The rule every writer follows: a write always stores the value; a value with equality notifies
// only when it differs from the stored one; the lesson document, the bundle, the offered recovery
// and the journal notify on every write; a change made in place (an appended stroke) always
// notifies. Writing `bundle` clears the previous lesson's live view state (viewports, playback,
// scroll, snapshot versions) through the same rule; the magnifier and layout stay.
//
// Main thread only. The operations live in SessionController, which derives from this.

#include "studio/session/SessionJournal.h"
#include "studio/session/SessionWriter.h"

#include "core/lesson/ProjectBundle.h"
#include "core/support/Clock.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

// Declares no equality of its own, and setRecoverable notifies without comparing. Storing
// std::nullopt withdraws the offer and turns hasRecoverable false.
struct RecoverableSession {
    std::filesystem::path url;
    Date startedAt;
};

// Properties without WRITE can be changed only from C++, through the setters. The three export
// settings have WRITE, and it names the virtual setters, so an override in a derived class also
// runs for a write that comes from a binding.
class SessionState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isStopping READ isStopping NOTIFY isStoppingChanged)
    Q_PROPERTY(bool isStartingRecording READ isStartingRecording NOTIFY isStartingRecordingChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY projectChanged)
    Q_PROPERTY(QString bundlePath READ bundlePath NOTIFY bundleChanged)
    Q_PROPERTY(int strokeCount READ strokeCount NOTIFY strokesChanged)
    Q_PROPERTY(bool hasRecoverable READ hasRecoverable NOTIFY recoverableChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(QString lastReceivedLesson READ lastReceivedLessonText NOTIFY lastReceivedLessonChanged)
    Q_PROPERTY(QString exportStatus READ exportStatusText NOTIFY exportStatusChanged)
    Q_PROPERTY(bool isSPVExporting READ isSPVExporting NOTIFY isSPVExportingChanged)
    Q_PROPERTY(int exportOutputHeight READ exportOutputHeight WRITE setExportOutputHeight NOTIFY
            exportOutputHeightChanged)
    Q_PROPERTY(bool exportFast READ exportFast WRITE setExportFast NOTIFY exportFastChanged)
    Q_PROPERTY(bool exportRemovePenTaps READ exportRemovePenTaps WRITE setExportRemovePenTaps NOTIFY
            exportRemovePenTapsChanged)
    Q_PROPERTY(QString renderStatus READ renderStatusText NOTIFY renderStatusChanged)
    Q_PROPERTY(double renderProgress READ renderProgressValue NOTIFY renderProgressChanged)

public:
    // `clock` is the session's (it stamps live samples on arrival) and outlives it.
    explicit SessionState(const Clock& clock, QObject* parent = nullptr)
        : QObject(parent)
        , m_clock(clock)
    { }

    const Clock& clock() const { return m_clock; }

    bool isRecording() const { return m_isRecording; }
    bool isStopping() const { return m_isStopping; }
    bool isStartingRecording() const { return m_isStartingRecording; }
    double elapsed() const { return m_elapsed; }
    double sessionStart() const { return m_sessionStart; }
    // Returns the stored object, not a copy. A pointer into its sources may dangle after
    // setProject, or after a changeProject that adds or removes sources, so look the source up
    // again after such a write.
    const std::optional<Project>& project() const { return m_project; }
    const std::optional<ProjectBundle>& bundle() const { return m_bundle; }
    const std::vector<StrokeRef>& strokes() const { return m_strokes; }
    // Starts as an empty list, but setEvents also accepts a null pointer, so test it before
    // dereferencing.
    const SharedEvents& events() const { return m_events; }
    const std::optional<RecoverableSession>& recoverable() const { return m_recoverable; }
    const std::optional<std::string>& lastError() const { return m_lastError; }
    const std::optional<std::filesystem::path>& lastReceivedLesson() const { return m_lastReceivedLesson; }
    // Borrowed pointer, null while no journal is set. The state keeps ownership, and the next
    // setJournal ends the object's life.
    SessionJournal* journal() const { return m_journal.get(); }
    // Raised by every write of `journal`: a save's mark applies only to the journal it came from.
    std::uint64_t journalGeneration() const { return m_journalGeneration; }
    const std::optional<Uuid>& currentSourceID() const { return m_currentSourceID; }
    // Has neither a property nor a signal: code that depends on it has to read it at the moment of
    // use.
    bool sessionTabVisible() const { return m_sessionTabVisible; }

    const std::optional<MagnifierSample>& liveMagnifier() const { return m_liveMagnifier; }
    const std::optional<LayoutSample>& liveLayout() const { return m_liveLayout; }
    const std::optional<ViewportSample>& liveViewport() const { return m_liveViewport; }
    const std::optional<ViewportSample>& liveNoteViewport() const { return m_liveNoteViewport; }
    const std::map<Uuid, VideoPlaybackSample>& liveVideoPlayback() const { return m_liveVideoPlayback; }
    // Has the same keys as liveVideoPlayback: putLiveVideoPlayback writes both maps for one source
    // and setBundle empties both. Keep them in step when adding another writer.
    const std::map<Uuid, double>& liveVideoPlaybackReceivedAt() const
    {
        return m_liveVideoPlaybackReceivedAt;
    }
    const std::map<Uuid, WebScrollSample>& liveWebScroll() const { return m_liveWebScroll; }
    // A source that is absent here has had no picture replaced since the bundle was last written,
    // so look it up with find and take a missing entry as 0.
    const std::map<Uuid, int>& webSnapshotVersions() const { return m_webSnapshotVersions; }

    const std::optional<std::string>& exportStatus() const { return m_exportStatus; }
    bool isSPVExporting() const { return m_isSPVExporting; }
    int exportOutputHeight() const { return m_exportOutputHeight; }
    bool exportFast() const { return m_exportFast; }
    bool exportRemovePenTaps() const { return m_exportRemovePenTaps; }
    const std::optional<std::string>& renderStatus() const { return m_renderStatus; }
    const std::optional<double>& renderProgress() const { return m_renderProgress; }
    int renderLoggedDecile() const { return m_renderLoggedDecile; }

    // Writers (the session's own parts and, for the recording flags, the recording).
    void setRecording(bool v) { assign(m_isRecording, v, &SessionState::isRecordingChanged); }
    void setStopping(bool v) { assign(m_isStopping, v, &SessionState::isStoppingChanged); }
    void setStartingRecording(bool v)
    {
        assign(m_isStartingRecording, v, &SessionState::isStartingRecordingChanged);
    }
    void setElapsed(double v) { assign(m_elapsed, v, &SessionState::elapsedChanged); }
    // Unlike elapsed, this has a signal but no property, so only C++ code can follow it.
    void setSessionStart(double v) { assign(m_sessionStart, v, &SessionState::sessionStartChanged); }
    void setProject(std::optional<Project> v);
    // Changes the open project in place (always notifies); nothing without one.
    template<class F> void changeProject(F&& change)
    {
        if (!m_project)
            return;
        // The edit works on the stored project itself, with no copy to go back to. If it throws,
        // the changes made so far stay and projectChanged is not sent.
        change(*m_project);
        Q_EMIT projectChanged();
    }
    void setBundle(std::optional<ProjectBundle> v);
    void setStrokes(std::vector<StrokeRef> v);
    void appendStroke(StrokeRef stroke);
    void removeStrokes(const Uuid& id);
    void setEvents(SharedEvents v);
    void setRecoverable(std::optional<RecoverableSession> v);
    // Reporting the same sentence twice signals once. Clearing with std::nullopt in between makes
    // the second report signal again.
    void setLastError(std::optional<std::string> v)
    {
        assign(m_lastError, std::move(v), &SessionState::lastErrorChanged);
    }
    void setLastReceivedLesson(std::optional<std::filesystem::path> v)
    {
        assign(m_lastReceivedLesson, std::move(v), &SessionState::lastReceivedLessonChanged);
    }
    void setJournal(std::unique_ptr<SessionJournal> v);
    void setCurrentSourceID(std::optional<Uuid> v);
    void setSessionTabVisible(bool v) { m_sessionTabVisible = v; }
    void setLiveMagnifier(std::optional<MagnifierSample> v)
    {
        assign(m_liveMagnifier, v, &SessionState::liveMagnifierChanged);
    }
    void setLiveLayout(std::optional<LayoutSample> v)
    {
        assign(m_liveLayout, v, &SessionState::liveLayoutChanged);
    }
    void setLiveViewport(std::optional<ViewportSample> v)
    {
        assign(m_liveViewport, v, &SessionState::liveViewportChanged);
    }
    void setLiveNoteViewport(std::optional<ViewportSample> v)
    {
        assign(m_liveNoteViewport, v, &SessionState::liveNoteViewportChanged);
    }
    // One source's latest playback and its receive time (always notifies, both together).
    void putLiveVideoPlayback(const VideoPlaybackSample& sample, double receivedAt);
    // Replaces the source's entry and notifies without comparing, so two equal samples give two
    // signals.
    void putLiveWebScroll(const WebScrollSample& sample);
    // One more replaced picture of a web source (always notifies).
    void bumpWebSnapshotVersion(const Uuid& id)
    {
        // The map creates a missing entry as 0 before it is raised, so the first replaced picture
        // of a source gives 1 and the second gives 2.
        ++m_webSnapshotVersions[id];
        Q_EMIT webSnapshotVersionsChanged();
    }
    void setExportStatus(std::optional<std::string> v)
    {
        assign(m_exportStatus, std::move(v), &SessionState::exportStatusChanged);
    }
    void setSPVExporting(bool v) { assign(m_isSPVExporting, v, &SessionState::isSPVExportingChanged); }
    void setRenderStatus(std::optional<std::string> v)
    {
        assign(m_renderStatus, std::move(v), &SessionState::renderStatusChanged);
    }
    // No value and 0 are different states: going from std::nullopt to 0.0 signals, and the bound
    // property moves from -1 to 0.
    void setRenderProgress(std::optional<double> v)
    {
        assign(m_renderProgress, v, &SessionState::renderProgressChanged);
    }
    void setRenderLoggedDecile(int v)
    {
        assign(m_renderLoggedDecile, v, &SessionState::renderLoggedDecileChanged);
    }
    // The export settings store themselves after every write (SessionController).
    virtual void setExportOutputHeight(int v)
    {
        assign(m_exportOutputHeight, v, &SessionState::exportOutputHeightChanged);
    }
    virtual void setExportFast(bool v) { assign(m_exportFast, v, &SessionState::exportFastChanged); }
    virtual void setExportRemovePenTaps(bool v)
    {
        assign(m_exportRemovePenTaps, v, &SessionState::exportRemovePenTapsChanged);
    }

    bool hasProject() const { return m_project.has_value(); }
    QString bundlePath() const;
    // The property is an int, hence the cast from the vector's size type. Strokes are counted as
    // list entries, so two with the same ID count as 2.
    int strokeCount() const { return static_cast<int>(m_strokes.size()); }
    bool hasRecoverable() const { return m_recoverable.has_value(); }
    // No error and an empty error text look the same here; lastError() tells them apart.
    QString lastErrorText() const { return QString::fromStdString(m_lastError.value_or(std::string())); }
    QString lastReceivedLessonText() const;
    QString exportStatusText() const
    {
        return QString::fromStdString(m_exportStatus.value_or(std::string()));
    }
    QString renderStatusText() const
    {
        return QString::fromStdString(m_renderStatus.value_or(std::string()));
    }
    // Uses -1 for no progress value, so that a binding can tell it from a render standing at 0.
    double renderProgressValue() const { return m_renderProgress.value_or(-1); }

Q_SIGNALS:
    // These signals carry no argument, which gives them one pointer type that assign can take as a
    // parameter. Slots fetch the new value through the getter.
    void isRecordingChanged();
    void isStoppingChanged();
    void isStartingRecordingChanged();
    void elapsedChanged();
    void sessionStartChanged();
    void projectChanged();
    void bundleChanged();
    void strokesChanged();
    void eventsChanged();
    void recoverableChanged();
    void lastErrorChanged();
    void lastReceivedLessonChanged();
    void journalChanged();
    void currentSourceIDChanged();
    void liveMagnifierChanged();
    void liveLayoutChanged();
    void liveViewportChanged();
    void liveNoteViewportChanged();
    void liveVideoPlaybackChanged();
    void liveVideoPlaybackReceivedAtChanged();
    void liveWebScrollChanged();
    void webSnapshotVersionsChanged();
    void exportStatusChanged();
    void isSPVExportingChanged();
    void exportOutputHeightChanged();
    void exportFastChanged();
    void exportRemovePenTapsChanged();
    void renderStatusChanged();
    void renderProgressChanged();
    void renderLoggedDecileChanged();

protected:
    // The common path of the comparing setters. The comparison comes first because the assignment
    // overwrites the old value, and the signal comes last so that slots read the new one. Setting
    // an int from 1080 to 720 stores and signals; setting 720 again stores and stays silent. The
    // type needs an operator== that means "nothing to tell anyone". A double holding NaN never
    // equals itself, so it signals on each write.
    template<class T, class U> void assign(T& member, U&& value, void (SessionState::*signal)())
    {
        const bool differs = !(member == value);
        member = std::forward<U>(value);
        if (differs)
            Q_EMIT(this->*signal)();
    }
    // The current-source change handler; the source push fills it in later.
    virtual void currentSourceDidChange() { }

    // Loaded from the settings by the controller, without the setters' side effects.
    int m_exportOutputHeight = 1080;
    bool m_exportFast = true;
    bool m_exportRemovePenTaps = true;

private:
    const Clock& m_clock;
    bool m_isRecording = false;
    bool m_isStopping = false;
    bool m_isStartingRecording = false;
    double m_elapsed = 0;
    double m_sessionStart = 0;
    // The project and the bundle are written by separate setters, and neither setter touches the
    // other member. One can be present without the other, so code that needs both has to test
    // both.
    std::optional<Project> m_project;
    std::optional<ProjectBundle> m_bundle;
    std::vector<StrokeRef> m_strokes;
    // An empty list rather than null, so that events() can be dereferenced before the first
    // setEvents.
    SharedEvents m_events = std::make_shared<const std::vector<InputEvent>>();
    std::optional<RecoverableSession> m_recoverable;
    std::optional<std::string> m_lastError;
    std::optional<std::filesystem::path> m_lastReceivedLesson;
    std::unique_ptr<SessionJournal> m_journal;
    // Goes up by one in setJournal, also when the journal is cleared. A save that noted 3 and
    // finishes while this reads 4 belongs to an earlier journal, even if the new object happens to
    // sit at the same address.
    std::uint64_t m_journalGeneration = 0;
    std::optional<Uuid> m_currentSourceID;
    bool m_sessionTabVisible = false;
    std::optional<MagnifierSample> m_liveMagnifier;
    std::optional<LayoutSample> m_liveLayout;
    std::optional<ViewportSample> m_liveViewport;
    std::optional<ViewportSample> m_liveNoteViewport;
    std::map<Uuid, VideoPlaybackSample> m_liveVideoPlayback;
    std::map<Uuid, double> m_liveVideoPlaybackReceivedAt;
    std::map<Uuid, WebScrollSample> m_liveWebScroll;
    std::map<Uuid, int> m_webSnapshotVersions;
    std::optional<std::string> m_exportStatus;
    bool m_isSPVExporting = false;
    std::optional<std::string> m_renderStatus;
    std::optional<double> m_renderProgress;
    int m_renderLoggedDecile = 0;
};

} // namespace glyphory
