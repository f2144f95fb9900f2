/*
 * Builds the models behind the main window and ties them to the live session and the desktop
 * services. The constructor hands each model its collaborators, mostly as references and callbacks
 * that read current state when called, then connects change signals so that the storage and
 * lessons models look again. properties() exposes the results to QML as plain object pointers,
 * while ownership stays here.
 */
#include "studio/app/WindowModels.h"

#include "core/desktop/DesktopServices.h"
#include "preview/sound/PlaybackRegistry.h"
#include "studio/app/AppModel.h"
#include "studio/app/LoginItemSettings.h"

#include <QCoroTask>

namespace glyphory {

// A snapshot, valid only for the moment of the call; callers ask again instead of keeping it.
// app.session() is dereferenced unchecked, so the session must exist.
MoveBlockers currentMoveBlockers(AppModel& app)
{
    const SessionController& session = *app.session();
    DesktopServices& desktop = app.desktop();
    // Waiting work blocks a move as much as running work: an export still in the queue counts even
    // when no worker runs, and so does a pending library job when no export is active.
    return {
        .recording = session.isRecording(),
        .stoppingRecording = session.isStopping(),
        .renderingOpenLesson = session.renderProgress().has_value(),
        .structuredExport = session.isSPVExporting(),
        .tabletExportWorking = desktop.exports().workerRunning() || !desktop.exports().queue().empty(),
        .libraryJobsUnfinished
        = desktop.exportQueue().activeExportURL().has_value() || !desktop.exportQueue().pending().empty(),
    };
}

LessonsSession lessonsSession(SessionController& session)
{
    // Each lambda copies this pointer, so the returned struct can outlive this call but must not
    // be used after the session is gone.
    SessionController* s = &session;
    return {
        .view =
            [s] {
                // Read anew on each call. Without an open bundle the location is nullopt, while
                // the two flags are still reported.
                return SessionView { s->bundle() ? std::optional(s->bundle()->url()) : std::nullopt,
                    s->isRecording(), s->isStopping() };
            },
        .open = [s](const std::filesystem::path& bundle) { s->openLesson(bundle); },
        .lastError = [s] { return s->lastError(); },
        .retitleOpenLesson
        = [s](std::optional<std::string> title,
              std::filesystem::path bundle) { return s->setTitle(std::move(title), std::move(bundle)); },
    };
}

// The session must already exist in the app model, as its pointer is taken once here and
// dereferenced for several models.
WindowModels::WindowModels(AppModel& app, LoginItemSettings& loginItem)
    : m_app(app)
    , m_loginItem(loginItem)
{
    DesktopServices& desktop = app.desktop();
    m_root = std::make_unique<RootModel>(RootModel::Collaborators {
        .app = app,
        .library = desktop.library(),
        .storage = desktop.storage(),
        .playback = preview::PlaybackRegistry::shared(),
    });
    // A local pointer, so the lambdas below have to capture it by value; a capture by reference
    // would dangle once the constructor returns. desktop is itself a reference, so capturing it
    // with & binds to the services object and stays valid.
    SessionController* session = app.session();
    // The blockers are passed as a function, not as a value, so every evaluation sees the session
    // and the export queues as they are then.
    m_storage = std::make_unique<StorageSettingsModel>(StorageSettingsModel::Collaborators {
        .storage = desktop.storage(),
        .defaults = desktop.defaults(),
        .mounts = desktop.storage().mountTable(),
        .blockers = [&app] { return currentMoveBlockers(app); },
        .moveLessons =
            [&desktop, session](const std::filesystem::path& folder) {
                // Runs on the main thread's event loop after this returns; the storage state
                // reports its progress and outcome.
                (void)LessonMove::moveLessons(desktop.storage(), folder, *session, &desktop.receiver());
            },
    });
    // The move button is judged again whenever a blocker may have changed.
    StorageSettingsModel* storage = m_storage.get();
    // These four signals match the session-based fields of currentMoveBlockers(). A new blocker
    // read from the session needs its signal in this list, or the model is not told when it
    // changes. With the model as receiver, Qt drops the connections when it is destroyed.
    for (auto signal : { &SessionState::isRecordingChanged, &SessionState::isStoppingChanged,
             &SessionState::renderProgressChanged, &SessionState::isSPVExportingChanged })
        QObject::connect(session, signal, storage, &StorageSettingsModel::refreshConditions);
    // The export blockers come from the desktop services and have no session signal, so a change
    // in the export activities triggers their refresh.
    QObject::connect(&desktop.activity(), &ExportActivityCenter::activitiesChanged, storage,
        &StorageSettingsModel::refreshConditions);
    m_summary = std::make_unique<ExportsSummary>(desktop.activity());
    m_rows = std::make_unique<ExportRowsModel>(desktop.activity());
    // The lessons folder is looked up on each call, so the tab follows a move of the lessons
    // without being rebuilt.
    m_sessionTab = std::make_unique<SessionTabModel>(SessionTabModel::Collaborators {
        .session = *session,
        .link = &desktop.link(),
        .exports = &desktop.exports(),
        .devices = app.devices(),
        .lessonsFolder = [&desktop] { return desktop.storage().lessons(); },
        .importPhotos
        = [session](const std::vector<std::filesystem::path>& files) { session->importPhotos(files); },
        .showPreview = [&app] { app.setTab(AppModel::Tab::preview); },
        .sendCurrentSource = [session] { session->sendCurrentSourceToIPad(); },
    });
    // The model gets the session only through the hooks of lessonsSession(), which carry no change
    // signals; the connections below supply them.
    m_lessons = std::make_unique<LessonsModel>(LessonsModel::Collaborators {
        .library = desktop.library(),
        .activity = desktop.activity(),
        .revealer = desktop.revealer(),
        .session = lessonsSession(*session),
        .pausePlayback = [] { preview::PlaybackRegistry::shared().activate(std::nullopt); },
        .showPreview = [&app] { app.setTab(AppModel::Tab::preview); },
        .thumbnails = {},
    });
    // One signal for each part of the SessionView that the view hook returns: recording, stopping
    // and the open bundle. A field added there needs its signal here too.
    for (auto signal :
        { &SessionState::isRecordingChanged, &SessionState::isStoppingChanged, &SessionState::bundleChanged })
        QObject::connect(session, signal, m_lessons.get(), &LessonsModel::sessionChanged);
    m_scratchpad = std::make_unique<ScratchpadSave>();
}

// Members are destroyed in reverse order of declaration, so the root model goes last. The app
// model and the login item are only referenced and stay.
WindowModels::~WindowModels() = default;

// The map holds raw pointers and owns nothing, so this object must outlive the window that
// receives it. The keys are the property names the window's QML has to declare. Each pointer is
// stored as QObject*, so one variant type serves all the models.
QVariantMap WindowModels::properties() const
{
    return {
        { QStringLiteral("appModel"), QVariant::fromValue<QObject*>(&m_app) },
        { QStringLiteral("rootModel"), QVariant::fromValue<QObject*>(m_root.get()) },
        { QStringLiteral("storageModel"), QVariant::fromValue<QObject*>(m_storage.get()) },
        { QStringLiteral("exportsSummary"), QVariant::fromValue<QObject*>(m_summary.get()) },
        { QStringLiteral("exportRows"), QVariant::fromValue<QObject*>(m_rows.get()) },
        { QStringLiteral("loginItem"), QVariant::fromValue<QObject*>(&m_loginItem) },
        { QStringLiteral("sessionTab"), QVariant::fromValue<QObject*>(m_sessionTab.get()) },
        { QStringLiteral("lessonsModel"), QVariant::fromValue<QObject*>(m_lessons.get()) },
        { QStringLiteral("scratchpad"), QVariant::fromValue<QObject*>(m_scratchpad.get()) },
    };
}

} // namespace glyphory
