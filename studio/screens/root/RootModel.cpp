/*
 * Derives what the main window shows from the session, library and storage each time it is asked,
 * keeping no copies. The constructor joins their change signals into the one signal `changed`, on
 * which QML reads the values again. Tab changes take a detour through tabChanged(), which sets the
 * lesson players first. The drive watch runs between windowShown() and windowHidden().
 */
#include "studio/screens/root/RootModel.h"

#include "core/library/MacLessonLibrary.h"
#include "core/storage/MacStorage.h"
#include "preview/sound/PlaybackRegistry.h"

namespace glyphory {

namespace {
const QString kBrand = QStringLiteral("Quillivant!");
}

RootModel::RootModel(Collaborators collaborators, QObject* parent)
    : QObject(parent)
    , m_c(std::move(collaborators))
{
    // Only sets the interval; the watch starts in windowShown().
    m_watch.setInterval(m_c.driveInterval);
    connect(&m_watch, &QTimer::timeout, this, &RootModel::checkDrive);

    SessionController* session = &m_c.app.session;
    m_c.app.onTabChanged(this, [this] { tabChanged(); });
    for (auto signal :
        { &SessionState::projectChanged, &SessionState::bundleChanged, &SessionState::isRecordingChanged })
        connect(session, signal, this, &RootModel::changed);
    connect(&m_c.library, &MacLessonLibrary::lessonsChanged, this, &RootModel::changed);
    for (auto signal : { &MacStorage::lessonDriveConnectedChanged, &MacStorage::lessonsChanged,
             &MacStorage::isMovingChanged })
        connect(&m_c.storage, signal, this, &RootModel::changed);
}

QString RootModel::windowTitle() const
{
    if (m_c.app.tab() == RootTab::lessons)
        return QStringLiteral("Lessons");
    const auto& project = m_c.app.session.project();
    if (!project)
        return kBrand;
    if (project->title)
        return QString::fromStdString(*project->title);
    return QString::fromStdString(lessonDateText(project->createdAt));
}

bool RootModel::brandTitle() const
{
    return windowTitle() == kBrand;
}

bool RootModel::recordingChip() const
{
    return m_c.app.session.isRecording();
}

QString RootModel::lessonCountChip() const
{
    // An empty library still gives the chip "0" on the Lessons tab; only the other tabs give an
    // empty text.
    if (m_c.app.tab() != RootTab::lessons)
        return {};
    return QString::number(m_c.library.lessons().size());
}

bool RootModel::showsRefresh() const
{
    return m_c.app.tab() == RootTab::lessons;
}

bool RootModel::bannerShown() const
{
    return !m_c.storage.lessonDriveConnected();
}

QString RootModel::bannerText() const
{
    return QStringLiteral("Lesson drive not connected: ") + m_c.storage.lessonsText();
}

bool RootModel::screensEnabled() const
{
    return !m_c.storage.isMoving();
}

const MacLesson* RootModel::openLibraryLesson() const
{
    const SessionController& session = m_c.app.session;
    if (session.isRecording() || !session.bundle())
        return nullptr;
    return m_c.library.lesson(session.bundle()->url());
}

// QML's openLibraryLesson property reads this path, not the pointer of the method with that name.
// No lesson gives an empty string.
QString RootModel::openLibraryLessonPath() const
{
    const MacLesson* lesson = openLibraryLesson();
    return lesson ? QString::fromStdString(lesson->url.string()) : QString();
}

void RootModel::windowShown()
{
    m_c.app.permissions.refresh();
    m_c.app.session.checkRecoveryMarker();
    // A second call while the watch runs neither restarts its interval nor signals again, but the
    // permissions, recovery and drive checks around it run on every call.
    if (!m_watch.isActive()) {
        m_watch.start();
        Q_EMIT watchingChanged();
    }
    // Checks at once, so the banner needn't wait for the timer's first step.
    checkDrive();
}

void RootModel::windowHidden()
{
    if (m_watch.isActive()) {
        m_watch.stop();
        Q_EMIT watchingChanged();
    }
}

void RootModel::refreshLessons()
{
    m_c.library.requestScan();
}

void RootModel::checkDrive()
{
    // The storage state stores only a change and asks for the one rescan itself.
    m_c.storage.refresh();
}

void RootModel::tabChanged()
{
    if (m_c.app.tab() == RootTab::preview)
        m_c.playback.prune();
    else
        m_c.playback.activate(std::nullopt);
    // Sent last, so whoever reacts to it finds the players already switched.
    Q_EMIT changed();
}

} // namespace glyphory
