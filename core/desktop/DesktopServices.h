#pragma once
// The desktop side's long-lived objects, built once and wired together: storage state, the
// activity list, the lesson library and its export queue, the link session, the lesson intake
// and the tablet's export service. Both the headless host and the application run over one.
//
// Every dependency comes in as a constructor argument: settings, key store, mount table, clocks,
// the renderer behind its interface and the desktop's outputs. Nothing here reaches a shared
// instance, so two services over different folders in one process never meet.
//
// Main thread only. The link's received messages are read here alone: uploads go to the intake
// one at a time, each after the previous one was handled; export requests and controls go to the
// export service in arrival order; everything else is reported through `messageSkipped`.
// Files: DesktopServices.cpp (construction and connections), LinkDispatch.cpp (the dispatch).

#include "core/activity/DesktopIntegration.h"
#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/desktopexport/MacExportQueue.h"
#include "core/intake/LessonReceiver.h"
#include "core/library/MacLessonLibrary.h"
#include "core/link/session/LinkManager.h"
#include "core/storage/LessonMoveLock.h"
#include "core/storage/MacStorage.h"
#include "core/storage/MountWatch.h"
#include "core/tabletexport/ExportLink.h"
#include "core/tabletexport/MacExportService.h"

#include <QFutureWatcher>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

class Clock;
class Defaults;
class LinkFileStore;
class MountTable;
class StrokeTransport;

// Where the activity list shows itself: not owned, they must outlive the services.
struct DesktopOutputs {
    LauncherEntry& launcher;
    NotificationSink& notifications;
    FileRevealer& revealer;
};

// What this build can render with; a build without a renderer answers every tablet request
// with macExportFailed and queues no desktop export.
struct DesktopRendering {
    std::shared_ptr<LessonRendering> renderer;
    ExportFileSteps files; // the tablet's exports: placing the video, the render cache
    // Copies a lesson's scratchpad beside a desktop export's movie.
    std::function<void(const std::filesystem::path& bundle, const std::filesystem::path& movie)> scratchpad;
    MacLessonLibrary::ThumbnailSource thumbnails; // the thumbnail cache; no thumbnails when none
};

class DesktopServices final : public QObject {
    Q_OBJECT

public:
    struct Parts {
        Defaults& defaults; // settings: folders, pairing code, link mode
        LinkFileStore& keys; // the link's identity and pinned peers
        const MountTable& mounts;
        const Clock& clock; // every service's time and timers
        DesktopOutputs outputs;
        std::vector<std::shared_ptr<StrokeTransport>> transports; // the link's, host role
        std::string deviceName; // the name the tablet shows for this desktop
        DesktopRendering rendering;
    };

    explicit DesktopServices(Parts parts, QObject* parent = nullptr);
    ~DesktopServices() override;

    // Starts listening and the first library scan; stop() ends the link session.
    void start();
    void stop();

    Defaults& defaults() { return m_defaults; }
    MacStorage& storage() { return m_storage; }
    ExportCalibration& calibration() { return m_calibration; }
    ExportActivityCenter& activity() { return m_activity; }
    MacLessonLibrary& library() { return m_library; }
    MacExportQueue& exportQueue() { return m_exportQueue; }
    LinkManager& link() { return m_link; }
    LessonReceiver& receiver() { return m_receiver; }
    MacExportService& exports() { return m_exports; }
    bool canRender() const { return m_canRender; }
    // What the open lesson's own exports take: the renderer (none: renders fail), the file
    // manager's reveal and the clock of the exports' timers.
    const std::shared_ptr<LessonRendering>& renderer() const { return m_renderer; }
    FileRevealer& revealer() { return m_revealer; }
    const Clock& clock() { return m_clock; }

    // Recording, stopping or exporting: the export service's job or queue, a desktop export
    // running or queued, or the live session's own answer. A lesson move is refused while busy.
    bool isBusy() const;
    // The live session's part of isBusy (recording or stopping); none until a session is there.
    std::function<bool()> sessionBusy;
    // Takes or lets go of the library's work lock after a change of isBusy; the live session
    // calls it when its recording starts or ends.
    void busyMayHaveChanged();

    // From now on another reader (the live session) takes the link's received messages; this
    // object reads none. It hands export requests and controls back to handleExportMessage.
    void handOverLinkReading();
    // An export request or control: to the export service (answered here when this build
    // cannot render); one that does not decode is reported by messageUndecodable.
    void handleExportMessage(const LinkMessage& message);

    // The library's title of a bundle: its own title, else its date text; none when not listed.
    std::optional<std::string> lessonTitle(const std::string& bundlePath) const;

Q_SIGNALS:
    // A lesson upload landed in the library at `url`; told before the export service hears of it.
    void lessonArrived(const QString& lessonID, const QString& url);
    // A received message that is neither an upload nor an export request or control.
    void messageSkipped(const QString& kind, qint64 bytes);
    // An export request or control that does not decode; it is dropped.
    void messageUndecodable(const QString& kind, const QString& reason);

private:
    // LinkDispatch.cpp
    void takeReceived();
    void pump();

    ExportActivityCenter::Options activityOptions(const Parts& parts);
    MacLessonLibrary::Options libraryOptions(const Parts& parts);
    MacExportQueue::Environment exportQueueEnvironment(const Parts& parts);
    MacExportQueue::Options exportQueueOptions(const Parts& parts);
    LinkManager::Options linkOptions(const Parts& parts);
    LessonReceiver::Options intakeOptions(const Parts& parts);
    MacExportService::Options exportOptions(const Parts& parts);
    void connectServices();

    Defaults& m_defaults;
    const bool m_canRender;
    const std::shared_ptr<LessonRendering> m_renderer;
    FileRevealer& m_revealer;
    const Clock& m_clock;
    // In the start-up order: the shared objects first, then the link and what the session owns.
    MacStorage m_storage;
    ExportCalibration m_calibration;
    ExportActivityCenter m_activity;
    MacLessonLibrary m_library;
    MacExportQueue m_exportQueue;
    LinkManager m_link;
    LessonReceiver m_receiver;
    LinkManagerExportLink m_exportLink;
    MacExportService m_exports;
    MountWatch m_mounts; // drives coming and going

    std::deque<LinkMessage> m_waiting; // received, not yet dispatched
    bool m_intakeBusy = false; // an upload message is with the intake
    QFutureWatcher<void> m_intakeWatcher;
    std::optional<LessonMoveLock> m_workLock; // held while busy
};

} // namespace glyphory
