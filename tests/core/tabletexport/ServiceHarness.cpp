/*
 * Drives an export service inside the test process and records what it does. A rendered piece is a
 * short text naming its frame range, stitching concatenates those texts, and the chunks that
 * arrive over the link can be laid back into one file, so a test can read which frames ended up
 * where. The service's clock moves only while runUntil or settle turns the event loop, and flags
 * on the harness, the link and the renderer hold or fail single steps. The constructor prepares
 * folders and settings before building the service; the destructor lets running work end before
 * the folders go.
 */
#include "ServiceHarness.h"

#include "core/storage/MountTable.h"
#include "core/tabletexport/RequestLook.h"
#include "core/tabletexport/SavedExport.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QElapsedTimer>
#include <QThreadPool>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace glyphory::test {
namespace fs = std::filesystem;

TwinLink::TwinLink()
{
    // The payload is read as JSON text. Types other than the two video ones are acknowledged but
    // leave no trace in the transcript. holdAcks is looked up per message, so a test can switch it
    // in the middle of a transfer; chunks are recorded either way.
    loop.onMessage = [this](const LinkMessage& m) {
        const std::string text(m.payload.begin(), m.payload.end());
        if (m.type == MessageType::videoChunk) {
            chunks.push_back(json::decode<VideoChunkPayload>(text));
            note("chunk");
        } else if (m.type == MessageType::videoComplete) {
            complete = json::decode<VideoCompletePayload>(text);
            note("complete " + std::to_string(complete->totalBytes));
        }
        if (!holdAcks)
            loop.acknowledge(m.seq);
    };
    loop.onStep = [this](std::uint64_t) {
        if (!holdAcks)
            loop.acknowledgeOldest();
    };
}

void TwinLink::note(const std::string& line)
{
    // Only a direct repeat is dropped: rendering, rendering, paused, rendering is kept as
    // rendering, paused, rendering. Lines carrying a queue position differ from the bare stage
    // name and stay, even when equal.
    const bool repeats = line == "rendering" || line == "sending" || line == "chunk";
    if (repeats && !transcript.empty() && transcript.back() == line)
        return;
    transcript.push_back(line);
}

void TwinLink::sendProgress(const MacExportProgressPayload& payload)
{
    // What is sent while disconnected is lost, as on a real link, and shows up in neither progress
    // nor the transcript.
    if (linkState != LinkState::connected)
        return;
    // Keeps every payload, including those whose transcript line is collapsed.
    progress.push_back(payload);
    note(payload.stage + (payload.queueAhead ? " q=" + std::to_string(*payload.queueAhead) : std::string()));
}

void TwinLink::sendFailed(const MacExportFailedPayload& payload)
{
    if (linkState != LinkState::connected)
        return;
    note("failed " + payload.message);
}

