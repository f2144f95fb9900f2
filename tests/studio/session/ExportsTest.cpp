// The exports of the open lesson through the session: the structured export and the video render,
// their guards, the progress pump, the activity row, the save that comes first, and the render's
// work folder that keeps the previous movie.

#include "tests/studio/session/ExportsFixture.h"

#include "studio/session/RenderWorkFolder.h"

#include <QLoggingCategory>

#include <algorithm>

#include <fcntl.h>
#include <regex>
#include <sys/file.h>
#include <unistd.h>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;
using namespace SessionExports;

// The lines logged under the exports' category while it lives.
struct ExportLog {
    // The message handler is a plain function whose lambda can capture nothing, so it reaches the
    // live object's list through this static. Null means nothing is collecting. Because the
    // pointer and the saved handler are shared, only one ExportLog may live at a time: a second
    // would take over the list and save the first one's handler as its own predecessor.
    static inline std::vector<std::string>* lines = nullptr;
    static inline QtMessageHandler previous = nullptr;
    std::vector<std::string> seen;
    ExportLog()
    {
        // The list is set before the handler goes in, so the first message under the category
        // already has somewhere to go.
        lines = &seen;
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                // A message may carry a null category, which must be ruled out before a
                // std::string is built from it. Matching lines are kept here and not passed on;
                // the rest still reach the earlier handler.
                if (lines && context.category
                    && std::string(context.category) == "app.glyphory.studio.mac.export")
                    lines->push_back(text.toStdString());
                else if (previous)
                    previous(type, context, text);
            });
    }
    ~ExportLog()
    {
        // The earlier handler returns before the list is let go, so the lambda is no longer
        // installed once `seen` is destroyed.
        qInstallMessageHandler(previous);
        lines = nullptr;
    }
    // Counts whole lines that are equal, not lines that contain the text, so an expected line must
    // be spelled out completely.
    long count(const std::string& line) const { return std::count(seen.begin(), seen.end(), line); }
};

// A lesson of `seconds` in the lessons folder, open in the session with one stroke not yet saved.
ProjectBundle openLesson(ExportsDesk& d, const std::string& name, double seconds, bool withStroke = true)
{
    ProjectBundle bundle = ProjectBundle::create(d.desk.lessons, name);
    // The duration is written to disk before the session opens the lesson, so the session loads it
    // with the project.
    bundle.updateProject([seconds](Project& p) { p.duration = seconds; });
    d.session().openLesson(bundle.url());
    if (withStroke)
        d.session().addStroke(numberedStroke(1));
    // The caller keeps its own handle on the bundle's files, to check what reached the disk apart
    // from what the session holds in memory.
    return bundle;
}

TEST(SessionExports, Helpers)
{
    // The estimate is 30 frames a second, rounded up: 10.01 s gives 300.3 and so 301. Negative and
    // NaN durations give 0, and a huge one stops at 30 * 24 * 3600 = 2592000, one day of frames,
    // instead of overflowing the integer.
    const struct {
        double duration;
        std::int64_t frames;
    } frames[] = { { 10, 300 }, { 10.01, 301 }, { 0.5, 15 }, { 0, 0 }, { -3, 0 }, { std::nan(""), 0 },
        { 1e300, 30 * 24 * 3600 } };
    for (const auto& c : frames)
        EXPECT_EQ(estimatedFrames(c.duration), c.frames) << c.duration;

    // A decile is the fraction's whole tenths, rounded down and held to 0..10: 0.999 is still 9,
    // only 1 and above reach 10, and a negative or NaN fraction counts as 0.
    const struct {
        double fraction;
        int decile;
    } deciles[] = { { 0, 0 }, { 0.099, 0 }, { 0.37, 3 }, { 0.999, 9 }, { 1, 10 }, { 1.7, 10 }, { -0.4, 0 },
        { std::nan(""), 0 } };
    for (const auto& c : deciles)
        EXPECT_EQ(progressDecile(c.fraction), c.decile) << c.fraction;

    // Seconds are shown with one decimal, so 3 becomes 3.0 and 0.04 becomes 0.0.
    EXPECT_EQ(exportedText(12, 3, "/x/L-spv-export"), "Exported 12 strokes, 3.0 s -> /x/L-spv-export");
    EXPECT_EQ(exportedText(0, 0.04, "/x"), "Exported 0 strokes, 0.0 s -> /x");

    // The slot holds one value, not a queue: 0.38 replaces 0.37, the NaN is ignored rather than
    // stored, and taking the value empties the slot. The pump can therefore tell a new report from
    // none.
    RenderProgressSlot slot;
    EXPECT_FALSE(slot.take());
    slot.put(0.37);
    slot.put(0.38);
    slot.put(std::nan(""));
    EXPECT_EQ(slot.take(), 0.38);
    EXPECT_FALSE(slot.take());
}

