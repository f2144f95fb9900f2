/*
 * Builds the live side of the application on top of the desktop services and joins the parts with
 * callbacks and signals. The session controller comes first, since the busy check, the lesson
 * screens and the link's reading all depend on it; the services start only once everything is
 * connected. After that, setTab() is the main entry: it passes the window's tab on to the lesson
 * screens by signal and to the session by direct calls.
 */
#include "studio/app/AppModel.h"

#include "core/desktop/DesktopServices.h"
#include "preview/sound/PlaybackRegistry.h"
#include "studio/screens/lesson/LessonScreenHost.h"

#include <QJSEngine>
#include <QPointer>

namespace glyphory {

namespace {
// The model QML's singleton hands out; the application makes one per run.
QPointer<AppModel> g_current;
} // namespace

AppModel::AppModel(Parts parts, QObject* parent)
    : QObject(parent)
    , m_desktop(parts.desktop)
    , m_devices(parts.devices)
    , m_permissions(std::make_unique<PermissionsManager>(parts.authorization))
    , m_inputLogger(std::make_unique<InputEventLogger>())
{
    // m_tab starts as Lessons without the setter's side effects.
    MacStorage& storage = m_desktop.storage();
    MacLessonLibrary& library = m_desktop.library();
    m_session = std::make_unique<SessionController>(SessionController::Parts {
        .defaults = m_desktop.defaults(),
        .storage = storage,
        .mounts = storage.mountTable(),
        .clock = m_desktop.clock(),
        .recovery = parts.recovery,
        .marker = std::move(parts.marker),
        .requestLibraryScan = [&library] { library.requestScan(); },
        .devices = parts.devices,
        .authorization = &parts.authorization,
        .recorders = std::move(parts.recorders),
        .link = &m_desktop.link(),
        .receiver = &m_desktop.receiver(),
        .exportMessage = [desktop = &m_desktop](const LinkMessage& m) { desktop->handleExportMessage(m); },
        .captureAccess = &parts.authorization,
        .busyChanged = [desktop = &m_desktop] { desktop->busyMayHaveChanged(); },
        .diagnosticsFolder = {},
        .exports = { .activity = &m_desktop.activity(),
            .revealer = &m_desktop.revealer(),
            .renderer = m_desktop.renderer() },
    });
    // The session is the link's one reader from here on: uploads, live ink and export requests.
    m_desktop.handOverLinkReading();
    SessionController* session = m_session.get();
    // Holds a plain pointer to the session in an object that outlives it, so the destructor has to
    // clear it.
    m_desktop.sessionBusy = [session] { return session->isBusy(); };
    for (auto signal : { &SessionState::isRecordingChanged, &SessionState::isStoppingChanged })
        connect(session, signal, &m_desktop, &DesktopServices::busyMayHaveChanged);
    connect(&m_desktop, &DesktopServices::lessonArrived, session,
        [session](const QString&, const QString& url) { session->lessonArrived(url.toStdString()); });
    m_lessonScreens = std::make_unique<studio::LessonScreenHost>(studio::LessonScreenHost::Collaborators {
        .queue = m_desktop.exportQueue(),
        .activity = m_desktop.activity(),
        .revealer = m_desktop.revealer(),
        .playback = preview::PlaybackRegistry::shared(),
        .shownLesson = [this, &library]() -> std::optional<MacLesson> {
            // A lesson is shown only on the Preview tab, with no recording running and an open
            // bundle that the library lists. It is returned as a copy, so the screens don't hold a
            // pointer into the library.
            if (m_tab != Tab::preview || m_session->isRecording() || !m_session->bundle())
                return std::nullopt;
            const MacLesson* lesson = library.lesson(m_session->bundle()->url());
            return lesson ? std::optional(*lesson) : std::nullopt;
        },
    });
    auto* screens = m_lessonScreens.get();
    // These connections cover what shownLesson reads: the tab, the bundle, the recording state and
    // the library. A new condition there needs its signal connected here too.
    connect(this, &AppModel::tabChanged, screens, &studio::LessonScreenHost::refresh);
    for (auto signal : { &SessionState::bundleChanged, &SessionState::isRecordingChanged })
        connect(session, signal, screens, &studio::LessonScreenHost::refresh);
    connect(&library, &MacLessonLibrary::lessonsChanged, screens, &studio::LessonScreenHost::refresh);
    // Last: the link listens and advertises, the library makes its first scan.
    m_desktop.start();
    g_current = this;
}

QObject* AppModel::lessonScreens() const
{
    return m_lessonScreens.get();
}

// The lesson screens go first because their shownLesson callback reads m_session.
AppModel::~AppModel()
{
    m_lessonScreens.reset();
    m_desktop.sessionBusy = {};
}

void AppModel::setTab(Tab tab)
{
    const bool changed = tab != m_tab;
    // Stored before the signal, because the lesson screens read m_tab while they refresh.
    m_tab = tab;
    if (changed)
        Q_EMIT tabChanged();
    const bool visible = tab == Tab::session;
    m_session->setSessionTabVisible(visible);
    if (visible && m_devices)
        m_devices->refresh();
    m_session->updateCameraPreview();
}

AppModel* AppModel::create(QQmlEngine*, QJSEngine*)
{
    // Null before a model is fully built and, through the QPointer, after it is destroyed.
    // CppOwnership keeps the QML engine from deleting an object that the application owns.
    AppModel* model = g_current.data();
    if (model)
        QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}

} // namespace glyphory
