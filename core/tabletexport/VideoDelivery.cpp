// Streaming the finished video to the tablet: one delivery at a time through the link's
// windowed sender, a watcher that follows the link, the peer and the generation four times a
// second and reports "sending" progress, a hold between chunks while paused, and a fresh
// hand-over when the tablet asks for the same video again mid-stream.

#include "core/tabletexport/VideoDelivery.h"
#include "core/support/Clock.h"
#include "core/tabletexport/MacExportService.h"

#include "core/wire/LinkFileTransfer.h"

#include <algorithm>

namespace glyphory {

namespace {

constexpr double kWatchInterval = 0.25;
constexpr double kPausedPoll = 0.05;

} // namespace

std::string freshRenderResumeText(std::int64_t offset)
{
    return "The video was rendered again and cannot continue at byte " + std::to_string(offset)
        + "; ask for the whole video again.";
}

QCoro::Task<void> VideoDelivery::deliverUntilSettled(
    path video, MacExportRequestPayload request, bool renderedNow, BeforeCompletion beforeCompletion)
{
    const Uuid id = request.lessonID;
    // How far this job's deliveries have already brought this very file to the tablet.
    std::int64_t sentHere = 0;
    while (true) {
        // A cancel that no checkpoint has seen yet (a video from the render cache meets none
        // after the job's first) is honoured before any byte goes out.
        if (m_state.cancelRequested.contains(id))
            throw ExportFailure("Cancelled.");
        const int generation = m_state.deliveryGeneration;
        const MacExportRequestPayload asked = m_state.deliveryRequest.value_or(request);
        // The tablet's offset counts bytes it already holds. Of a video rendered in this job it
        // can hold only what this job sent; anything more belongs to an earlier render, another
        // file. Sending from byte 0 would not help: the tablet appends only where a chunk
        // continues its file, so it would never complete. It is told instead, and asks again
        // from the start (this video stays in the render cache for that).
        if (const std::int64_t offset = asked.resumeOffset.value_or(0); renderedNow && offset > sentHere)
            throw ExportFailure(freshRenderResumeText(offset));
        QCoro::Task<bool> delivering = deliver(video, asked, generation, beforeCompletion);
        const bool delivered = co_await std::move(delivering);
        {
            std::lock_guard lock(m_state.transfer->lock);
            sentHere = std::max(sentHere, m_state.transfer->bytes);
        }
        if (delivered) {
            m_voice.log("Mac export delivered id=" + id.toString());
            co_return;
        }
        if (generation == m_state.deliveryGeneration || m_state.link.state() != LinkState::connected)
            co_return;
    }
}

QCoro::Task<bool> VideoDelivery::deliver(
    path video, MacExportRequestPayload request, int generation, BeforeCompletion beforeCompletion)
{
    const Uuid id = request.lessonID;
    const std::optional<Uuid> instance = m_state.link.lastPeerInstanceID();
    m_voice.setStatus("Sending video to iPad…");
    const auto transfer = m_state.transfer;
    {
        std::lock_guard lock(transfer->lock);
        transfer->paused = m_state.pausedLessons.contains(id);
        transfer->valid = true;
        transfer->bytes = 0;
        transfer->total = 0;
    }
    const auto ended = std::make_shared<bool>(false);
    deliveryWatcher(id, generation, instance, ended);

    std::stop_source stop;
    m_state.deliveryStop = stop;
    LinkFileTransfer::Video file { video, id, request.outputHeight, request.resumeOffset.value_or(0),
        std::move(beforeCompletion) };
    LinkFileTransfer::ShouldContinue shouldContinue
        = [this, token = stop.get_token()] { return shouldContinueDelivery(token); };
    LinkFileTransfer::Progress progress = [transfer](std::int64_t sent, std::int64_t total) {
        std::lock_guard lock(transfer->lock);
        transfer->bytes = sent;
        transfer->total = total;
    };
    std::exception_ptr failure;
    bool delivered = false;
    try {
        QCoro::Task<bool> sending = LinkFileTransfer::sendVideo(std::move(file), m_state.link.services(),
            std::move(shouldContinue), std::move(progress), stop.get_token());
        delivered = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    *ended = true;
    m_state.deliveryStop.reset();
    if (failure) {
        if (generation == m_state.deliveryGeneration
            && (m_state.cancelRequested.contains(id) || m_state.link.state() == LinkState::connected))
            std::rethrow_exception(failure);
        co_return false;
    }
    co_return delivered;
}

QCoro::Task<void> VideoDelivery::deliveryWatcher(
    Uuid lessonID, int generation, std::optional<Uuid> instance, std::shared_ptr<bool> ended)
{
    const std::weak_ptr<bool> alive = m_state.alive;
    const auto transfer = m_state.transfer;
    while (!*ended) {
        QCoro::Task<void> sleeping = m_state.clock.sleep(kWatchInterval);
        co_await std::move(sleeping);
        if (*ended || !alive.lock())
            co_return;
        const bool valid = generation == m_state.deliveryGeneration
            && m_state.link.state() == LinkState::connected && m_state.link.lastPeerInstanceID() == instance;
        std::int64_t bytes = 0, total = 0;
        {
            std::lock_guard lock(transfer->lock);
            transfer->valid = valid;
            bytes = transfer->bytes;
            total = transfer->total;
        }
        if (total >= 1)
            m_progress.reportProgress(lessonID, "sending", std::nullopt, std::nullopt,
                static_cast<double>(bytes) / static_cast<double>(total), bytes, total);
    }
}

QCoro::Task<bool> VideoDelivery::shouldContinueDelivery(std::stop_token stop)
{
    const auto transfer = m_state.transfer;
    while (true) {
        if (stop.stop_requested())
            throw TransferCancelledError();
        bool paused = false, valid = false;
        {
            std::lock_guard lock(transfer->lock);
            paused = transfer->paused;
            valid = transfer->valid;
        }
        if (!(valid && paused))
            co_return valid;
        QCoro::Task<void> sleeping = m_state.clock.sleep(kPausedPoll);
        co_await std::move(sleeping);
    }
}

} // namespace glyphory