TEST(SessionExports, RenderableContentAndGuards)
{
    ExportsDesk d;
    SessionController& s = d.session();
    EXPECT_FALSE(s.hasRenderableContent()) << "nothing open";
    // With no lesson open both calls must return quietly, leaving neither job marked as running.
    s.renderVideo();
    s.exportSPV();
    EXPECT_FALSE(s.renderProgress());
    EXPECT_FALSE(s.isSPVExporting());

    // This lesson has a length of 10 s but no stroke, source or narration, which shows that
    // duration alone does not make it renderable.
    const ProjectBundle bundle = openLesson(d, "Empty", 10, false);
    EXPECT_FALSE(s.hasRenderableContent());
    s.renderVideo();
    EXPECT_FALSE(s.renderProgress()) << "nothing to render: no start";
    EXPECT_EQ(d.renderer->started(), 0u);

    s.changeProject([](Project& p) { p.sources.push_back(MediaSource {}); });
    EXPECT_TRUE(s.hasRenderableContent()) << "a source alone is enough";
    // The source is removed in the same change that adds the narration, so the next check can only
    // pass because of the narration.
    s.changeProject([](Project& p) {
        p.sources.clear();
        p.audioSegments.push_back(AudioSegment {});
    });
    EXPECT_TRUE(s.hasRenderableContent()) << "narration alone is enough";
    s.changeProject([](Project& p) { p.audioSegments.clear(); });
    s.addStroke(numberedStroke(1));
    EXPECT_TRUE(s.hasRenderableContent());

    // Recording or stopping: both buttons do nothing.
    for (const bool recording : { true, false }) {
        // The first pass sets recording and the second sets stopping, so each flag is shown to
        // block on its own. The lesson has a stroke by now, so the refusal cannot come from
        // missing content.
        recording ? s.setRecording(true) : s.setStopping(true);
        s.renderVideo();
        s.exportSPV();
        EXPECT_FALSE(s.renderProgress());
        EXPECT_FALSE(s.isSPVExporting());
        s.setRecording(false);
        s.setStopping(false);
    }

    // Lessons moving: the sentence, and nothing else changes.
    s.setExportStatus("Exported 1 strokes, 1.0 s -> /earlier");
    d.desk.storage->setMoving(true);
    s.renderVideo();
    EXPECT_EQ(s.lastError(), std::string(MacStorage::movingText));
    // The error is cleared so that the next check proves the structured export sets the sentence
    // itself, rather than finding the render's.
    s.setLastError(std::nullopt);
    s.exportSPV();
    EXPECT_EQ(s.lastError(), std::string(MacStorage::movingText));
    // A refused export must not wipe the result of an earlier one.
    EXPECT_EQ(s.exportStatus(), "Exported 1 strokes, 1.0 s -> /earlier");
    EXPECT_FALSE(s.renderProgress());
    EXPECT_FALSE(s.isSPVExporting());
    // None of the refusals above left an activity row; a row appears only once a job really
    // starts.
    EXPECT_TRUE(d.activity->activities().empty());
    d.desk.storage->setMoving(false);
}

