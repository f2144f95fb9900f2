#pragma once
// The body of one tablet export job: write the requested look into the lesson, reuse the
// render cache when its fingerprint still matches, otherwise render in pieces that a pause cuts
// and trims, join them, keep the result as the cache, save a titled copy in the exports folder,
// copy the scratchpad beside it and deliver the video.
//
// A part of MacExportService, made with it and living as long as it: it works on the
// service's MacExportState and speaks through its MacExportVoice and link, on the main thread.

#include "core/wire/MacExportPayloads.h"

#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace glyphory {

class ExportProgressReporter;
class MacExportVoice;
class VideoDelivery;
struct MacExportState;

class ExportRun {
public:
    using path = std::filesystem::path;
    ExportRun(MacExportState& state, MacExportVoice& voice, VideoDelivery& delivery,
        ExportProgressReporter& progress)
        : m_state(state)
        , m_voice(voice)
        , m_delivery(delivery)
        , m_progress(progress)
    { }

    // Runs the request on the lesson at `bundleURL`; answers the saved copy in the exports folder.
    QCoro::Task<path> runExport(MacExportRequestPayload request, path bundleURL);

private:
    struct OnceGate;
    // Measures and renders the request with the running job, reporting its progress; answers the
    // joined movie in `work`.
    QCoro::Task<path> renderJob(
        const MacExportRequestPayload& request, path bundleURL, path work, double startedAt);
    // Whether the row is a tablet's request, which receives the video at the end.
    bool receivesVideo(const std::string& rowID) const;
    // `written` (optional) is called on the saving thread once the exports copy is written.
    QCoro::Task<path> saveAndRescan(path video, path bundleURL, std::function<void()> written = {});
    QCoro::Task<path> saveAndDeliver(path video, path bundleURL, MacExportRequestPayload request);
    // Opens `written` once the exports copy is written (or the save failed before), `ended` once
    // the save has ended either way; `failed` is set first when it failed.
    QCoro::Task<path> saveBesideDelivery(path video, path bundleURL, std::shared_ptr<OnceGate> written,
        std::shared_ptr<OnceGate> ended, std::shared_ptr<bool> failed);
    // Until `ended` opens; throws TransferCancelledError when the save failed.
    static QCoro::Task<void> waitForSave(std::shared_ptr<OnceGate> ended, std::shared_ptr<bool> failed);

    MacExportState& m_state;
    MacExportVoice& m_voice;
    VideoDelivery& m_delivery;
    ExportProgressReporter& m_progress;
};

} // namespace glyphory
