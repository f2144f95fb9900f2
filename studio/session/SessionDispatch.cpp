// The tablet's messages, one at a time in arrival order (LinkLoop reads them). A payload that
// does not decode leaves everything as it was. Ink, chapters and removals act only while a
// recording runs; samples are recorded then too, stamped with the lesson time of their arrival.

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
    return json::decode<T>(
        std::string_view(reinterpret_cast<const char*>(message.payload.data()), message.payload.size()));
}

bool hasSource(const std::optional<Project>& project, const Uuid& id)
{
    return project
        && std::any_of(project->sources.begin(), project->sources.end(),
            [&](const MediaSource& s) { return s.id == id; });
}

template<class Sample> void appendSample(std::optional<std::vector<Sample>>& list, Sample sample)
{
    if (!list)
        list.emplace();
    list->push_back(std::move(sample));
}
} // namespace

void SessionController::handleLinkMessage(const LinkMessage& message, double stamp)
{
    try {
        switch (message.type) {
        case MessageType::photoUpload:
            handlePhotoUpload(decodePayload<PhotoUploadPayload>(message));
            break;
        case MessageType::selectSource: {
            const auto id = decodePayload<SelectSourcePayload>(message).sourceID;
            if (hasSource(project(), id))
                setCurrentSourceID(id);
            else if (m_pending.select(id))
                Q_EMIT pendingSourceSelectionsChanged();
            break;
        }
        case MessageType::clearSources:
            setCurrentSourceID(std::nullopt);
            break;
        case MessageType::diagnostic:
            saveIPadDiagnostic(message.payload);
            break;
        case MessageType::magnifier: {
            auto sample = decodePayload<MagnifierSample>(message);
            setLiveMagnifier(sample);
            if (isRecording()) {
                sample.t = stamp;
                changeProject([&](Project& p) { appendSample(p.magnifier, sample); });
            }
            break;
        }
        case MessageType::viewport: {
            auto sample = decodePayload<ViewportSample>(message);
            if (sample.sourceID && hasSource(project(), *sample.sourceID))
                setLiveViewport(sample);
            else if (sample.sourceID)
                setLiveNoteViewport(sample);
            if (isRecording()) {
                sample.t = stamp;
                changeProject([&](Project& p) { appendSample(p.viewport, sample); });
            }
            break;
        }
        case MessageType::layout: {
            auto sample = decodePayload<LayoutSample>(message);
            setLiveLayout(sample);
            if (isRecording()) {
                sample.t = stamp;
                changeProject([&](Project& p) { appendSample(p.layout, sample); });
            }
            break;
        }
        case MessageType::cameraRotation: {
            const auto sample = decodePayload<CameraRotationSample>(message);
            if (!isRecording() || !project())
                break;
            const auto& list = project()->cameraRotation;
            if (list && !list->empty() && list->back().degrees == sample.degrees)
                break;
            changeProject([&](Project& p) { appendSample(p.cameraRotation, { stamp, sample.degrees }); });
            break;
        }
        case MessageType::videoPlayback: {
            auto sample = decodePayload<VideoPlaybackSample>(message);
            sample.t = stamp;
            if (hasSource(project(), sample.sourceID)) {
                applyVideoPlayback(sample);
            } else {
                m_pending.park(sample);
                Q_EMIT pendingVideoPlaybackChanged();
            }
            break;
        }
        case MessageType::webScroll: {
            auto sample = decodePayload<WebScrollSample>(message);
            sample.t = stamp;
            if (hasSource(project(), sample.sourceID)) {
                applyWebScroll(sample);
            } else {
                m_pending.park(sample);
                Q_EMIT pendingWebScrollChanged();
            }
            break;
        }
        case MessageType::macExportRequest:
        case MessageType::macExportControl:
            if (m_parts.exportMessage)
                m_parts.exportMessage(message);
            break;
        case MessageType::sourceOrder: {
            const auto order = decodePayload<SourceOrderPayload>(message).sourceIDs;
            if (order.empty() || !project())
                break;
            changeProject([&](Project& p) { p.sourceOrder = order; });
            auto ordered = orderedSources(project()->sources, order);
            if (ordered.empty() || ordered == project()->sources)
                break;
            changeProject([&](Project& p) { p.sources = std::move(ordered); });
            qCInfo(lcDispatch, "Source strip reordered: %ld tabs", static_cast<long>(order.size()));
            break;
        }
        case MessageType::strokeBegin:
            if (isRecording())
                m_assembler.begin(decodePayload<StrokeBeginPayload>(message));
            break;
        case MessageType::strokePoint:
            if (isRecording()) {
                const auto point = decodePayload<StrokePointPayload>(message);
                const double local = m_parts.link ? m_parts.link->localTime(point.point.t) : point.point.t;
                m_assembler.append(point, local - sessionStart());
            }
            break;
        case MessageType::strokeEnd:
            if (isRecording()) {
                auto stroke = m_assembler.end(decodePayload<StrokeEndPayload>(message).strokeID);
                if (stroke && !stroke->points.empty())
                    addStroke(std::move(*stroke));
            }
            break;
        case MessageType::chapterMarker:
            if (isRecording()) {
                const auto mark = decodePayload<ChapterMarkerPayload>(message);
                const double local = m_parts.link ? m_parts.link->localTime(mark.t) : mark.t;
                addChapter(Chapter { Uuid::random(), local - sessionStart(), mark.title });
            }
            break;
        case MessageType::strokeUndo:
            if (isRecording())
                removeStroke(decodePayload<StrokeEndPayload>(message).strokeID);
            break;
        case MessageType::strokePK:
            if (isRecording()) {
                auto pk = decodePayload<StrokePKPayload>(message);
                auto list = strokes();
                const auto it = std::find_if(
                    list.begin(), list.end(), [&](const StrokeRef& s) { return s->id == pk.strokeID; });
                if (it == list.end())
                    break;
                auto changed = std::make_shared<Stroke>(**it);
                changed->pkDrawing = std::move(pk.pkDrawing);
                *it = std::move(changed);
                setStrokes(std::move(list));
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

QCoro::Task<void> SessionController::handleLessonTitle(LinkMessage message)
{
    std::optional<LessonTitlePayload> payload;
    try {
        payload = decodePayload<LessonTitlePayload>(message);
    } catch (const std::exception&) {
        co_return;
    }
    co_await renameLesson(std::move(*payload));
}

} // namespace glyphory
