// The lesson screen: the project read seeds the switches without writing, a video-sound change
// is written then applied (or, refused, shows why and springs back), nothing is written before
// the project was read, leaving stops the preview, and an export takes only the preview's format.

#include "tests/studio/lessonscreen/LessonScreenFixture.h"

#include "studio/screens/lesson/RecordedLessonPreviewModel.h"

namespace glyphory::test {
namespace {

using studio::LessonScreen;

// Adds to the shared fixture the step that several tests here take before anything else: reading
// the project to its end. Tests which must see the state before the read, or break the files
// first, call it later.
class LessonScreenTest : public LessonScreenFixture {
protected:
    // Starts the project read and turns the event loop until projectReadEnded has arrived. The
    // connection is made before the load, so a read that ended at once would still be counted, and
    // it is dropped again because the lambda refers to the local counter. A failed read has to
    // send the signal too, as the unreadable project test waits here as well.
    static void read(LessonScreen& screen)
    {
        int ended = 0;
        const auto c = QObject::connect(&screen, &LessonScreen::projectReadEnded, [&] { ++ended; });
        screen.loadProjectIfNeeded();
        EXPECT_TRUE(waitUntil([&] { return ended > 0; }));
        QObject::disconnect(c);
    }
};

TEST_F(LessonScreenTest, TheReadSeedsTheSwitchesAndWritesNothing)
{
    // With nothing chosen the video sound is off and sharpening is on. The third case sets only
    // the mute mark, without videoSoundChosen, and still expects the sound on: that value is
    // derived, not stored as a choice.
    const struct {
        const char* name;
        std::function<void(Project&)> edit;
        bool videoSound, sharpen;
    } cases[] = {
        { "nothing chosen", [](Project&) {}, false, true },
        { "sharpening off", [](Project& p) { p.exportSharpen = false; }, false, false },
        { "muted recording plays its videos", [](Project& p) { p.recordedWithVideoMute = true; }, true,
            true },
        { "chosen", [](Project& p) { p.videoSoundChosen = true, p.videoSound = true; }, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bundle = copyLesson(c.edit);
        // Taken before the screen exists, so a write by building the screen, by the read or by
        // anything after it would show in the last comparison.
        const std::string before = readFile(bundle / "project.json");
        auto screen = makeScreen(bundle, false);
        EXPECT_FALSE(screen->canExport());
        read(*screen);
        EXPECT_TRUE(screen->projectLoaded());
        EXPECT_EQ(screen->videoSound(), c.videoSound);
        EXPECT_EQ(screen->sharpen(), c.sharpen);
        EXPECT_TRUE(screen->canExport());
        // Gives work that was posted late the chance to run. Without it the two checks below could
        // pass just because a write had not started yet.
        settle();
        EXPECT_EQ(screen->controller().pending(), 0u);
        EXPECT_EQ(readFile(bundle / "project.json"), before) << "opening writes no choice";
    }
}

TEST_F(LessonScreenTest, AVideoSoundChangeIsWrittenThenApplied)
{
    const auto bundle = copyLesson();
    auto screen = makeScreen(bundle);
    read(*screen);
    // Counted after the read, so only what follows the switch can raise the number.
    const int narrations = m_narrations;
    screen->setVideoSound(true);
    settleQueue(screen->controller());
    // Both keys matter: the value and the mark that it was chosen, the same pair the "chosen" case
    // of the seeding test sets together.
    const auto p = project(bundle);
    EXPECT_EQ(p["videoSound"], true);
    EXPECT_EQ(p["videoSoundChosen"], true);
    EXPECT_GT(m_narrations, narrations) << "the preview made its sound again";
    EXPECT_TRUE(screen->projectError().isEmpty());
}

TEST_F(LessonScreenTest, ARefusedVideoSoundWriteSpringsBackAndSaysWhy)
{
    const auto bundle = copyLesson();
    auto screen = makeScreen(bundle);
    read(*screen);
    // Written only now, after the read, so that the read succeeds and just the write meets the
    // unfinished recording.
    writeFile(bundle / "journal.jsonl", "{}\n"); // an unfinished recording
    const std::string before = readFile(bundle / "project.json");
    const int narrations = m_narrations;
    screen->setVideoSound(true);
    // Checked before the queue is settled: the switch shows the new value while the outcome of the
    // write is still open.
    EXPECT_TRUE(screen->videoSound()) << "the switch moves at once";
    settleQueue(screen->controller());
    EXPECT_FALSE(screen->videoSound()) << "and back to what the lesson holds";
    EXPECT_FALSE(screen->projectError().isEmpty());
    EXPECT_EQ(readFile(bundle / "project.json"), before);
    EXPECT_EQ(m_narrations, narrations) << "the preview was left alone";
}

// A failed read leaves the screen usable but cut off from the lesson: setters change what the
// screen holds, while nothing is queued that could overwrite a project it could not understand.
TEST_F(LessonScreenTest, AnUnreadableProjectShowsWhyAndNothingIsWrittenOrQueued)
{
    const auto bundle = copyLesson();
    auto screen = makeScreen(bundle, false);
    // Broken after the screen was made and before the read, so it is the read that meets the bad
    // text.
    writeFile(bundle / "project.json", "{ not json");
    read(*screen);
    EXPECT_FALSE(screen->projectLoaded());
    EXPECT_FALSE(screen->projectError().isEmpty());
    EXPECT_FALSE(screen->canExport());
    screen->setVideoSound(true);
    screen->setRemovePenTaps(false);
    EXPECT_EQ(screen->controller().pending(), 0u);
    EXPECT_FALSE(screen->options().removePenTaps) << "the next export still takes it";
    EXPECT_EQ(readFile(bundle / "project.json"), "{ not json");
    // The next showing tries again.
    std::filesystem::copy_file(s_sample / "project.json", bundle / "project.json",
        std::filesystem::copy_options::overwrite_existing);
    // A failed read must not count as done. If loadProjectIfNeeded skipped this second call, no
    // end signal would come and the helper would run into its time limit.
    read(*screen);
    EXPECT_TRUE(screen->projectLoaded());
}

TEST_F(LessonScreenTest, LeavingStopsThePlayingPreview)
{
    const auto bundle = copyLesson();
    auto screen = makeScreen(bundle);
    // The model has to own playback before it plays. That also gives the last check its meaning:
    // the registry names no owner because leave() gave the place up, not because nobody ever held
    // it.
    m_registry.activate(screen->model().playbackOwner());
    screen->model().toggle();
    ASSERT_TRUE(waitUntil([&] { return screen->model().isPlaying(); }));
    screen->leave();
    EXPECT_FALSE(screen->model().isPlaying());
    EXPECT_FALSE(screen->model().isLoaded());
    EXPECT_EQ(m_registry.activeOwner(), std::nullopt);
}

TEST_F(LessonScreenTest, ThePreviewLoadsThroughTheQueueWhenShownActive)
{
    const auto bundle = copyLesson();
    auto screen = makeScreen(bundle, false);
    auto& preview = screen->preview();
    preview.shown(); // inactive: nothing loads
    settle();
    EXPECT_EQ(screen->controller().pending(), 0u);
    // Takes playback and queues exactly one operation within the call itself. The load follows
    // when the event loop turns, which is why the bundle is waited for below.
    preview.setActive(true);
    EXPECT_EQ(m_registry.activeOwner(), screen->model().playbackOwner());
    EXPECT_EQ(screen->controller().pending(), 1u);
    EXPECT_TRUE(waitUntil([&] { return screen->model().bundleURL() == bundle; }))
        << screen->model().loadError().toStdString();
    preview.setActive(false);
    EXPECT_FALSE(screen->model().isLoaded());
}

TEST_F(LessonScreenTest, ExportTakesOnlyThePreviewsFormat)
{
    // The lesson is saved with dolly and the preview is then put on flat, so a stage that leaked
    // from the preview into the export or the project would be seen.
    const auto bundle = copyLesson([](Project& p) { p.stageStyle = StageStyle::dolly; });
    auto screen = makeScreen(bundle);
    read(*screen);
    // Changes only what the preview shows. The project on disk keeps its stage and format until
    // the export.
    QCoro::waitFor(screen->model().applyContent({ .look = { .stageStyle = StageStyle::flat,
                                                      .aspect = LessonAspect::tall,
                                                      .tallStyle = TallStyle::bare } },
        QStringLiteral("test")));
    ASSERT_EQ(screen->model().aspect(), LessonAspect::tall);
    screen->setOutputHeight(1080);
    screen->startExport();
    const auto& look = screen->options().look;
    EXPECT_EQ(look.look.aspect, LessonAspect::tall);
    EXPECT_EQ(look.look.tallStyle, TallStyle::bare);
    EXPECT_EQ(look.look.tallLayout, screen->model().tallLayout());
    // Starts from an empty change and copies just the three format fields. Equality then proves
    // that every other field of the export's look is unset, the stage style included.
    LookChange onlyFormat;
    onlyFormat.look.aspect = look.look.aspect;
    onlyFormat.look.tallLayout = look.look.tallLayout;
    onlyFormat.look.tallStyle = look.look.tallStyle;
    EXPECT_EQ(look, onlyFormat) << "the rest of the look stays the lesson's";
    EXPECT_TRUE(screen->isExportBusy());
    // The project and the render request are looked at only once no export is active and none
    // waits, since both are results of the export having run.
    ASSERT_TRUE(spinUntil([&] { return !m_queue->activeExportURL() && m_queue->pending().empty(); }, 60000));
    ASSERT_EQ(m_renderer->requests.size(), 1u);
    EXPECT_EQ(m_renderer->requests[0].outputHeight, 1080);
    const auto after = project(bundle);
    EXPECT_EQ(after["stageStyle"], "dolly") << "the preview's unsaved stage does not reach the lesson";
    EXPECT_EQ(after["aspect"], "tall");
    EXPECT_EQ(after["tallStyle"], "bare");
}

} // namespace
} // namespace glyphory::test
