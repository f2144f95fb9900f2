#include "core/desktop/DesktopServices.h"

#include "core/library/MacLesson.h"
#include "core/link/crypto/LinkCryptoProvider.h"
#include "core/storage/MacStoragePaths.h"
#include "core/support/Defaults.h"

#include <algorithm>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

// The anchors of a chosen folder whose drive is now mounted elsewhere are brought up to date
// before any service reads the folders.
Defaults& withRestoredFolderAccess(Defaults& defaults, const MountTable& mounts)
{
    MacStoragePaths::restoreBookmarkedAccess(defaults, mounts);
    return defaults;
}

} // namespace

DesktopServices::DesktopServices(Parts parts, QObject* parent)
    : QObject(parent)
    , m_defaults(withRestoredFolderAccess(parts.defaults, parts.mounts))
    , m_canRender(parts.rendering.renderer != nullptr)
    , m_renderer(parts.rendering.renderer)
    , m_revealer(parts.outputs.revealer)
    , m_clock(parts.clock)
    , m_storage(parts.defaults, parts.mounts)
    , m_calibration({ parts.defaults, parts.clock })
    , m_activity({ m_calibration, parts.clock }, activityOptions(parts))
    , m_library(m_activity, MacLessonLibrary::placesOf(parts.defaults, parts.mounts), libraryOptions(parts))
    , m_exportQueue(m_library, m_activity, parts.rendering.renderer, exportQueueEnvironment(parts),
          exportQueueOptions(parts))
    , m_link(
          LinkRole::host, parts.transports, { parts.defaults, parts.keys, parts.clock }, linkOptions(parts))
    , m_receiver(
          LessonReceiver::linkOf(m_link), { parts.clock, parts.defaults, parts.mounts }, intakeOptions(parts))
    , m_exportLink(m_link)
    , m_exports(m_exportLink, { m_activity, m_storage, parts.defaults, parts.clock }, exportOptions(parts))
{
    connectServices();
}

DesktopServices::~DesktopServices()
{
    // Members go in reverse order, so the export service is gone before the receiver; the
    // receiver's own teardown still delivers queued signals, which must not reach it.
    for (const QObject* sender : std::initializer_list<const QObject*> {
             &m_receiver, &m_link, &m_exports, &m_exportQueue, &m_storage, &m_intakeWatcher })
        QObject::disconnect(sender, nullptr, this, nullptr);
    // The export service must not outlive the link it reports through; end the session first.
    m_link.stop();
}

ExportActivityCenter::Options DesktopServices::activityOptions(const Parts& parts)
{
    ExportActivityCenter::Options options;
    options.launcher = &parts.outputs.launcher;
    options.notificationSink = &parts.outputs.notifications;
    options.revealer = &parts.outputs.revealer;
    // The library is built after the activity list; the list asks only once rows exist.
    options.lessonTitle = [this](const std::string& bundle) { return lessonTitle(bundle); };
    return options;
}

MacLessonLibrary::Options DesktopServices::libraryOptions(const Parts& parts)
{
    MacLessonLibrary::Options options;
    options.thumbnails = parts.rendering.thumbnails;
    return options;
}

MacExportQueue::Environment DesktopServices::exportQueueEnvironment(const Parts& parts)
{
    return { .defaults = parts.defaults, .mounts = parts.mounts, .clock = parts.clock, .isMoving = [this] {
                return m_storage.isMoving();
            } };
}

MacExportQueue::Options DesktopServices::exportQueueOptions(const Parts& parts)
{
    MacExportQueue::Options options;
    options.reveal
        = [revealer = &parts.outputs.revealer](const fs::path& movie) { revealer->reveal(movie.string()); };
    options.scratchpad = parts.rendering.scratchpad;
    return options;
}

LinkManager::Options DesktopServices::linkOptions(const Parts& parts)
{
    LinkManager::Options options;
    options.deviceName = parts.deviceName;
    return options;
}

LessonReceiver::Options DesktopServices::intakeOptions(const Parts& parts)
{
    LessonReceiver::Options options;
    const Defaults* defaults = &parts.defaults;
    // Asked on the intake's worker: this process's move, or a move another process runs on
    // the same lessons folder.
    options.readMoving = [this, defaults] {
        return isMovingOnStorageThread(m_storage)
            || LessonMoveLock::moveRunning(MacStoragePaths::lessonsFolder(*defaults));
    };
    options.activity = &m_activity;
    return options;
}

