// The reports of the owners of the work: each checks that the row still accepts it, works it
// into the row and ends in the common stage change, `replace` or `insert`.

#include "core/activity/ExportActivityCenter.h"

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {
const std::string kPlaceholderTitle = "Lesson from iPad";

double clampFraction(double f)
{
    return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
}

template<class S> bool is(const ExportActivity& a)
{
    return std::holds_alternative<S>(a.stage);
}
} // namespace

void ExportActivityCenter::begin(const std::string& id, ExportActivity::Source source,
    std::optional<Uuid> lessonID, std::optional<std::string> lessonURL, std::optional<std::string> title,
    Handler onCancel, Handler onPause)
{
    if (!m_notifications->requested())
        m_notifications->requestAuthorization();
    const bool cancellable = bool(onCancel);
    setHandler(m_cancellers, id, std::move(onCancel), true);
    setHandler(m_pausers, id, std::move(onPause), false);

    const std::optional<ExportActivity> previous = activity(id);
    if (previous && !previous->isFinished()) {
        // An export asked for during the lesson's own upload waits on the upload's row.
        if (is<ExportActivity::Receiving>(*previous)) {
            ExportActivity row = *previous;
            row.exportRequested = true;
            row.canCancel = cancellable;
            if (lessonURL)
                row.lessonURL = lessonURL;
            replace(row);
        }
        return;
    }
    m_estimates.erase(id);
    const double now = m_clock.uptime();
    ExportActivity row;
    row.id = id;
    row.source = source;
    row.lessonID = lessonID;
    row.startedAt = row.updatedAt = row.stageStartedAt = now;
    row.lessonURL = lessonURL ? lessonURL : previous ? previous->lessonURL : std::nullopt;
    if (title)
        row.title = *title;
    else if (previous)
        row.title = previous->title;
    else if (const std::optional<std::string> t = lessonURL ? lessonTitle(*lessonURL) : std::nullopt)
        row.title = *t;
    else
        row.title = kPlaceholderTitle;
    row.stage = ExportActivity::Queued {};
    row.queueAhead = queueAheadCount(id);
    row.canCancel = cancellable;
    insert(std::move(row));
}

void ExportActivityCenter::markWaitingForLesson(const std::string& id)
{
    const std::optional<ExportActivity> a = activity(id);
    if (!a || a->isFinished() || is<ExportActivity::Paused>(*a))
        return;
    ExportActivity row = *a;
    row.exportRequested = true;
    update(std::move(row), ExportActivity::Receiving {});
}

void ExportActivityCenter::markRendering(
    const std::string& id, std::optional<std::string> lessonURL, double fraction)
{
    const std::optional<ExportActivity> a = activity(id);
    if (!a || a->isFinished() || is<ExportActivity::Paused>(*a))
        return;
    const double x = clampFraction(fraction);
    if (is<ExportActivity::Rendering>(*a)) {
        queueProgress(id, x);
        return;
    }
    ExportActivity row = *a;
    if (lessonURL)
        row.lessonURL = lessonURL;
    if (row.title == kPlaceholderTitle && row.lessonURL)
        if (const std::optional<std::string> t = lessonTitle(*row.lessonURL))
            row.title = *t;
    update(std::move(row), ExportActivity::Rendering { x });
}

void ExportActivityCenter::markSending(const std::string& id, double fraction)
{
    const std::optional<ExportActivity> a = activity(id);
    if (!a || a->isFinished() || is<ExportActivity::Paused>(*a))
        return;
    const double x = clampFraction(fraction);
    if (is<ExportActivity::Sending>(*a)) {
        queueProgress(id, x);
        return;
    }
    update(*a, ExportActivity::Sending { x });
}