TEST(SessionExports, RenderReportsThroughThePumpAndPlacesTheMovie)
{
    // Declared before the desk and so destroyed after it, which keeps the log collecting while the
    // desk is torn down.
    ExportLog log;
    ExportsDesk d;
    SessionController& s = d.session();
    // Height and speed are set before the render starts; both are expected in the start line and
    // in the renderer's request.
    s.setExportOutputHeight(1440);
    s.setExportFast(false);
    const ProjectBundle bundle = openLesson(d, "Ten", 10);
    const std::string id = "session:" + bundle.url().string();
    const fs::path folder = d.exports / "Ten-render";

    s.renderVideo();
    EXPECT_EQ(s.renderStatus(), "Rendering…");
    // A progress of 0.0 means a render is running, while no value means idle. It is set before
    // renderVideo returns, so a second click is already refused while the save is still under way.
    EXPECT_EQ(s.renderProgress(), 0.0);
    const auto row = d.activity->activity(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->source, ExportActivity::Source::mac);
    // The title depends on the date and time of the run, so only its shape is checked, such as
    // "Mon 3 Mar · 9:05 am".
    EXPECT_TRUE(std::regex_match(
        row->title, std::regex(R"([A-Z][a-z]{2} \d{1,2} [A-Z][a-z]{2} · \d{1,2}:\d{2} (am|pm))")))
        << "an untitled lesson's row is titled by its date: " << row->title;
    ASSERT_TRUE(d.activity->estimates().count(id));
    // 10 s at 30 frames a second.
    EXPECT_EQ(d.activity->estimates().at(id).frames, 300);
    EXPECT_EQ(log.count("Mac render start height=1440 orientation=landscape fast=false"), 1);

    // The renderer starts only after the save has finished, so the test has to wait for it here.
    ASSERT_TRUE(d.until([&] { return d.renderer->started() == 1; }));
    // Saved first: the render reads the stroke that was only in the session.
    EXPECT_EQ(jq("length", bundle.strokesURL()), "1");
    EXPECT_EQ(d.renderer->requests[0].outputHeight, 1440);
    EXPECT_FALSE(d.renderer->requests[0].fast);
    // The renderer writes into a hidden work folder beside the final one, named after it, and not
    // into the final folder itself.
    EXPECT_EQ(d.renderer->requests[0].outDir.parent_path(), d.exports);
    EXPECT_TRUE(d.renderer->requests[0].outDir.filename().string().starts_with(".mac-render-Ten-render-"));

    s.renderVideo();
    EXPECT_EQ(d.renderer->started(), 1u) << "a second click while rendering does nothing";

    // Two reports within one quarter second: only the latest is shown, and its tenth logged once.
    d.renderer->step({ 0.37, std::nullopt });
    d.renderer->step({ 0.38, std::nullopt });
    // Reports wait in the slot until the pump's timer fires; moving the test's timers by one
    // period shows the latest.
    d.timers.advance(pumpSeconds);
    EXPECT_EQ(s.renderProgress(), 0.38);
    d.renderer->step({ 0.39, std::nullopt });
    d.timers.advance(pumpSeconds);
    EXPECT_EQ(s.renderProgress(), 0.39);
    // 0.38 and 0.39 both fall in decile 3, so the second tick moves the shown progress but adds no
    // line.
    EXPECT_EQ(log.count("Mac render progress=30%"), 1);
    d.renderer->step({ 0.05, std::nullopt });
    d.timers.advance(pumpSeconds);
    EXPECT_EQ(log.count("Mac render progress=0%"), 0) << "below a tenth nothing is logged";
    // A report past the end is shown as 1.0 and logged as 100%. The plain 1.0 that follows is in
    // the same decile, so the line still appears once.
    d.renderer->step({ 1.3, std::nullopt });
    d.timers.advance(pumpSeconds);
    EXPECT_EQ(s.renderProgress(), 1.0);
    d.renderer->step({ 1.0, std::nullopt });
    d.timers.advance(pumpSeconds);
    EXPECT_EQ(log.count("Mac render progress=100%"), 1);

    d.renderer->step({ std::nullopt, SteeredRendering::End::movie });
    // Progress loses its value when the job has ended, which makes it the signal to wait for
    // before checking results.
    ASSERT_TRUE(d.until([&] { return !s.renderProgress(); }));
    // The 42 frames are not the estimate of 300; the estimate serves the activity row only.
    EXPECT_EQ(s.renderStatus(), "Rendered 42 frames -> " + folder.string());
    EXPECT_FALSE(s.lastError());
    EXPECT_EQ(readFile(folder / "lesson.mp4"), "a finished movie");
    // No work folder stays behind once the movie has been placed.
    EXPECT_TRUE(RenderWorkFolder::leftovers(folder).empty());
    const auto done = d.activity->activity(id);
    ASSERT_TRUE(done);
    ASSERT_TRUE(std::holds_alternative<ExportActivity::Done>(done->stage));
    EXPECT_EQ(std::get<ExportActivity::Done>(done->stage).url, (folder / "lesson.mp4").string());
    EXPECT_EQ(d.revealer.shown, std::vector<std::string> { (folder / "lesson.mp4").string() });
    // The last decile stays after the render ends and is reset by the next start, as the second
    // render below shows.
    EXPECT_EQ(s.renderLoggedDecile(), 10);

    // The same lesson again: the same folder and row, the log's tenths start over.
    d.renderer->movieBytes = "the second movie";
    s.renderVideo();
    EXPECT_EQ(s.renderLoggedDecile(), 0);
    // The finished row goes back to the rendering stage under the same id, instead of a second row
    // being added.
    EXPECT_TRUE(std::holds_alternative<ExportActivity::Rendering>(d.activity->activity(id)->stage));
    ASSERT_TRUE(d.until([&] { return d.renderer->started() == 2; }));
    d.renderer->step({ std::nullopt, SteeredRendering::End::movie });
    ASSERT_TRUE(d.until([&] { return !s.renderProgress(); }));
    EXPECT_EQ(readFile(folder / "lesson.mp4"), "the second movie");
}

