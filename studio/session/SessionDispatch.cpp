/*
 * Turns the tablet's messages into changes of the session. handle() picks the case by message type
 * and decodes the payload into the struct that case expects. Samples of what the tablet shows
 * update the live view at once and, while a recording runs, are also appended to the project
 * through changeProject. A selection, playback or scroll whose source the project lacks goes to
 * m_pending instead, and applyPending later carries it out through the session and the same apply
 * functions. Ink takes a longer way: m_assembler collects begin and points, and the stroke reaches
 * the session at its end.
 */
#include "studio/session/SessionDispatch.h"
#include "studio/session/SessionController.h"

#include "core/intake/LessonReceiver.h"
#include "core/link/session/LinkManager.h"
#include "core/wire/SourcePayloads.h"
#include "core/wire/StrokePayloads.h"

#include <QLoggingCategory>

#include <algorithm>

namespace glyphory {

namespace {
Q_LOGGING_CATEGORY(lcDispatch, "app.glyphory.studio.mac.export")

template<class T> T decodePayload(const LinkMessage& message)
{
    // The view points into the message's own bytes, so the message has to live until the decode
    // returns. A payload that does not fit T throws, which handle() and handleLessonTitle both
    // rely on to drop it.
    return json::decode<T>(
        std::string_view(reinterpret_cast<const char*>(message.payload.data()), message.payload.size()));
}

// False without an open project too, so whatever names a source then is treated as early and
// parked.
bool hasSource(const std::optional<Project>& project, const Uuid& id)
{
    return project
        && std::any_of(project->sources.begin(), project->sources.end(),
            [&](const MediaSource& s) { return s.id == id; });
}

// The project's sample lists are optional: the first sample creates the list, so a lesson that
// never got one keeps it unset.
template<class Sample> void appendSample(std::optional<std::vector<Sample>>& list, Sample sample)
{
    if (!list)
        list.emplace();
    list->push_back(std::move(sample));
}
} // namespace

void SessionDispatch::handle(const LinkMessage& message, double stamp)
{
    // The cases decode before they change anything, so a bad payload throws while the session is
    // still untouched. The handler below also catches what the session calls themselves throw.
    try {
        switch (message.type) {
        case MessageType::photoUpload:
            m_session.handlePhotoUpload(decodePayload<PhotoUploadPayload>(message));
            break;
        case MessageType::selectSource: {
            const auto id = decodePayload<SelectSourcePayload>(message).sourceID;
            // A known source is selected at once. Otherwise the choice is parked, and the signal
            // goes out only when select() reports true.
            if (hasSource(m_session.project(), id))
                m_session.setCurrentSourceID(id);
            else if (m_pending.select(id))
                Q_EMIT m_session.pendingSourceSelectionsChanged();
            break;
        }
        case MessageType::clearSources:
            m_session.setCurrentSourceID(std::nullopt);
            break;
        case MessageType::diagnostic:
            m_session.saveIPadDiagnostic(message.payload);
            break;
        case MessageType::magnifier: {
            auto sample = decodePayload<MagnifierSample>(message);
            m_session.setLiveMagnifier(sample);
            if (m_session.isRecording()) {
                // The live view was given the sample with the tablet's own time; only the recorded
                // copy carries the lesson time.
                sample.t = stamp;
                m_session.changeProject([&](Project& p) { appendSample(p.magnifier, sample); });
            }
            break;
        }
        case MessageType::viewport: {
            auto sample = decodePayload<ViewportSample>(message);
            // Three outcomes: a source the project has moves the source view, an ID it lacks is
            // taken as a note's view, and a sample without an ID changes neither. All three are
            // recorded.
            if (sample.sourceID && hasSource(m_session.project(), *sample.sourceID))
                m_session.setLiveViewport(sample);
            else if (sample.sourceID)
                m_session.setLiveNoteViewport(sample);
            if (m_session.isRecording()) {
                sample.t = stamp;
                m_session.changeProject([&](Project& p) { appendSample(p.viewport, sample); });
            }
            break;
        }
        case MessageType::layout: {
            auto sample = decodePayload<LayoutSample>(message);
            m_session.setLiveLayout(sample);
            if (m_session.isRecording()) {
                sample.t = stamp;
                m_session.changeProject([&](Project& p) { appendSample(p.layout, sample); });
            }
            break;
        }
        case MessageType::cameraRotation: {
            const auto sample = decodePayload<CameraRotationSample>(message);
            if (!m_session.isRecording() || !m_session.project())
                break;
            const auto& list = m_session.project()->cameraRotation;
            // Only changes are kept: rotations of 0, 90, 90, 0 leave three entries, 0, 90 and 0.
            // The comparison is with the last entry alone, so returning to an earlier angle is
            // recorded.
            if (list && !list->empty() && list->back().degrees == sample.degrees)
                break;
            m_session.changeProject([&](Project& p) {
                // The braces build a CameraRotationSample, as the list argument alone fixes the
                // template's type.
                appendSample(p.cameraRotation, { stamp, sample.degrees });
            });
            break;
        }
        case MessageType::videoPlayback: {
            auto sample = decodePayload<VideoPlaybackSample>(message);
            // Stamped before the branch, so a parked sample keeps its arrival time: one received
            // at 12.4 whose source comes at 15 is still recorded with 12.4.
            sample.t = stamp;
            if (hasSource(m_session.project(), sample.sourceID)) {
                applyVideoPlayback(sample);
            } else {
                m_pending.park(sample);
                Q_EMIT m_session.pendingVideoPlaybackChanged();
            }
            break;
        }
        case MessageType::webScroll: {
            auto sample = decodePayload<WebScrollSample>(message);
            sample.t = stamp;
            if (hasSource(m_session.project(), sample.sourceID)) {
                applyWebScroll(sample);
            } else {
                m_pending.park(sample);
                Q_EMIT m_session.pendingWebScrollChanged();
            }
            break;
        }
        case MessageType::macExportRequest:
        case MessageType::macExportControl:
            // Handed on undecoded; whoever set exportMessage reads the payload. Without a handler
            // the request is dropped.
            if (m_parts.exportMessage)
                m_parts.exportMessage(message);
            break;
        case MessageType::sourceOrder: {
            const auto order = decodePayload<SourceOrderPayload>(message).sourceIDs;
            if (order.empty() || !m_session.project())
                break;
            // The order is stored even when no tab moves; the sources themselves are rewritten
            // below only if their sequence really differs.
            m_session.changeProject([&](Project& p) { p.sourceOrder = order; });
            auto ordered = orderedSources(m_session.project()->sources, order);
            if (ordered.empty() || ordered == m_session.project()->sources)
                break;
            m_session.changeProject([&](Project& p) { p.sources = std::move(ordered); });
            qCInfo(lcDispatch, "Source strip reordered: %ld tabs", static_cast<long>(order.size()));
            break;
        }
        case MessageType::strokeBegin:
            if (m_session.isRecording())
                m_assembler.begin(decodePayload<StrokeBeginPayload>(message));
            break;
        case MessageType::strokePoint:
            if (m_session.isRecording()) {
                const auto point = decodePayload<StrokePointPayload>(message);
                // With a link the tablet's time is converted to this side's clock, and subtracting
                // the session start gives lesson time: local 105.5 with a start of 100 becomes
                // 5.5. Without a link the time is used as it came.
                const double local = m_parts.link ? m_parts.link->localTime(point.point.t) : point.point.t;
                m_assembler.append(point, local - m_session.sessionStart());
            }
            break;
        case MessageType::strokeEnd:
            if (m_session.isRecording()) {
                auto stroke = m_assembler.end(decodePayload<StrokeEndPayload>(message).strokeID);
                // A stroke the assembler does not return, or one without points, adds nothing to
                // the lesson.
                if (stroke && !stroke->points.empty())
                    m_session.addStroke(std::move(*stroke));
            }
            break;
        case MessageType::chapterMarker:
            if (m_session.isRecording()) {
                const auto mark = decodePayload<ChapterMarkerPayload>(message);
                const double local = m_parts.link ? m_parts.link->localTime(mark.t) : mark.t;
                m_session.addChapter(
                    Chapter { Uuid::random(), local - m_session.sessionStart(), mark.title });
            }
            break;
        case MessageType::strokeUndo:
            // An undo carries the same payload as a stroke's end: just the stroke's ID.
            if (m_session.isRecording())
                m_session.removeStroke(decodePayload<StrokeEndPayload>(message).strokeID);
            break;
        case MessageType::strokePK:
            if (m_session.isRecording()) {
                auto pk = decodePayload<StrokePKPayload>(message);
                auto list = m_session.strokes();
                const auto it = std::find_if(
                    list.begin(), list.end(), [&](const StrokeRef& s) { return s->id == pk.strokeID; });
                if (it == list.end())
                    break;
                // The stroke is copied and the pointer in the list replaced, so anyone still
                // holding the old stroke sees it unchanged. An ID not in the list is ignored.
                auto changed = std::make_shared<Stroke>(**it);
                changed->pkDrawing = std::move(pk.pkDrawing);
                *it = std::move(changed);
                m_session.setStrokes(std::move(list));
            }
            break;
        default:
            // Link housekeeping, replies meant for others, and kinds this side only sends.
            break;
        }
    } catch (const std::exception&) {
        // A payload that is not what its kind says: dropped without a word.
    }
}

// The message comes by value because the coroutine may outlive the caller's copy while it waits
// for the rename.
QCoro::Task<void> SessionDispatch::handleLessonTitle(LinkMessage message)
{
    std::optional<LessonTitlePayload> payload;
    try {
        payload = decodePayload<LessonTitlePayload>(message);
    } catch (const std::exception&) {
        co_return;
    }
    // Outside the try: a rename that throws passes its exception to the awaiter instead of being
    // dropped like a bad payload.
    QCoro::Task<void> renaming = m_session.renameLesson(std::move(*payload));
    co_await std::move(renaming);
}

// --- live view -------------------------------------------------------------------------------

void SessionDispatch::applyVideoPlayback(const VideoPlaybackSample& sample)
{
    // The clock reading is the moment of applying, which for a parked sample is later than its own
    // `t`.
    m_session.putLiveVideoPlayback(sample, m_parts.now());
    // Its `t` is the lesson time of its reception, also for a sample parked until now.
    if (m_session.isRecording())
        m_session.changeProject([&](Project& p) {
            if (!p.videoPlayback)
                p.videoPlayback.emplace();
            p.videoPlayback->push_back(sample);
        });
}

void SessionDispatch::applyWebScroll(const WebScrollSample& sample)
{
    m_session.putLiveWebScroll(sample);
    if (m_session.isRecording())
        m_session.changeProject([&](Project& p) {
            if (!p.webScroll)
                p.webScroll.emplace();
            p.webScroll->push_back(sample);
        });
}

// To be called once the source is in the project, as nothing here checks it. The selection goes
// first, then playback, then scroll.
void SessionDispatch::applyPending(const Uuid& sourceID)
{
    // Taken before the signal is sent, so a listener that looks at pending() no longer finds it
    // waiting.
    if (m_pending.takeSelection(sourceID)) {
        Q_EMIT m_session.pendingSourceSelectionsChanged();
        m_session.setCurrentSourceID(sourceID);
    }
    const auto videos = m_pending.takeVideoPlayback(sourceID);
    if (!videos.empty())
        Q_EMIT m_session.pendingVideoPlaybackChanged();
    for (const auto& sample : videos)
        applyVideoPlayback(sample);
    const auto scrolls = m_pending.takeWebScroll(sourceID);
    if (!scrolls.empty())
        Q_EMIT m_session.pendingWebScrollChanged();
    for (const auto& sample : scrolls)
        applyWebScroll(sample);
}

} // namespace glyphory