MacExportService::Options DesktopServices::exportOptions(const Parts& parts)
{
    MacExportService::Options options;
    options.renderer = parts.rendering.renderer;
    options.files = parts.rendering.files;
    options.requestScan = [this] { m_library.requestScan(); };
    return options;
}

void DesktopServices::connectServices()
{
    m_exports.requestMediaResend = [this](const fs::path& bundle, const std::string& path) {
        m_receiver.requestMediaResend(bundle, path);
    };
    m_activity.onLessonTransferFailed = [this](const Uuid& lessonID) {
        m_exports.lessonTransferFailed(lessonID, "Lesson transfer failed — tap Try again on the iPad");
    };
    m_library.onLessonTrashed = [this](const fs::path& url) { m_exportQueue.forget(url); };

    connect(&m_receiver, &LessonReceiver::lessonArrived, this,
        [this](const QString& id, const QString& url, const QString&) {
            Q_EMIT lessonArrived(id, url);
            m_exports.lessonArrived(fs::path(url.toStdString()));
            m_library.requestScan();
        });
    // The library looks again when the lessons drive comes or goes, and when a move ends in
    // another folder. A mount change may also bring back the very folder on another file
    // system, which the drive state alone does not count as a change: look again either way.
    connect(&m_mounts, &MountWatch::changed, &m_storage, &MacStorage::refresh);
    connect(&m_mounts, &MountWatch::changed, &m_library, &MacLessonLibrary::requestScan);
    connect(&m_storage, &MacStorage::libraryScanRequested, &m_library, &MacLessonLibrary::requestScan);
    connect(&m_storage, &MacStorage::lessonsChanged, &m_library, &MacLessonLibrary::requestScan);

    connect(&m_link, &LinkManager::messagesReceived, this, &DesktopServices::takeReceived);
    connect(&m_intakeWatcher, &QFutureWatcher<void>::finished, this, [this] {
        m_intakeBusy = false;
        pump();
    });

    // A job's end is told before its worker has looked at the queue again: ask after that.
    connect(&m_exports, &MacExportService::jobEnded, this, &DesktopServices::busyMayHaveChanged,
        Qt::QueuedConnection);
    connect(&m_exports, &MacExportService::statusChanged, this, &DesktopServices::busyMayHaveChanged);
    connect(
        &m_activity, &ExportActivityCenter::activitiesChanged, this, &DesktopServices::busyMayHaveChanged);
    connect(&m_exportQueue, &MacExportQueue::pendingChanged, this, &DesktopServices::busyMayHaveChanged);
    connect(
        &m_exportQueue, &MacExportQueue::activeExportURLChanged, this, &DesktopServices::busyMayHaveChanged);
    connect(&m_storage, &MacStorage::lessonsChanged, this, [this] {
        m_workLock.reset();
        busyMayHaveChanged();
    });
}

void DesktopServices::start()
{
    m_link.start();
    m_library.requestScan();
}

void DesktopServices::stop()
{
    m_link.stop();
}

void DesktopServices::handOverLinkReading()
{
    disconnect(&m_link, &LinkManager::messagesReceived, this, &DesktopServices::takeReceived);
}

bool DesktopServices::isBusy() const
{
    return m_exports.workerRunning() || !m_exports.queue().empty()
        || m_exportQueue.activeExportURL().has_value() || !m_exportQueue.pending().empty()
        || (sessionBusy && sessionBusy());
}

void DesktopServices::busyMayHaveChanged()
{
    if (!isBusy()) {
        m_workLock.reset();
        return;
    }
    // Another process's move holds the folder: that move has already refused or quiesced
    // nothing here, so the work runs on and its own checks report the move.
    if (!m_workLock)
        m_workLock = LessonMoveLock::forWork(m_storage.lessons());
}

std::optional<std::string> DesktopServices::lessonTitle(const std::string& bundlePath) const
{
    const fs::path wanted = standardizedPath(bundlePath);
    const auto& lessons = m_library.lessons();
    const auto it = std::find_if(lessons.begin(), lessons.end(),
        [&](const MacLesson& lesson) { return standardizedPath(lesson.url) == wanted; });
    if (it == lessons.end())
        return std::nullopt;
    return it->customTitle ? *it->customTitle : lessonDateText(it->createdAt);
}

} // namespace glyphory