TEST(SessionExports, FailedOrStoppedRenderKeepsThePreviousMovie)
{
    // A render that fails and one that is stopped must leave the same state. Each pass has its own
    // log and desk, so nothing carries over.
    for (const auto end : { SteeredRendering::End::fail, SteeredRendering::End::stopped }) {
        ExportLog log;
        ExportsDesk d;
        SessionController& s = d.session();
        const ProjectBundle bundle = openLesson(d, "Kept", 2);
        const fs::path folder = d.exports / "Kept-render";
        // A movie from an earlier render is put in the final folder first, to show that a render
        // without a result leaves it alone.
        writeFile(folder / "lesson.mp4", "the earlier movie");
        s.changeProject([](Project& p) { p.title = "Kept lesson"; });

        s.renderVideo();
        // The title was changed only in the session, so the row is named from the open project;
        // compare the date used for an untitled lesson.
        EXPECT_EQ(d.activity->activity("session:" + bundle.url().string())->title, "Kept lesson");
        ASSERT_TRUE(d.until([&] { return d.renderer->started() == 1; }));
        d.renderer->step({ 0.5, end });
        ASSERT_TRUE(d.until([&] { return !s.renderProgress(); }));
        EXPECT_EQ(s.lastError(), std::string(renderFailedText));
        // The "Rendering…" status is removed, so the error is the only message left.
        EXPECT_FALSE(s.renderStatus());
        const auto row = d.activity->activity("session:" + bundle.url().string());
        ASSERT_TRUE(row && std::holds_alternative<ExportActivity::Failed>(row->stage));
        EXPECT_EQ(std::get<ExportActivity::Failed>(row->stage).message, std::string(renderFailedText));
        EXPECT_EQ(readFile(folder / "lesson.mp4"), "the earlier movie");
        EXPECT_TRUE(RenderWorkFolder::leftovers(folder).empty()) << "a failed render removes its work folder";
        EXPECT_TRUE(d.revealer.shown.empty());
        ASSERT_FALSE(log.seen.empty());
        // Only the start of the line is fixed, as the reason after it varies. Searching backwards
        // from position 0 can match only at the very beginning.
        EXPECT_EQ(log.seen.back().rfind("Mac render failed reason=", 0), 0u) << log.seen.back();
    }
}

TEST(SessionExports, FailedSaveStopsBothJobsWithItsText)
{
    ExportsDesk d;
    SessionController& s = d.session();
    const ProjectBundle bundle = openLesson(d, "Lost", 3);
    // Without project.json the save cannot succeed, while the unsaved stroke gives it something to
    // write.
    fs::remove(bundle.projectURL());
    const std::string text(SessionController::projectFileUnavailableText);

    s.renderVideo();
    ASSERT_TRUE(d.until([&] { return !s.renderProgress(); }));
    // The job passed its guards and was started, but the failed save ended it before the renderer
    // was called.
    EXPECT_EQ(d.renderer->started(), 0u);
    EXPECT_EQ(s.lastError(), text);
    const auto row = d.activity->activity("session:" + bundle.url().string());
    ASSERT_TRUE(row && std::holds_alternative<ExportActivity::Failed>(row->stage));
    // The row carries the save's own text, not the general render failure text.
    EXPECT_EQ(std::get<ExportActivity::Failed>(row->stage).message, text);

    // Cleared so that the export has to report the failed save itself.
    s.setLastError(std::nullopt);
    s.exportSPV();
    ASSERT_TRUE(d.until([&] { return !s.isSPVExporting(); }));
    EXPECT_FALSE(s.exportStatus());
    EXPECT_EQ(s.lastError(), text);
    EXPECT_FALSE(fs::exists(d.exports / "Lost-spv-export"));
    EXPECT_FALSE(fs::exists(bundle.projectURL())) << "no save writes into a bundle without its project.json";
}

