/*
 * Collects progress reports and transfer figures and applies them to the rows in batches, while a
 * second pass keeps unfinished rows moving and fails stalled uploads. Reports wait in two maps by
 * row id until the flush pass joins them into one row update. The two passes have separate due
 * times but share one timer, set for the nearer time and set again after each run. Byte samples
 * stand apart: they are kept by transfer key and read back as a label or a rate.
 */
#include "core/activity/ExportActivityTimers.h"
#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportActivityRows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glyphory {

namespace {
constexpr double kInterval = 0.25;
constexpr double kIdleLimit = 180;
} // namespace

// The first report after a quiet spell sets the due time. Later ones overwrite the fraction
// without moving it, so a steady stream of reports cannot keep putting the flush off.
void ExportActivityTimers::queueProgress(const std::string& id, double fraction)
{
    m_pendingProgress[id] = fraction;
    if (!m_flushDueAt) {
        m_flushDueAt = m_clock.uptime() + kInterval;
        scheduleTimer();
    }
}

void ExportActivityTimers::forget(const std::string& id)
{
    m_pendingProgress.erase(id);
    m_pendingBytes.erase(id);
}

void ExportActivityTimers::startHousekeeping()
{
    // This also covers a call made during the housekeeping pass, when the due time is still set:
    // runDueTimers counts the active rows afterwards and carries on if there are any.
    if (m_housekeepingDueAt)
        return;
    m_housekeepingDueAt = m_clock.uptime() + kInterval;
    Q_EMIT m_center.housekeepingChanged();
    scheduleTimer();
}

void ExportActivityTimers::runDueTimers()
{
    const double now = m_clock.uptime();
    if (m_flushDueAt && now >= *m_flushDueAt) {
        flushPass();
        // flushPass empties the map at its start, so anything in it now was queued while the pass
        // ran. queueProgress saw a due time still set and armed nothing, so it has to be renewed
        // here.
        m_flushDueAt = m_pendingProgress.empty() ? std::nullopt : std::optional<double>(now + kInterval);
    }
    if (m_housekeepingDueAt && now >= *m_housekeepingDueAt) {
        housekeepingPass();
        if (m_rows.activeCount() > 0) {
            m_housekeepingDueAt = now + kInterval;
        } else {
            m_housekeepingDueAt.reset();
            Q_EMIT m_center.housekeepingChanged();
        }
    }
    scheduleTimer();
}

void ExportActivityTimers::scheduleTimer()
{
    std::optional<double> due;
    for (const auto& d : { m_flushDueAt, m_housekeepingDueAt })
        if (d && (!due || *d < *due))
            due = d;
    if (!due) {
        m_timer.cancel();
        return;
    }
    m_timer = m_clock.schedule(*due - m_clock.uptime(), [this] { runDueTimers(); });
}

void ExportActivityTimers::flushPass()
{
    std::map<std::string, double> taken;
    // Swapping first lets a row update queue new progress without changing the map being walked.
    taken.swap(m_pendingProgress);
    for (const auto& [id, fraction] : taken) {
        const std::optional<ExportActivity> a = m_rows.activity(id);
        if (!a || a->isFinished())
            continue;
        ExportActivity row = *a;
        // The figures go into the row copy before the update, so the label and the fraction change
        // together.
        const auto bytes = m_pendingBytes.find(id);
        if (bytes != m_pendingBytes.end()) {
            row.bytesLabel = bytes->second.label;
            row.transferBytes = bytes->second.bytes;
            row.transferTotal = bytes->second.total;
            row.transferRate = bytes->second.rate;
            m_pendingBytes.erase(bytes);
        }
        // The row's stage is read now, not when the fraction was queued; a row in any stage but
        // these three drops the report.
        if (std::holds_alternative<ExportActivity::Receiving>(row.stage))
            m_rows.update(std::move(row), ExportActivity::Receiving { fraction });
        else if (std::holds_alternative<ExportActivity::Rendering>(row.stage))
            m_rows.update(std::move(row), ExportActivity::Rendering { fraction });
        else if (std::holds_alternative<ExportActivity::Sending>(row.stage))
            m_rows.update(std::move(row), ExportActivity::Sending { fraction });
    }
}

void ExportActivityTimers::housekeepingPass()
{
    const double now = m_clock.uptime();
    m_rows.raiseCalibrated(now);
    // With now = 500 the cutoff is 320: a row last updated at 319 fails, one at 320 stays. An
    // upload with no known fraction, or already at 1, is not timed out.
    const double cutoff = now - kIdleLimit;
    // Ids are gathered first because update moves a finished row within the list being walked.
    std::vector<std::string> idle;
    for (const ExportActivity& row : m_rows.all()) {
        const auto* receiving = std::get_if<ExportActivity::Receiving>(&row.stage);
        if (!row.isFinished() && row.updatedAt < cutoff && receiving && receiving->fraction
            && *receiving->fraction < 1)
            idle.push_back(row.id);
    }
    for (const std::string& id : idle)
        if (const std::optional<ExportActivity> row = m_rows.activity(id))
            m_rows.update(*row, ExportActivity::Failed { kIdleUploadMessage });
}

std::string ExportActivityTimers::recordReceiveBytes(
    const std::string& key, std::int64_t bytes, std::int64_t total)
{
    const double now = m_clock.uptime();
    auto found = m_byteSamples.find(key);
    // A new or restarted transfer holds the same sample twice after the push below, so its first
    // label shows a rate of 0.0.
    std::vector<ByteSample> samples
        = found != m_byteSamples.end() ? found->second : std::vector<ByteSample> { { now, bytes } };
    // A smaller count means the transfer started again: its old samples say nothing now.
    if (!samples.empty() && bytes < samples.back().bytes)
        samples = { { now, bytes } };
    samples.push_back({ now, bytes });
    // Keeps as the front the newest sample at least 2 s old, if there is one. With samples at 0,
    // 1, 2, 3 and 4 s and now = 4, those at 0 and 1 go and the rate spans 2 to 4 s.
    while (samples.size() > 2 && samples[1].at <= now - 2)
        samples.erase(samples.begin());
    const ByteSample first = samples.front();
    m_byteSamples[key] = std::move(samples);
    // The floor of 0.001 s avoids dividing by zero when both samples have the same time.
    const double rate
        = double(std::max<std::int64_t>(bytes - first.bytes, 0)) / std::max(now - first.at, 0.001);
    char text[128];
    std::snprintf(text, sizeof text, "%.1f of %.1f MB · %.1f MB/s", double(bytes) / 1e6, double(total) / 1e6,
        rate / 1e6);
    return text;
}

std::optional<double> ExportActivityTimers::transferRate(const std::string& key) const
{
    const auto found = m_byteSamples.find(key);
    if (found == m_byteSamples.end() || found->second.empty())
        return std::nullopt;
    const ByteSample& first = found->second.front();
    const ByteSample& last = found->second.back();
    // With no time between the samples there is no rate to give, where the label would show 0.0.
    if (!(last.at > first.at))
        return std::nullopt;
    return double(std::max<std::int64_t>(last.bytes - first.bytes, 0)) / (last.at - first.at);
}

std::size_t ExportActivityTimers::byteSampleCount(const std::string& key) const
{
    const auto found = m_byteSamples.find(key);
    return found == m_byteSamples.end() ? 0 : found->second.size();
}

} // namespace glyphory
