/*
 * Presents the live session to the tab and turns the user's actions into calls on it. Most getters
 * read the session, link or export service at the moment they are asked, while the constructor
 * folds those objects' many change signals into a few grouped ones that tell the view to read
 * again. The elapsed text is kept as a copy so that unchanged text causes no update. Opening a
 * lesson and stopping a recording both end in a check of the lesson's content, which decides
 * whether the injected callback brings Preview forward.
 */
#include "studio/screens/session/SessionTabModel.h"

#include "core/library/MacLesson.h"
#include "core/link/session/LinkManager.h"
#include "core/tabletexport/MacExportService.h"
#include "studio/capture/CaptureDevices.h"
#include "studio/screens/session/CameraPreview.h"
#include "studio/screens/session/PhotoStripModel.h"
#include "studio/screens/session/SessionExportCard.h"
#include "studio/screens/session/SessionScreenText.h"

#include <QCoroFuture>
#include <QDir>

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace glyphory {

namespace {

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

// Builds the offer's text from the start time and the folder's file name. If ICU cannot supply a
// formatter the date part stays empty and the rest of the message is still returned.
QString restoreMessageText(const RecoverableSession& offer)
{
    // The platform's medium date and short time in the user's locale and zone (ICU's defaults).
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    QString when;
    if (format) {
        icu::UnicodeString out;
        // ICU dates count milliseconds since 1970, so the Unix seconds are multiplied by 1000.
        format->format(offer.startedAt.unixSeconds() * 1000.0, out);
        // The length is passed because ICU's buffer need not end in a null character.
        when = QString::fromUtf16(reinterpret_cast<const char16_t*>(out.getBuffer()), out.length());
    }
    return QStringLiteral("A recording started ") + when + QStringLiteral(" ended unexpectedly.\n")
        + text(offer.url.filename().string());
}

// Only the function members are moved out of the collaborators, so c.session and c.exports are
// still usable for the export card. Members initialise in the header's order, which binds
// m_session before the photo strip receives it.
SessionTabModel::SessionTabModel(Collaborators c, QObject* parent)
    : QObject(parent)
    , m_session(c.session)
    , m_link(c.link)
    , m_exports(c.exports)
    , m_devices(c.devices)
    , m_lessonsFolder(std::move(c.lessonsFolder))
    , m_importPhotos(std::move(c.importPhotos))
    , m_showPreview(std::move(c.showPreview))
    , m_sendCurrentSource(std::move(c.sendCurrentSource))
    , m_feed(new CameraPreviewFeed(this))
    , m_photoStrip(new PhotoStripModel(
          m_session, [this] { sendPhoto(); }, this))
    , m_exportCard(new SessionExportCard(c.session, c.exports, this))
{
    SessionController* s = &m_session;
    // Link and export service are optional, so their signals are connected only when they exist.
    // The pairing code shares linkChanged with the link's chips, and one emission makes the view
    // read them all again.
    if (m_link) {
        for (auto signal :
            { &LinkManager::stateChanged, &LinkManager::peerNameChanged, &LinkManager::isEncryptedChanged })
            connect(m_link, signal, this, &SessionTabModel::linkChanged);
    }
    if (m_exports)
        connect(m_exports, &MacExportService::pairingCodeChanged, this, &SessionTabModel::linkChanged);
    connect(s, &SessionState::elapsedChanged, this, &SessionTabModel::updateElapsed);
    for (auto signal : { &SessionState::isRecordingChanged, &SessionState::isStoppingChanged })
        connect(s, signal, this, &SessionTabModel::recordingChanged);
    for (auto signal : { &SessionState::projectChanged, &SessionState::bundleChanged,
             &SessionState::strokesChanged, &SessionState::eventsChanged })
        connect(s, signal, this, &SessionTabModel::lessonChanged);
    connect(s, &SessionState::lastReceivedLessonChanged, this, &SessionTabModel::bannerChanged);
    connect(s, &SessionState::recoverableChanged, this, &SessionTabModel::restoreChanged);
    m_elapsedText = text(formatElapsed(m_session.elapsed()));
    watchAudio();
}

// Clears the flag that a suspended showRecordingAfterStop shares, so a stop that finishes later
// returns without touching the destroyed model.
SessionTabModel::~SessionTabModel()
{
    *m_alive = false;
}

void SessionTabModel::watchAudio()
{
    // Showing the activity card makes the recorder exist, so its level can be read at once.
    AudioRecorder* audio = m_session.ensureAudioRecorder();
    // Connecting the same recorder twice would deliver each of its signals twice, so a recorder
    // already watched is skipped.
    if (!audio || audio == m_audio)
        return;
    m_audio = audio;
    connect(audio, &AudioRecorder::levelChanged, this, &SessionTabModel::levelChanged);
    connect(audio, &AudioRecorder::isRecordingChanged, this, &SessionTabModel::levelChanged);
    Q_EMIT levelChanged();
}

void SessionTabModel::updateElapsed()
{
    QString next = text(formatElapsed(m_session.elapsed()));
    // The text changes only ten times a second: 1.21 and 1.29 both read "00:01.2", and the second
    // of them emits nothing.
    if (next == m_elapsedText)
        return;
    m_elapsedText = std::move(next);
    Q_EMIT elapsedTextChanged();
}

// --- link

QString SessionTabModel::pairingCode() const
{
    return m_exports ? m_exports->pairingCodeText() : QString();
}

bool SessionTabModel::connected() const
{
    return m_link && m_link->state() == LinkState::connected;
}

QString SessionTabModel::linkStateText() const
{
    // The qualified name is needed because this member hides the free function that names a link
    // state. A missing link is shown as idle.
    QString state
        = QString::fromLatin1(glyphory::linkStateText(m_link ? m_link->state() : LinkState::idle).data());
    // Indexing the first character of an empty string is not allowed, hence the check.
    if (!state.isEmpty())
        state[0] = state[0].toUpper();
    return QStringLiteral("Link: ") + state;
}

QString SessionTabModel::transportText() const
{
    const auto transport = m_link ? m_link->activeTransport() : std::nullopt;
    // Both a missing link and a link without an active transport end here; past this point
    // anything but wifi reads as USB.
    if (!transport)
        return QStringLiteral("NO TRANSPORT");
    return *transport == TransportKind::wifi ? QStringLiteral("WIFI") : QStringLiteral("USB");
}

QString SessionTabModel::peerName() const
{
    return m_link ? m_link->peerNameText() : QString();
}

bool SessionTabModel::encrypted() const
{
    return m_link && m_link->isEncrypted();
}

// --- the open lesson

QString SessionTabModel::titleText() const
{
    const auto& project = m_session.project();
    if (!project)
        return QStringLiteral("No project yet");
    return project->title ? text(*project->title) : text(lessonDateText(project->createdAt));
}

bool SessionTabModel::canSendPhoto() const
{
    return photoCount() > 0;
}

double SessionTabModel::level() const
{
    return m_audio ? std::clamp(static_cast<double>(m_audio->level()), 0.0, 1.0) : 0.0;
}

bool SessionTabModel::microphoneRecording() const
{
    return m_audio && m_audio->isRecording();
}

int SessionTabModel::photoCount() const
{
    // Every source in the project is counted, whatever its kind, and canSendPhoto relies on this
    // count being above zero.
    const auto& project = m_session.project();
    return project ? static_cast<int>(project->sources.size()) : 0;
}

int SessionTabModel::eventCount() const
{
    const auto& events = m_session.events();
    return events ? static_cast<int>(events->size()) : 0;
}

int SessionTabModel::segmentCount() const
{
    const auto& project = m_session.project();
    return project ? static_cast<int>(project->audioSegments.size()) : 0;
}

int SessionTabModel::chapterCount() const
{
    const auto& project = m_session.project();
    return project ? static_cast<int>(project->chapters.size()) : 0;
}

// --- banner, offer, devices

QString SessionTabModel::bannerText() const
{
    const auto& lesson = m_session.lastReceivedLesson();
    if (!lesson)
        return {};
    // The stem drops the extension, so a folder "Algebra.glyphory" is announced as "Algebra".
    return QStringLiteral("New lesson from iPad: ") + text(lesson->filename().stem().string());
}

QString SessionTabModel::restoreMessage() const
{
    const auto& offer = m_session.recoverable();
    return offer ? restoreMessageText(*offer) : QString();
}

QObject* SessionTabModel::devices() const
{
    return m_devices;
}

QObject* SessionTabModel::exportCard() const
{
    return m_exportCard;
}

QObject* SessionTabModel::cameraSource() const
{
    return m_feed;
}

QStringList SessionTabModel::photoFilters() const
{
    return photoNameFilters();
}

// --- actions

void SessionTabModel::toggleRecording()
{
    if (m_session.isStopping())
        return;
    if (!m_session.isRecording()) {
        m_session.requestStartRecording();
        return;
    }
    // The returned task is not kept: a QCoro task starts at once and carries on after its handle
    // is gone, so the view is not held up by the stop.
    showRecordingAfterStop(m_session.stopRecording());
}

QCoro::Task<void> SessionTabModel::showRecordingAfterStop(std::optional<QFuture<bool>> stop)
{
    if (!stop)
        co_return;
    // This copy lives in the coroutine's own frame, so the flag can still be read after the model
    // and its m_alive are gone.
    const std::shared_ptr<bool> alive = m_alive;
    const bool saved = co_await *stop;
    // The flag comes before any member access, since the model may have been destroyed during the
    // wait. A stop that saved nothing leaves the tab as it is.
    if (!*alive || !saved)
        co_return;
    // The project is read after the wait, not before it, so that the check sees what the stop left
    // in the session.
    const auto& project = m_session.project();
    const bool captured = m_session.strokeCount() > 0
        || (project && (!project->audioSegments.empty() || project->videoPath.has_value()));
    if (captured && m_showPreview)
        m_showPreview();
}

void SessionTabModel::regeneratePairingCode()
{
    if (m_exports)
        m_exports->regeneratePairingCode();
}

QUrl SessionTabModel::lessonsFolder() const
{
    const std::filesystem::path folder = m_lessonsFolder ? m_lessonsFolder() : std::filesystem::path();
    return folder.empty() ? QUrl() : QUrl::fromLocalFile(QString::fromStdString(folder.string()));
}

void SessionTabModel::newProject()
{
    m_session.newProject();
}

void SessionTabModel::openAndMaybePreview(const std::filesystem::path& bundle)
{
    m_session.openLesson(bundle);
    // A failed open leaves another lesson (or none) open: its content says nothing about this one.
    const auto& open = m_session.bundle();
    // Both sides go through standardizedPath so that the test does not hang on how the folder was
    // spelled.
    if (!open || standardizedPath(open->url()) != standardizedPath(bundle))
        return;
    const auto& project = m_session.project();
    // A camera movie alone does not bring Preview forward here, whereas it does after a stop.
    if ((m_session.strokeCount() > 0 || (project && !project->audioSegments.empty())) && m_showPreview)
        m_showPreview();
}

void SessionTabModel::openLesson(const QUrl& folder)
{
    if (!folder.isLocalFile())
        return;
    openAndMaybePreview(lessonForChoice(folder.toLocalFile().toStdString()));
}

void SessionTabModel::addPhotos(const QList<QUrl>& files)
{
    Paths paths;
    // Unlike a drop, files from here are not filtered by extension; only URLs that are not local
    // are left out.
    for (const QUrl& url : files)
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    if (!paths.empty() && m_importPhotos)
        m_importPhotos(std::move(paths));
}

bool SessionTabModel::acceptsDrop(const QList<QUrl>& urls) const
{
    // Uses the same filter as dropFiles, so the answer given while dragging agrees with the one
    // given on release.
    return !droppedPhotos(urls).empty();
}

bool SessionTabModel::dropFiles(const QList<QUrl>& urls)
{
    Paths photos = droppedPhotos(urls);
    if (photos.empty())
        return false;
    if (m_importPhotos)
        m_importPhotos(std::move(photos));
    return true;
}

void SessionTabModel::sendPhoto()
{
    if (m_sendCurrentSource)
        m_sendCurrentSource();
}

void SessionTabModel::openBanner()
{
    // Taken by value because opening a lesson works on the same session that holds the original.
    // The banner is cleared afterwards whether or not the open succeeded.
    const auto lesson = m_session.lastReceivedLesson();
    if (!lesson)
        return;
    openAndMaybePreview(*lesson);
    m_session.setLastReceivedLesson(std::nullopt);
}

void SessionTabModel::dismissBanner()
{
    m_session.setLastReceivedLesson(std::nullopt);
}

void SessionTabModel::restore()
{
    if (m_session.hasRecoverable())
        (void)m_session.restoreLastSession();
}

void SessionTabModel::discardRestore()
{
    if (m_session.hasRecoverable())
        m_session.discardRecoverable();
}

void SessionTabModel::refreshCameraPreview()
{
    m_session.refreshCameraPreview();
    const bool chosen = m_devices && m_devices->selectedCameraID().has_value();
    // With no camera chosen the last picture is cleared. The sink stays attached and m_tapped
    // stays set, so choosing a camera again on the same recorder needs no new attachment.
    if (!chosen) {
        m_feed->clear();
        return;
    }
    CameraRecorder* recorder = m_session.ensureCameraRecorder();
    // The sink is attached once per recorder. m_tapped is a QPointer and turns null when its
    // recorder is destroyed, so a replacement is attached even if it happens to reuse the old
    // address.
    if (recorder && recorder != m_tapped) {
        recorder->setPreviewSink(m_feed->sink());
        m_tapped = recorder;
    }
}

QObject* SessionTabModel::photoStrip() const
{
    return m_photoStrip;
}

} // namespace glyphory