TEST(SessionExports, StructuredExportSavesFirstAndReveals)
{
    ExportsDesk d;
    SessionController& s = d.session();
    const ProjectBundle bundle = openLesson(d, "Spv", 4);
    // The second stroke, also held only by the session, so the saved lesson must end up with two.
    s.addStroke(numberedStroke(2));
    // Meanwhile another writer (an upload's title) changes the lesson on disk.
    bundle.updateProject([](Project& p) { p.title = "From the tablet"; });

    s.exportSPV();
    EXPECT_EQ(s.exportStatus(), "Exporting for Snipvale…");
    EXPECT_TRUE(s.isSPVExporting());
    s.exportSPV(); // a second click while the first runs: nothing
    ASSERT_TRUE(d.until([&] { return !s.isSPVExporting(); }));
    const fs::path destination = d.exports / "Spv-spv-export";
    ASSERT_FALSE(s.lastError()) << *s.lastError();
    ASSERT_TRUE(s.exportStatus());
    // The number of strokes is left open here and the 4.0 s comes from the lesson's duration.
    EXPECT_TRUE(std::regex_match(
        *s.exportStatus(), std::regex("Exported [0-9]+ strokes, 4\\.0 s -> " + destination.string())))
        << *s.exportStatus();
    EXPECT_EQ(d.revealer.shown, std::vector<std::string> { destination.string() });
    EXPECT_TRUE(fs::exists(destination / "glyphory.spv.json"));
    EXPECT_EQ(jq("length", bundle.strokesURL()), "2") << "the session's strokes were saved before the export";
    EXPECT_EQ(jq(".title", bundle.projectURL()), "From the tablet") << "the session's save keeps it";

    // Again: the same folder is written again.
    s.exportSPV();
    ASSERT_TRUE(d.until([&] { return !s.isSPVExporting(); }));
    // The export reveals its folder after each successful run, even when that folder was there
    // before.
    EXPECT_EQ(d.revealer.shown.size(), 2u);
    EXPECT_FALSE(s.lastError());
}

TEST(SessionExports, NextRenderRemovesOnlyUnheldWorkFolders)
{
    ExportsDesk d;
    SessionController& s = d.session();
    const ProjectBundle bundle = openLesson(d, "Swept", 2);
    const fs::path folder = d.exports / "Swept-render";
    const fs::path killed = d.exports / (".mac-render-Swept-render-" + Uuid::random().toString());
    const fs::path live = d.exports / (".mac-render-Swept-render-" + Uuid::random().toString());
    // This name also begins with ".mac-render-Swept-render-", but what follows is "x-render-" and
    // an id, not an id alone. A sweep that compared only the beginning would delete the work
    // folder of a lesson called "Swept-render-x".
    const fs::path other = d.exports / (".mac-render-Swept-render-x-render-" + Uuid::random().toString());
    for (const auto& f : { killed, live, other })
        writeFile(f / "lesson.mp4", "half a movie");
    // Another process's render holds its folder.
    const int held = ::open(live.c_str(), O_RDONLY | O_DIRECTORY);
    // A flock belongs to the opened descriptor, so it conflicts with a lock taken through another
    // open of the folder even within one process. That lets this test stand in for a second
    // process.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    s.renderVideo();
    ASSERT_TRUE(d.until([&] { return d.renderer->started() == 1; }));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(live / "lesson.mp4"));
    EXPECT_TRUE(fs::exists(other)) << "another lesson's work folder is not this one's";
    d.renderer->step({ std::nullopt, SteeredRendering::End::movie });
    ASSERT_TRUE(d.until([&] { return !s.renderProgress(); }));
    // The render's own work folder is gone and the held one is still listed. The lock is released
    // only after this check, so it covers the whole render.
    EXPECT_EQ(RenderWorkFolder::leftovers(folder), std::vector<fs::path> { live });
    ::close(held);
}

} // namespace
} // namespace glyphory::test