void ExportActivityCenter::setRenderEstimate(const std::string& id, std::int64_t frames,
    std::int64_t outputHeight, bool receivesOutput, double duration)
{
    if (const auto e = m_estimates.find(id); e != m_estimates.end())
        e->second.setOutput(frames, outputHeight, receivesOutput, duration);
    else
        m_estimates.emplace(id,
            ExportProgressEstimate(
                frames, outputHeight, true, 0, receivesOutput, duration, m_clock.uptime(), m_calibration));
}

std::optional<double> ExportActivityCenter::timeLeft(const std::string& id) const
{
    const auto e = m_estimates.find(id);
    if (e == m_estimates.end())
        return std::nullopt;
    return e->second.secondsLeft(m_clock.uptime());
}

void ExportActivityCenter::updateTransfer(const std::string& id, std::optional<double> framesPerSecond,
    std::optional<std::int64_t> bytes, std::optional<std::int64_t> total)
{
    const std::optional<ExportActivity> a = activity(id);
    if (!a || a->isFinished())
        return;
    ExportActivity row = *a;
    row.framesPerSecond = framesPerSecond;
    if (bytes && total) {
        const auto estimate = m_estimates.find(id);
        if (estimate != m_estimates.end())
            estimate->second.update(ExportProgressEstimate::Stage::receive,
                double(*bytes) / double(std::max<std::int64_t>(*total, 1)), *total, m_clock.uptime());
        const std::string key = "send-" + id;
        row.bytesLabel = recordReceiveBytes(key, *bytes, *total);
        row.transferBytes = *bytes;
        row.transferTotal = *total;
        row.transferRate = transferRate(key);
    } else if (is<ExportActivity::Rendering>(row)) {
        row.bytesLabel.reset();
    }
    replace(row);
}

void ExportActivityCenter::markPaused(const std::string& id, Handler onResume)
{
    const std::optional<ExportActivity> a = activity(id);
    if (!a || a->isFinished() || is<ExportActivity::Paused>(*a))
        return;
    setStagesBeforePause(id, a->stage);
    setHandler(m_resumers, id, std::move(onResume), true);
    update(*a, ExportActivity::Paused { a->fraction() });
}

void ExportActivityCenter::markResumed(const std::string& id)
{
    const std::optional<ExportActivity> a = activity(id);
    if (!a || !is<ExportActivity::Paused>(*a))
        return;
    const auto saved = m_stagesBeforePause.find(id);
    if (saved == m_stagesBeforePause.end())
        return;
    const Stage stage = saved->second;
    setStagesBeforePause(id, std::nullopt);
    setHandler(m_resumers, id, {}, true);
    update(*a, stage);
}

void ExportActivityCenter::markDone(
    const std::string& id, const std::string& url, int height, double duration)
{
    const std::optional<ExportActivity> a = activity(id);
    if (!a || a->isFinished())
        return;
    setHandler(m_pausers, id, {}, false);
    setHandler(m_resumers, id, {}, true);
    setStagesBeforePause(id, std::nullopt);
    setHandler(m_cancellers, id, {}, true);
    ExportActivity row = *a;
    row.detail = (height < 2160 ? std::to_string(height) + "p" : std::string("4K")) + " · "
        + lessonDurationText(duration);
    const std::string title = row.title;
    const std::string detail = *row.detail;
    update(std::move(row), ExportActivity::Done { url });
    m_notifications->postReady(title, detail, url);
}

void ExportActivityCenter::markFailed(const std::string& id, const std::string& message)
{
    const std::optional<ExportActivity> a = activity(id);
    if (!a || a->isFinished())
        return;
    setHandler(m_cancellers, id, {}, true);
    setHandler(m_pausers, id, {}, false);
    setHandler(m_resumers, id, {}, true);
    setStagesBeforePause(id, std::nullopt);
    update(*a, ExportActivity::Failed { message });
    m_notifications->post(a->title, "Export failed", message);
}

