/*
 * Presents the session's export and render state to QML as one object. The getters read the
 * session or the optional export service at the moment they are called, and the setters and
 * buttons pass straight through to the session. All properties share the changed signal, which
 * relays the signals of both sources, so a property that comes to depend on further session state
 * needs that state's signal in the constructor's list.
 */
#include "studio/screens/session/SessionExportCard.h"

#include "core/tabletexport/MacExportService.h"
#include "studio/session/SessionController.h"

namespace glyphory {

SessionExportCard::SessionExportCard(SessionController& session, MacExportService* service, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_service(service)
{
    using S = SessionState;
    // One signal for everything means that any of these changes makes QML read all bound
    // properties again.
    for (auto signal : { &S::bundleChanged, &S::projectChanged, &S::strokesChanged, &S::isRecordingChanged,
             &S::isStoppingChanged, &S::exportStatusChanged, &S::renderProgressChanged,
             &S::renderStatusChanged, &S::lastErrorChanged, &S::exportOutputHeightChanged,
             &S::exportFastChanged, &S::exportRemovePenTapsChanged })
        connect(&session, signal, this, &SessionExportCard::changed);
    // The service is optional, so the getters that use it test the pointer as well and fall back
    // to an empty text, false or -1.
    if (service) {
        connect(service, &MacExportService::statusChanged, this, &SessionExportCard::changed);
        connect(service, &MacExportService::fractionChanged, this, &SessionExportCard::changed);
    }
}

QString SessionExportCard::serviceStatus() const
{
    return m_service ? m_service->statusText() : QString();
}
bool SessionExportCard::hasServiceStatus() const
{
    return m_service && m_service->status().has_value();
}
double SessionExportCard::serviceFraction() const
{
    // The fraction is optional even with a service present; -1 keeps "no progress known" apart
    // from a real 0.
    return m_service && m_service->fraction() ? *m_service->fraction() : -1;
}
bool SessionExportCard::canExportSPV() const
{
    // A running render does not block this export, whereas canRender() also requires that no
    // render is in progress.
    return m_session.bundle() && !m_session.isRecording() && !m_session.isStopping();
}
bool SessionExportCard::canRender() const
{
    return m_session.hasRenderableContent() && !m_session.isRecording() && !m_session.isStopping()
        && !m_session.renderProgress();
}
bool SessionExportCard::showsHint() const
{
    // Depends on content alone: while a lesson with content is being recorded, rendering is
    // disabled yet no hint appears.
    return !m_session.hasRenderableContent();
}
QString SessionExportCard::exportStatus() const
{
    return m_session.exportStatusText();
}
bool SessionExportCard::rendering() const
{
    return m_session.renderProgress().has_value();
}
double SessionExportCard::renderProgress() const
{
    return m_session.renderProgressValue();
}
QString SessionExportCard::renderStatus() const
{
    // Covers the time between the start of a render and its first status; afterwards the session's
    // own text is used.
    if (rendering() && !m_session.renderStatus())
        return tr("Rendering…");
    return m_session.renderStatusText();
}
QString SessionExportCard::lastError() const
{
    return m_session.lastErrorText();
}
int SessionExportCard::outputHeight() const
{
    return m_session.exportOutputHeight();
}
void SessionExportCard::setOutputHeight(int height)
{
    // Another height, such as 720, is ignored and the stored setting stays as it was.
    if (height != 1080 && height != 1440 && height != 2160)
        return;
    // The card does not emit changed itself; it follows from the session's signal.
    m_session.setExportOutputHeight(height);
}
bool SessionExportCard::fast() const
{
    return m_session.exportFast();
}
void SessionExportCard::setFast(bool value)
{
    m_session.setExportFast(value);
}
bool SessionExportCard::removePenTaps() const
{
    return m_session.exportRemovePenTaps();
}
void SessionExportCard::setRemovePenTaps(bool value)
{
    m_session.setExportRemovePenTaps(value);
}

void SessionExportCard::exportSPV()
{
    m_session.exportSPV();
}
void SessionExportCard::renderVideo()
{
    m_session.renderVideo();
}

} // namespace glyphory