LessonRenderResult PieceRendering::render(
    const LessonRenderRequest& request, const std::function<void(double)>& progress, std::stop_token cancel)
{
    ++renders;
    const long long range = frames - request.startFrame;
    long long done = 0;
    while (done < range && !cancel.stop_requested()) {
        const long long hold = holdAt.load();
        // Checked before each step of ten frames, so the stop falls on the first step at or past
        // the mark: from frame 0 with holdAt 25, the render waits once 30 frames are done.
        if (hold >= 0 && request.startFrame + done >= hold) {
            held = true;
            // The wait gives up after 4000 sleeps of a millisecond, and the render then carries on
            // to the end.
            for (int i = 0; i < 4000 && !cancel.stop_requested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            held = false;
            // Cleared so that the following steps, and a later render resuming past this frame, do
            // not wait again.
            holdAt = -1;
            if (cancel.stop_requested())
                break;
        }
        done = std::min(range, done + 10);
        progress(double(done) / double(range));
    }
    // Cancelled before the first step, the render writes no file. With startFrame already at the
    // end, the range is 0 and the result counts as finished.
    if (done == 0)
        return { request.outDir, 0, done < range };
    fs::create_directories(request.outDir);
    // The range is half open: 20 frames from frame 30 give "30-50;", and a piece resuming at 50
    // begins with the same number.
    writeFile(request.outDir / "lesson.mp4",
        std::to_string(request.startFrame) + "-" + std::to_string(request.startFrame + done) + ";");
    return { request.outDir, done, done < range };
}

// Only notes the file name and length. The movie's text stays whole, so a joined file still shows
// the untrimmed range.
void PieceRendering::trim(const fs::path& movie, double seconds)
{
    std::lock_guard guard(lock);
    trims.emplace_back(movie.filename().string(), seconds);
}

void PieceRendering::stitch(const std::vector<fs::path>& parts, const fs::path& destination)
{
    if (parts.empty())
        throw Error("stitch: no parts");
    std::string joined;
    std::lock_guard guard(lock);
    for (const auto& p : parts) {
        stitched.push_back(p.filename().string());
        joined += readFile(p);
    }
    writeFile(destination, joined);
}

ServiceHarness::ServiceHarness()
{
    fs::create_directories(lessons);
    fs::create_directories(exports);
    // Set before storage and service are built, so what they read at construction already points
    // into the temporary folder.
    defaults.setMacLessonsFolder(lessons.string());
    defaults.setMacExportsFolder(exports.string());
    storage = std::make_unique<MacStorage>(defaults, MountTable::system());
    activity = std::make_unique<ExportActivityCenter>(
        ExportActivityCenter::Environment { calibration, activityClock }, quietActivityOptions(desktop));

    MacExportService::Options options;
    options.renderer = renderer;
    auto& files = options.files;
    // The standard steps go in first; assigned later, they would wipe out the three replacements
    // below.
    files = standardExportFileSteps();
    files.writeRequestLook = [this](const fs::path& bundle, const MacExportRequestPayload& r) {
        if (lookRefused)
            throw ProjectBundleError::unfinishedRecording(bundle);
        writeRequestLook(bundle, r);
    };
    // inSave tells the test that the save has been reached, and it drops again before the real
    // save runs. The wait ends by itself after 5000 sleeps of a millisecond.
    files.saveExport = [this](const fs::path& video, const fs::path& bundle, const fs::path& folder) {
        inSave = true;
        for (int i = 0; i < 5000 && holdSave; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        inSave = false;
        return saveExport(video, bundle, folder);
    };
    files.scratchpad = [this](const fs::path&, const fs::path&) {
        if (scratchpadFails)
            throw Error("The scratchpad image could not be copied.");
    };
    service = std::make_unique<MacExportService>(
        link, MacExportService::Environment { *activity, *storage, defaults, timers }, std::move(options));
    // Connected after construction, so lines logged by the service's constructor are not kept.
    QObject::connect(service.get(), &MacExportService::logLine,
        [this](const QString& line) { logLines.push_back(line.toStdString()); });
    QObject::connect(service.get(), &MacExportService::jobEnded, [this](const QString&) { ++ended; });
}

ServiceHarness::~ServiceHarness()
{
    // The service is destroyed only after its worker is idle or five real seconds have passed.
    runUntil([this] { return idle(); }, 0.5, 5000);
    service.reset();
    // Searches and reads still running on the pool read this harness's folders.
    QThreadPool::globalInstance()->waitForDone();
}

fs::path ServiceHarness::writeLesson(
    const Uuid& id, double duration, const std::string& title, const std::optional<fs::path>& parent)
{
    return writeLibraryLesson(parent.value_or(lessons), title + "-" + id.toString().substr(0, 8), id,
        duration, [&](Project& p) { p.title = title; });
}

MacExportRequestPayload ServiceHarness::request(const Uuid& id, std::int64_t height)
{
    MacExportRequestPayload r;
    r.lessonID = id;
    r.outputHeight = height;
    r.orientation = "auto";
    r.removePenTaps = true;
    return r;
}

bool ServiceHarness::runUntil(const std::function<bool()>& done, double step, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested first, so one that already holds costs no event turn and no time.
    // The limit is real time, which ends the loop even when step is 0.
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (step > 0)
            timers.advance(step);
    }
    return done();
}

void ServiceHarness::settle(double seconds)
{
    // Whole steps only: settle(0.12) takes three turns and moves the clock by 0.15.
    for (double passed = 0; passed < seconds; passed += 0.05) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        timers.advance(0.05);
    }
}

std::string ServiceHarness::received(const std::string& prefix) const
{
    std::string file = prefix;
    for (const auto& c : link.chunks) {
        const auto end = static_cast<std::size_t>(c.offset) + c.data.size();
        // Grows only when needed: over a 10-byte prefix, a 5-byte chunk at offset 8 gives 13 bytes
        // and replaces the last two of the prefix. Gaps read as zero bytes, and a later chunk wins
        // where two overlap.
        if (file.size() < end)
            file.resize(end);
        std::copy(c.data.begin(), c.data.end(), file.begin() + c.offset);
    }
    return file;
}

bool ServiceHarness::logged(const std::string& fragment) const
{
    return std::any_of(logLines.begin(), logLines.end(),
        [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
}

} // namespace glyphory::test