void ExportActivityCenter::updateLessonReceive(
    const Uuid& lessonID, const std::string& name, std::int64_t bytes, std::int64_t total)
{
    const std::string id = ipadActivityID(lessonID);
    const std::string key = "receive-" + id;
    // The receiver's counts never run backwards past zero; a negative one reads as none received.
    const std::int64_t received = std::max<std::int64_t>(bytes, 0);
    const std::optional<double> fraction
        = total > 0 ? std::optional<double>(std::min(double(received) / double(total), 1.0)) : std::nullopt;
    const std::int64_t shown = std::min(received, total);
    const std::string label = recordReceiveBytes(key, shown, total);
    const double now = m_clock.uptime();

    const std::optional<ExportActivity> a = activity(id);
    auto estimate = m_estimates.find(id);
    if (estimate == m_estimates.end() || (a && a->isFinished())) {
        m_estimates.erase(id);
        estimate
            = m_estimates
                  .emplace(id, ExportProgressEstimate(1800, 1080, true, total, true, 60, now, m_calibration))
                  .first;
    }
    estimate->second.update(ExportProgressEstimate::Stage::send, fraction.value_or(0), total, now);

    if (a && !a->isFinished()) {
        if (!is<ExportActivity::Receiving>(*a) && !is<ExportActivity::Queued>(*a))
            return; // the export of this lesson owns the row now
        ExportActivity row = *a;
        if (row.title == kPlaceholderTitle)
            row.title = name;
        const std::optional<double> rate = transferRate(key);
        m_pendingBytes[id] = PendingBytes { label, shown, total, rate };
        const auto* receiving = std::get_if<ExportActivity::Receiving>(&row.stage);
        if (receiving && receiving->fraction && total > 0) {
            if (row.title != a->title)
                replace(row);
            queueProgress(id, *fraction);
            return;
        }
        row.bytesLabel = label;
        row.transferBytes = shown;
        row.transferTotal = total;
        row.transferRate = rate;
        update(std::move(row), ExportActivity::Receiving { fraction });
        return;
    }
    ExportActivity row;
    row.id = id;
    row.source = ExportActivity::Source::iPad;
    row.lessonID = lessonID;
    row.title = name;
    row.stage = ExportActivity::Receiving { fraction };
    row.startedAt = row.updatedAt = row.stageStartedAt = now;
    row.stageStartFraction = fraction.value_or(0);
    row.bytesLabel = label;
    row.transferBytes = shown;
    row.transferTotal = total;
    row.transferRate = transferRate(key);
    // An export that waited for this lesson must survive its upload stalling: the idle rule
    // failed the old row, and without the flag the finished upload would end as "Lesson
    // received" and the export's later reports would find a finished row.
    if (a && a->exportRequested && a->stage == Stage(ExportActivity::Failed { kIdleUploadMessage })) {
        row.exportRequested = true;
        row.canCancel = m_cancellers.count(id) > 0;
    }
    insert(std::move(row));
}

void ExportActivityCenter::finishLessonReceive(
    const Uuid& lessonID, const std::string& url, std::optional<std::string> title)
{
    const std::optional<ExportActivity> a = activity(ipadActivityID(lessonID));
    if (!a || !is<ExportActivity::Receiving>(*a))
        return;
    ExportActivity row = *a;
    row.lessonURL = url;
    if (title)
        row.title = *title;
    else if (const std::optional<std::string> t = lessonTitle(url))
        row.title = *t;
    if (row.exportRequested) {
        row.queueAhead = queueAheadCount(row.id);
        update(std::move(row), ExportActivity::Queued {});
        return;
    }
    row.detail = "Lesson received";
    update(std::move(row), ExportActivity::Done { url });
}

void ExportActivityCenter::failLessonReceive(const Uuid& lessonID, const std::string& message)
{
    const std::optional<ExportActivity> a = activity(ipadActivityID(lessonID));
    if (!a || !is<ExportActivity::Receiving>(*a))
        return;
    update(*a, ExportActivity::Failed { message });
    m_notifications->post(a->title, "Lesson transfer failed", message);
    if (onLessonTransferFailed)
        onLessonTransferFailed(lessonID);
}

} // namespace glyphory
