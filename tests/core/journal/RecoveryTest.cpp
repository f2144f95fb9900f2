/*
 * Leaves lessons behind the way an interrupted recording would, runs a recovery pass over their
 * folder and checks what became of them. A lesson counts as abandoned by its marker; the pass
 * rebuilds it from documents, checkpoint and journal, checks its media, works out the duration,
 * saves, and clears the traces of the recording. The fixture builds such lessons and captures the
 * log, because a pass reports failures there and does not throw. Other tests cover lessons that
 * must be left alone, a recording that starts in the middle of a pass, and a pass that fails and
 * is repeated.
 */
#include "core/lesson/RecordingReplay.h"
#include "core/recording/AbandonedRecordingRecovery.h"

#include "tests/core/journal/JournalFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

// The values are indexes into RecoveryMedia's files, so their order must match the constructor's.
enum class Media { narration, camera, audioOnly };

// The media files, made by ffmpeg once for the whole program.
class RecoveryMedia {
public:
    static const fs::path& file(Media m)
    {
        // Made on the first call, so a run that needs no media starts no ffmpeg. The files are
        // shared by the tests, which copy them and leave the originals unchanged.
        static RecoveryMedia media;
        return media.m_files[static_cast<int>(m)];
    }
    // The container duration ffprobe reports.
    static double probedSeconds(const fs::path& file)
    {
        // The output options leave out the section and the key, so that what is printed is the
        // bare number std::stod() can read.
        const auto r = runProcess("ffprobe",
            { "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file.string() });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return std::stod(r.out);
    }

private:
    RecoveryMedia()
    {
        m_files[0] = m_dir / "narration.m4a";
        m_files[1] = m_dir / "camera.mp4";
        m_files[2] = m_dir / "sound.mp4";
        make({ "-f", "lavfi", "-i", "sine=frequency=440:duration=2.5", "-c:a", "aac", m_files[0].string() });
        make({ "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4",
            m_files[1].string() });
        // An MP4 file with sound but no picture: it has content and a video's extension, yet no
        // video track.
        make({ "-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "aac", m_files[2].string() });
    }
    static void make(std::vector<std::string> args)
    {
        // The common options go in front because ffmpeg expects the output file last.
        args.insert(args.begin(), { "-v", "error", "-y" });
        const auto r = runProcess("ffmpeg", args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    TempDir m_dir;
    fs::path m_files[3];
};

class Recovery : public ::testing::Test {
protected:
    Recovery() { fs::create_directories(m_lessons); }

    // "<name>.glyphory" saved as `base`, then recorded into with `changes` and left with its marker.
    ProjectBundle abandoned(
        const std::string& name, const LessonContents& base, const std::vector<RecordingChange>& changes = {})
    {
        ProjectBundle bundle = ProjectBundle::createExactly(m_lessons, name);
        bundle.save(base.project, base.strokes, base.events);
        std::string journal;
        for (std::size_t i = 0; i < changes.size(); ++i)
            journal += journalLine(i + 1, changes[i]);
        writeFile(bundle.journalURL(), journal);
        writeFile(bundle.recordingMarkerURL(), "");
        return bundle;
    }
    static void put(const ProjectBundle& bundle, const std::string& relative, Media m)
    {
        fs::create_directories((bundle.url() / relative).parent_path());
        // copy_file() throws if the target is already there, so a test cannot put two files in one
        // place unnoticed.
        fs::copy_file(RecoveryMedia::file(m), bundle.url() / relative);
    }
    static void putEmpty(const ProjectBundle& bundle, const std::string& relative)
    {
        fs::create_directories((bundle.url() / relative).parent_path());
        writeFile(bundle.url() / relative, "");
    }
    static bool recovered(const ProjectBundle& bundle)
    {
        // All three traces must be gone, but the journal file itself has to stay: it is emptied,
        // not removed, and file_size() throws if it is missing.
        return !fs::exists(bundle.recordingMarkerURL()) && !fs::exists(bundle.snapshotURL())
            && fs::file_size(bundle.journalURL()) == 0;
    }
    bool logged(const std::string& text)
    {
        // take() empties the capture, so a second call in the same test sees only lines logged
        // since the first. A test that looks for several lines must take them once and search that
        // list.
        const auto lines = m_logs.take();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
    }

    TempDir m_dir;
    fs::path m_lessons = m_dir / "Lessons";
    // The folder is asked for through a function that reads m_lessons when called, so m_lessons is
    // declared before it.
    AbandonedRecordingRecovery m_recovery { [this] { return m_lessons; } };
    LogCapture m_logs;
};

TEST_F(Recovery, RebuildsFromCheckpointAndJournalAndMeasuresTheNarration)
{
    LessonContents base = lessonNamed("Main", 1);
    base.project.videoPath = "media/camera.mp4";
    base.project.cameraRotation = std::vector<CameraRotationSample> { { 0, 90 } };
    // Of the three segments, the first has no file and the second an empty one; only the third can
    // stay.
    base.project.audioSegments
        = { { "audio/missing.m4a", 0 }, { "audio/empty.m4a", 1 }, { "audio/part2.m4a", 11.5 } };
    const ProjectBundle bundle = abandoned("Main", base,
        { StrokeChange { numberedStroke(2) }, StrokeChange { numberedStroke(3) },
            EventChange { eventAt(13) } });
    // A checkpoint that already holds the first line: replaying it again would be harmless here,
    // but the second and third lines must come on top.
    LessonContents first = base;
    first.strokes.push_back(numberedStroke(2));
    writeFile(bundle.snapshotURL(),
        json::encodeCompact(RecordingCheckpoint { 1, first.project, first.strokes, first.events }));
    put(bundle, "media/camera.mp4", Media::camera);
    putEmpty(bundle, "audio/empty.m4a");
    put(bundle, "audio/part2.m4a", Media::narration);

    m_recovery.recoverAbandoned();

    ASSERT_TRUE(recovered(bundle));
    const LessonContents lesson = bundle.loadContents();
    EXPECT_EQ(
        lesson.strokes, (std::vector<Stroke> { base.strokes[0], numberedStroke(2), numberedStroke(3) }));
    EXPECT_EQ(lesson.events, (std::vector<InputEvent> { eventAt(0.5), eventAt(1.5), eventAt(13) }));
    EXPECT_EQ(lesson.project.videoPath, base.project.videoPath);
    EXPECT_EQ(lesson.project.cameraRotation, base.project.cameraRotation);
    EXPECT_EQ(lesson.project.audioSegments, (std::vector<AudioSegment> { { "audio/part2.m4a", 11.5 } }));
    const double probed = RecoveryMedia::probedSeconds(bundle.url() / "audio/part2.m4a");
    // The narration starts at 11.5 and was made 2.5 seconds long, so it ends near 14, after the
    // last event at 13. The measured length is compared, with some tolerance, since encoding may
    // change it slightly.
    EXPECT_NEAR(lesson.project.duration, 11.5 + probed, 0.05);
    EXPECT_TRUE(logged("Recovered abandoned lesson " + base.project.id.toString() + " strokes=3"));
}

TEST_F(Recovery, ChecksMediaReferencesAndRecomputesTheDuration)
{
    // A case changes the lesson before it is saved, then adds files to the bundle, and checks the
    // project after the pass.
    struct Case {
        const char* name;
        std::function<void(LessonContents&)> lesson;
        std::function<void(const ProjectBundle&)> files;
        std::function<void(const Project&)> check;
    };
    auto withVideo = [](LessonContents& c) {
        c.project.videoPath = "media/v.mp4";
        c.project.cameraRotation = std::vector<CameraRotationSample> { { 1, 180 } };
    };
    // The camera rotation describes the video, so it must go when the video goes.
    auto noVideo = [](const Project& p) {
        EXPECT_FALSE(p.videoPath);
        EXPECT_FALSE(p.cameraRotation);
    };
    const Case cases[] = {
        { "empty camera video", withVideo, [](const ProjectBundle& b) { putEmpty(b, "media/v.mp4"); },
            noVideo },
        { "missing camera video", withVideo, [](const ProjectBundle&) {}, noVideo },
        { "camera video without a video track", withVideo,
            [](const ProjectBundle& b) { put(b, "media/v.mp4", Media::audioOnly); }, noVideo },
        { "camera video outside the lesson",
            [](LessonContents& c) {
                c.project.videoPath = "../outside.mp4";
                c.project.cameraRotation = std::vector<CameraRotationSample> { { 1, 180 } };
            },
            [](const ProjectBundle& b) {
                // A good video does lie where the path leads, beside the lesson folder. It is
                // refused for its place and not because it is missing or empty.
                fs::copy_file(RecoveryMedia::file(Media::camera), b.url().parent_path() / "outside.mp4");
            },
            noVideo },
        { "camera video", withVideo, [](const ProjectBundle& b) { put(b, "media/v.mp4", Media::camera); },
            [](const Project& p) {
                EXPECT_EQ(p.videoPath, "media/v.mp4");
                EXPECT_EQ(p.cameraRotation, (std::vector<CameraRotationSample> { { 1, 180 } }));
            } },
        { "only the fallback narration",
            [](LessonContents& c) {
                // Neither listed segment is usable: a has no file and b is empty. The file
                // audio/narration.m4a, which the project does not list, then takes their place,
                // starting at 0.
                c.project.audioSegments = { { "audio/a.m4a", 3 }, { "audio/b.m4a", 4 } };
            },
            [](const ProjectBundle& b) {
                putEmpty(b, "audio/b.m4a");
                put(b, "audio/narration.m4a", Media::narration);
            },
            [](const Project& p) {
                EXPECT_EQ(p.audioSegments, (std::vector<AudioSegment> { { "audio/narration.m4a", 0 } }));
                // This narration ends at about 2.5 seconds, so the duration is not cut down to the
                // end of the sound.
                EXPECT_DOUBLE_EQ(p.duration, 12.5);
            } },
        { "no narration at all and a negative duration",
            [](LessonContents& c) {
                // Without strokes, events or sound nothing can lengthen the lesson, and the stored
                // -3 must come out as 0.
                c = LessonContents { c.project, {}, {} };
                c.project.duration = -3;
                c.project.audioSegments = { { "audio/a.m4a", 3 } };
            },
            [](const ProjectBundle&) {},
            [](const Project& p) {
                EXPECT_TRUE(p.audioSegments.empty());
                EXPECT_EQ(p.duration, 0);
            } },
        { "a stroke ending after the stored duration",
            [](LessonContents& c) {
                // The stored duration is 1, but the stroke starts at 30, so the end of the stroke
                // decides.
                c.project.duration = 1;
                c.strokes = { numberedStroke(30) };
            },
            [](const ProjectBundle&) {},
            [](const Project& p) { EXPECT_DOUBLE_EQ(p.duration, numberedStroke(30).tEnd); } },
    };

    std::vector<ProjectBundle> bundles;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        LessonContents c = lessonNamed("Case");
        cases[i].lesson(c);
        bundles.push_back(abandoned("Case " + std::to_string(i), c));
        cases[i].files(bundles.back());
    }
    // One pass handles all the cases together, so a lesson with bad media must not keep the others
    // from being recovered.
    m_recovery.recoverAbandoned();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(recovered(bundles[i]));
        cases[i].check(bundles[i].loadProject());
    }
}

TEST_F(Recovery, LeavesAloneWhatIsNotAnAbandonedRecording)
{
    const LessonContents base = lessonNamed("Skip");
    // The extension is compared with its case: this lesson has a marker and is still passed over,
    // even by the last pass of the test.
    const ProjectBundle upper(m_lessons / "Upper.GLYPHORY");
    fs::rename(abandoned("Upper", base).url(), upper.url());
    const ProjectBundle excluded = abandoned("Excluded", base);
    const ProjectBundle live = abandoned("Live", base);
    // Named live through another spelling of its path: passes the first test, caught before writing.
    const ProjectBundle sneaky = abandoned("Sneaky", base);
    // Has a journal and a checkpoint but no marker, so the pass must not touch either. The
    // checkpoint is not JSON and has to come through unchanged.
    const ProjectBundle unmarked = ProjectBundle::createExactly(m_lessons, "Unmarked");
    writeFile(unmarked.journalURL(), journalLine(1, EventChange { eventAt(4) }));
    writeFile(unmarked.snapshotURL(), "not even JSON");
    writeFile(m_lessons / "plain.glyphory", "a file");
    m_recovery.setLive(live.url(), true);
    // The same folder, but the added "." makes the path differ as text from the one the pass finds
    // when it lists the lessons.
    m_recovery.setLive(m_lessons / "." / "Sneaky.glyphory", true);

    m_recovery.recoverAbandoned(excluded.url());
    EXPECT_TRUE(fs::exists(upper.recordingMarkerURL()));
    EXPECT_TRUE(fs::exists(excluded.recordingMarkerURL()));
    EXPECT_TRUE(fs::exists(live.recordingMarkerURL()));
    EXPECT_TRUE(fs::exists(sneaky.recordingMarkerURL()));
    // No checkpoint either: the lesson was found to be live before anything was written into it.
    EXPECT_FALSE(fs::exists(sneaky.snapshotURL()));
    EXPECT_EQ(readFile(unmarked.snapshotURL()), "not even JSON");
    EXPECT_TRUE(
        logged("Abandoned lesson Sneaky.glyphory recovery failed; retaining .recording: The lesson at "
            + sneaky.url().string() + " is being recorded."));

    // Without the exclusion the lesson is recovered, so it was passed over for that one call only.
    // The live mark lasts until it is taken back.
    m_recovery.recoverAbandoned();
    EXPECT_TRUE(recovered(excluded));
    EXPECT_FALSE(recovered(live));
    m_recovery.setLive(live.url(), false);
    m_recovery.setLive(m_lessons / "." / "Sneaky.glyphory", false);
    m_recovery.recoverAbandoned();
    EXPECT_TRUE(recovered(live));
    EXPECT_TRUE(recovered(sneaky));
    EXPECT_TRUE(fs::exists(upper.recordingMarkerURL()));
}

// A recording that starts on a bundle while a pass rebuilds it (the live mark first, then its
// marker and journal lines) never loses them: the pass either stops before writing or has
// written everything before the recording begins.
TEST_F(Recovery, ARecordingStartingDuringARebuildKeepsItsMarkerAndJournal)
{
    const LessonContents base = lessonNamed("Race", 20, 100);
    const auto timed = [&] {
        const auto start = std::chrono::steady_clock::now();
        m_recovery.recoverAbandoned();
        return std::chrono::steady_clock::now() - start;
    };
    // Measures one rebuild of the same lesson, as a scale for the delays below, and removes it so
    // that the later passes do not find it.
    abandoned("Timing", base, { EventChange { eventAt(3) } });
    const auto rebuild = timed();
    fs::remove_all(m_lessons / "Timing.glyphory");

    const std::string line = journalLine(1, EventChange { eventAt(9) });
    // The delay is round / 10 of the measured time: none in round 0, half in round 5, and 110
    // percent in round 11, when the pass has probably ended.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const ProjectBundle bundle
            = abandoned("Race " + std::to_string(round), base, { EventChange { eventAt(3) } });
        std::thread pass([&] { m_recovery.recoverAbandoned(); });
        // Spread the start of the recording over the whole rebuild.
        std::this_thread::sleep_for(rebuild * round / 10);
        m_recovery.setLive(bundle.url(), true);
        // Written again because the pass may have finished and removed the marker. The live mark
        // has to come first, or the pass could still remove this one.
        writeFile(bundle.recordingMarkerURL(), "");
        std::ofstream(bundle.journalURL(), std::ios::app) << line;
        pass.join();
        EXPECT_TRUE(fs::exists(bundle.recordingMarkerURL()));
        const std::string journal = readFile(bundle.journalURL());
        // Only the end is compared: the earlier line is still in front if the pass stopped, and
        // gone if it finished first.
        EXPECT_TRUE(journal.ends_with(line)) << journal;
        m_recovery.setLive(bundle.url(), false);
        fs::remove_all(bundle.url());
    }
}

// The start-up pass also removes what killed saves and updates left in any lesson.
TEST_F(Recovery, APassRemovesTheLeftoversOfKilledWrites)
{
    const ProjectBundle plain = ProjectBundle::createExactly(m_lessons, "Plain");
    const ProjectBundle marked = abandoned("Marked", lessonNamed("Marked"));
    // Both lessons get the same leftovers, because the cleaning must not depend on the marker. The
    // second name has two dots: it is the temporary file of a file whose own name starts with one.
    for (const ProjectBundle& b : { plain, marked }) {
        writeFile(b.url() / ".project.json.tmp-0123456789ab", "{");
        writeFile(b.url() / "..saving-strokes.json.tmp-0123456789ab", "[");
    }
    m_recovery.recoverAbandoned();
    for (const ProjectBundle& b : { plain, marked }) {
        EXPECT_FALSE(fs::exists(b.url() / ".project.json.tmp-0123456789ab")) << b.url();
        EXPECT_FALSE(fs::exists(b.url() / "..saving-strokes.json.tmp-0123456789ab")) << b.url();
    }
    EXPECT_TRUE(recovered(marked));
}

TEST_F(Recovery, ReportsOnlyAListingThatFailsOnAnExistingFolder)
{
    // No lessons folder at all is normal and must stay silent, while a file in its place makes the
    // listing fail and gives one line.
    fs::remove_all(m_lessons);
    m_recovery.recoverAbandoned();
    EXPECT_TRUE(m_logs.take().empty());

    writeFile(m_lessons, "not a folder");
    m_recovery.recoverAbandoned();
    const auto lines = m_logs.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Abandoned lesson discovery failed: ", 0), 0u) << lines[0];
}

TEST_F(Recovery, FailedRebuildsKeepTheMarkerAndTheNextPassFinishesWithoutReplayingTwice)
{
    const LessonContents base = lessonNamed("Retry");
    const ProjectBundle broken = abandoned("Broken", base);
    // Cut-off JSON makes the pass fail at loading, while the other lesson gets as far as its save.
    writeFile(broken.projectURL(), "{");
    // Events are appended by the replay, so a line applied twice would show.
    const ProjectBundle stopped = abandoned("Stopped", base, { EventChange { eventAt(30) } });
    fs::create_directories(stopped.url() / ".saving" / "blocker"); // the save fails after the checkpoint

    m_recovery.recoverAbandoned();
    // Taken once for both names, since taking the lines empties the capture.
    const auto lines = m_logs.take();
    for (const char* name : { "Broken.glyphory", "Stopped.glyphory" }) {
        const std::string prefix
            = "Abandoned lesson " + std::string(name) + " recovery failed; retaining .recording: ";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
            return l.rfind(prefix, 0) == 0;
        })) << name;
    }
    EXPECT_TRUE(fs::exists(broken.recordingMarkerURL()));
    EXPECT_TRUE(fs::exists(stopped.recordingMarkerURL()));
    // With the highest possible number, the checkpoint covers any line in the journal. The line
    // with event 30 is still there, but the next pass will not apply it again.
    EXPECT_EQ(
        readRecordingCheckpoint(stopped.snapshotURL()).sequence, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(journalEntries(stopped).size(), 1u);

    // The causes are removed by hand: good documents for one lesson, no blocking folder for the
    // other. The marker kept by the failed pass is what makes the next one try again.
    broken.save(base.project, base.strokes, base.events);
    fs::remove_all(stopped.url() / ".saving");
    m_recovery.recoverAbandoned();
    ASSERT_TRUE(recovered(broken));
    ASSERT_TRUE(recovered(stopped));
    EXPECT_EQ(broken.loadContents(), base);
    const LessonContents lesson = stopped.loadContents();
    // Event 30 comes from the checkpoint and appears once; as the latest moment in the lesson it
    // also sets the duration.
    EXPECT_EQ(lesson.events, (std::vector<InputEvent> { eventAt(0.5), eventAt(1.5), eventAt(30) }));
    EXPECT_DOUBLE_EQ(lesson.project.duration, 30);
}

} // namespace
} // namespace glyphory::test
