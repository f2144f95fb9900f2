#pragma once
// Streaming the finished video to the tablet: one delivery at a time through the link's
// windowed sender, a watcher that follows the link, the peer and the generation four times a
// second and reports "sending" progress, a hold between chunks while paused, and a fresh
// hand-over when the tablet asks for the same video again mid-stream.
//
// A part of MacExportService, made with it and living as long as it: it works on the
// service's MacExportState and speaks through its MacExportVoice and link, on the main thread.

#include "core/support/Uuid.h"
#include "core/wire/MacExportPayloads.h"

#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace glyphory {

class ExportProgressReporter;
class MacExportVoice;
struct MacExportState;

class VideoDelivery {
public:
    using path = std::filesystem::path;
    // Awaited by the video sender before the tablet's completion.
    using BeforeCompletion = std::function<QCoro::Task<void>()>;

    VideoDelivery(MacExportState& state, MacExportVoice& voice, ExportProgressReporter& progress)
        : m_state(state)
        , m_voice(voice)
        , m_progress(progress)
    { }

    // Delivers `video` for the request, again for each fresh hand-over the tablet asks for,
    // until it is delivered, the link is gone or the delivery fails.
    QCoro::Task<void> deliverUntilSettled(path video, MacExportRequestPayload request, bool renderedNow,
        BeforeCompletion beforeCompletion = {});

private:
    QCoro::Task<bool> deliver(
        path video, MacExportRequestPayload request, int generation, BeforeCompletion beforeCompletion);
    QCoro::Task<void> deliveryWatcher(
        Uuid lessonID, int generation, std::optional<Uuid> instance, std::shared_ptr<bool> ended);
    QCoro::Task<bool> shouldContinueDelivery(std::stop_token stop);

    MacExportState& m_state;
    MacExportVoice& m_voice;
    ExportProgressReporter& m_progress;
};

} // namespace glyphory
