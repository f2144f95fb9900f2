// The reading end of the link's received messages.

#include "core/desktop/DesktopServices.h"

#include "core/json/JsonKit.h"
#include "core/wire/ExportControlPayloads.h"
#include "core/wire/MacExportPayloads.h"

namespace glyphory {

// Empties the link's queue into m_waiting, even while the intake is busy; what cannot be
// dispatched yet waits there in arrival order until the intake's finished handler calls pump()
// again.
void DesktopServices::takeReceived()
{
    while (auto message = m_link.takeReceived())
        m_waiting.push_back(std::move(*message));
    pump();
}

// Dispatches from the front until the queue is empty or an upload run is with the intake. With
// upload, upload, request, upload waiting, the first two go out as one run; the request is handled
// after that run has finished, then the last upload goes alone. So a request never overtakes an
// upload received before it.
void DesktopServices::pump()
{
    while (!m_intakeBusy && !m_waiting.empty()) {
        LinkMessage message = std::move(m_waiting.front());
        // Taken off before dispatch, so a nested call would go on with the next message instead of
        // repeating this one.
        m_waiting.pop_front();
        if (message.type == MessageType::macExportRequest || message.type == MessageType::macExportControl) {
            handleExportMessage(message);
            continue;
        }
        if (!LessonReceiver::handles(message.type)) {
            const std::string_view kind = messageTypeName(message.type);
            Q_EMIT messageSkipped(QString::fromUtf8(kind.data(), static_cast<qsizetype>(kind.size())),
                static_cast<qint64>(message.payload.size()));
            continue;
        }
        // The run of upload messages waiting behind it goes along: one hop to the intake
        // worker and back per run, not per chunk.
        std::vector<LinkMessage> run;
        run.push_back(std::move(message));
        while (!m_waiting.empty() && LessonReceiver::handles(m_waiting.front().type)) {
            run.push_back(std::move(m_waiting.front()));
            m_waiting.pop_front();
        }
        // Set before the future is attached, so the finished handler's reset can only come after
        // it.
        m_intakeBusy = true;
        m_intakeWatcher.setFuture(
            run.size() == 1 ? m_receiver.handle(std::move(run.front())) : m_receiver.handle(std::move(run)));
    }
}

// Any type other than macExportRequest is decoded as a control, so callers must pass only these
// two types.
void DesktopServices::handleExportMessage(const LinkMessage& message)
{
    const std::string text(message.payload.begin(), message.payload.end());
    try {
        if (message.type == MessageType::macExportRequest) {
            const auto request = json::decode<MacExportRequestPayload>(text);
            // Checked after decoding because the refusal has to carry the request's lessonID.
            if (!m_canRender) {
                m_exportLink.sendFailed(
                    { request.lessonID, "This desktop cannot render videos for the iPad." });
                return;
            }
            m_exports.handle(request);
            return;
        }
        const auto control = json::decode<MacExportControlPayload>(text);
        switch (control.action) {
        case MacExportControlPayload::Action::pause:
            m_exports.pause(control.lessonID);
            break;
        case MacExportControlPayload::Action::resume:
            m_exports.resume(control.lessonID);
            break;
        case MacExportControlPayload::Action::cancel:
            m_exports.cancel(control.lessonID);
            break;
        }
    } catch (const std::exception& e) {
        const std::string_view kind = messageTypeName(message.type);
        Q_EMIT messageUndecodable(
            QString::fromUtf8(kind.data(), static_cast<qsizetype>(kind.size())), QString::fromUtf8(e.what()));
    }
}

} // namespace glyphory
