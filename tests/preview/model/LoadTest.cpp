// Loading lessons into the preview model: the first frame and the published look of a real
// sample lesson, racing loads, an unreadable project while the narration plays, a declared but
// missing selfie, what stopAll resets and keeps, the derived values and the log lines.

#include "preview/engine/PreviewClock.h"
#include "preview/engine/VirtualClockPlayer.h"
#include "preview/model/LessonPreviewModel.h"
#include "tests/preview/PreviewLessons.h"
#include "tests/preview/PreviewWait.h"

#include <gtest/gtest.h>

namespace glyphory::preview {
namespace {

using test::settle;
using test::TempDir;
using test::waitUntil;

// Holds what a model reports on two separate routes, so a test can tell whether a line went to the
// log alone or to audioLog as well. makeModel wires both.
struct Logged {
    QStringList lines; // every preview line
    QStringList audio; // what reached audioLog
    // Matches by prefix because the lines end in varying text, such as a duration in ms or the
    // photo count.
    int count(const QString& prefix) const
    {
        return int(std::count_if(
            lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }));
    }
};

// The sample lesson is built once and shared by the whole suite, so a test that edits its project
// must undo the edit. The clock, the captured lines and m_dir are new for each test.
class LoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_sample = test::sampleLesson(s_dir->path() / "with-selfie", true);
    }
    static void TearDownTestSuite() { delete s_dir; }

    // Builds a model on the virtual clock. Given a length, it also replaces narration loading with
    // a player of that many seconds, whatever path is asked for. The model keeps a pointer to
    // m_clock and callbacks that use this fixture, so it must not outlive the test; the tests hold
    // it in a local.
    std::unique_ptr<LessonPreviewModel> makeModel(std::optional<double> narration = {})
    {
        PreviewCollaborators c;
        c.clock = &m_clock;
        // The length is captured by value because the loader runs during load, after makeModel and
        // its parameter are gone.
        if (narration)
            c.narration = [this, length = *narration](
                              std::filesystem::path, bool, QString) -> QCoro::Task<PreviewNarration> {
                co_return PreviewNarration { std::make_shared<VirtualClockPlayer>(m_clock, length), length };
            };
        auto model
            = std::make_unique<LessonPreviewModel>(c, [this](const QString& l) { m_logged.audio << l; });
        QObject::connect(
            model.get(), &LessonPreviewModel::logLine, [this](const QString& l) { m_logged.lines << l; });
        return model;
    }

    static inline TempDir* s_dir = nullptr;
    static inline std::filesystem::path s_sample;
    VirtualPreviewClock m_clock;
    Logged m_logged;
    TempDir m_dir;
};

TEST_F(LoadTest, BeforeAnyLoad)
{
    auto model = makeModel();
    auto other = makeModel();
    EXPECT_EQ(model->canvasAspect(), QSizeF(16, 9));
    EXPECT_FALSE(model->bundleURL().has_value());
    EXPECT_DOUBLE_EQ(model->frameAspect(), 16.0 / 9.0);
    EXPECT_FALSE(model->hasNarration());
    EXPECT_FALSE(model->selfieMissing());
    EXPECT_TRUE(model->playbackOwner().startsWith(QStringLiteral("LessonPreview-")));
    // The prefix "LessonPreview-" has 14 characters, and a UUID written with hyphens and no braces
    // has 36.
    EXPECT_EQ(model->playbackOwner().size(), 14 + 36);
    // Uppercasing the whole owner and then restoring the prefix must give the same string back,
    // which holds only if the id part has no lowercase letters.
    EXPECT_EQ(model->playbackOwner(),
        model->playbackOwner().toUpper().replace(
            QStringLiteral("LESSONPREVIEW-"), QStringLiteral("LessonPreview-")));
    EXPECT_NE(model->playbackOwner(), other->playbackOwner());
}

TEST_F(LoadTest, LoadsTheSampleLessonAndShowsItsFirstFrame)
{
    auto model = makeModel();
    const QString owner = model->playbackOwner();
    QCoro::waitFor(model->load(s_sample, RenderOptions::Orientation::landscape, true));
    EXPECT_TRUE(model->isLoaded());
    EXPECT_TRUE(model->loadError().isNull());
    EXPECT_EQ(model->duration(), 9);
    EXPECT_EQ(model->bundleURL(), s_sample);
    // After a load this is the canvas in pixels, while before one it is the bare ratio 16 by 9.
    EXPECT_EQ(model->canvasAspect(), QSizeF(1920, 1080));
    EXPECT_TRUE(model->hasNarration());
    EXPECT_TRUE(model->selfieDeclared());
    EXPECT_TRUE(model->hasSelfieVideo());
    EXPECT_FALSE(model->selfieMissing());
    EXPECT_EQ(model->stageStyle(), StageStyle::openBook);
    ASSERT_TRUE(model->frame().has_value()); // the scene task's first state, before any render

    // The awaited load does not include the first render, so the picture has to be waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return !model->image().isNull(); }));
    // The 1920 × 1080 canvas scaled by 2/15: 1920 × 2/15 = 256 and 1080 × 2/15 = 144.
    EXPECT_EQ(model->image().size(), QSize(256, 144));
    EXPECT_NEAR(model->frameAspect(), 4.0 / 3.0, 0.02); // the 320 × 240 selfie movie
    EXPECT_EQ(m_logged.count(QStringLiteral("Preview scene load start")), 1);
    EXPECT_EQ(m_logged.count(QStringLiteral("Preview scene load done")), 1);
    EXPECT_TRUE(m_logged.lines.filter(QStringLiteral("load done"))
                    .front()
                    .endsWith(QStringLiteral("photos=3 selfie=yes")));
    // The load lines stay in the log; the first frame and its source reach audioLog too.
    ASSERT_EQ(m_logged.audio.size(), 2);
    EXPECT_TRUE(m_logged.audio[0].startsWith(QStringLiteral("Preview first frame ")));
    EXPECT_EQ(m_logged.audio[1], QStringLiteral("Preview frame source=live"));

    // The owner stays across loads.
    QCoro::waitFor(model->load(s_sample, RenderOptions::Orientation::landscape, true));
    EXPECT_EQ(model->playbackOwner(), owner);
}

TEST_F(LoadTest, ASecondLoadDropsTheFirst)
{
    auto model = makeModel(30);
    const auto second = test::bareLesson(m_dir.path(), 42, "Second");
    // Neither task is awaited before the other is started, so the second load overtakes the first.
    // Waiting for the newer one first, then the older, shows that a late finish of the old load
    // does not overwrite the new lesson.
    auto first = model->load(s_sample, RenderOptions::Orientation::landscape, true);
    auto latest = model->load(second, RenderOptions::Orientation::landscape, false);
    QCoro::waitFor(latest);
    QCoro::waitFor(first);
    settle();
    EXPECT_EQ(model->bundleURL(), second);
    // The lesson's own 42 seconds win over the 30 that the narration player reports.
    EXPECT_EQ(model->duration(), 42);
    EXPECT_FALSE(model->hasSelfieVideo());
    // The first load asked for true and the second for false, so this value shows whose arguments
    // were kept.
    EXPECT_FALSE(model->removePenTaps());
    // Both loads get as far as logging a start, but the dropped one must not log a done line.
    EXPECT_EQ(m_logged.count(QStringLiteral("Preview scene load start")), 2);
    ASSERT_EQ(m_logged.count(QStringLiteral("Preview scene load done")), 1);
    EXPECT_TRUE(m_logged.lines.filter(QStringLiteral("load done"))
                    .front()
                    .endsWith(QStringLiteral("photos=0 selfie=no")));
}

TEST_F(LoadTest, AnUnreadableProjectFailsTheSceneWhileTheNarrationPlays)
{
    const auto broken = test::bareLesson(m_dir.path(), 10, "Broken");
    // The lesson is valid until this overwrite, so the project's JSON is the one thing that cannot
    // be read.
    test::writeFile(broken / "project.json", "{ not json");
    auto model = makeModel(30);
    QCoro::waitFor(model->load(broken, RenderOptions::Orientation::landscape, true));
    EXPECT_FALSE(model->loadError().isEmpty());
    EXPECT_EQ(m_logged.count(QStringLiteral("Preview scene load failed reason=")), 1);
    EXPECT_TRUE(model->isLoaded());
    // The 30 comes from the narration, as the project that held the 10 cannot be parsed.
    EXPECT_EQ(model->duration(), 30);
    EXPECT_FALSE(model->scene());
    EXPECT_FALSE(model->engine());
    EXPECT_TRUE(model->image().isNull());
    ASSERT_TRUE(model->player());
    model->play();
    settle();
    EXPECT_TRUE(model->isPlaying());
    EXPECT_GT(model->player()->rate(), 0);
    // Moving the virtual clock by one second has to move the playhead by one second, even with no
    // scene or engine.
    m_clock.advance(1);
    settle();
    EXPECT_NEAR(model->time(), 1, 1e-6);
}

TEST_F(LoadTest, ADeclaredSelfieThatCannotBeOpened)
{
    struct Case {
        const char* name;
        std::optional<std::string> videoPath;
        bool declared;
    };
    // Declared means that a video path is present, even an empty one. No case has a video that
    // opens, so missing must equal declared in all three.
    for (const Case& c : { Case { "missing file", "video/missing.mp4", true },
             Case { "empty path", "", true }, Case { "none", std::nullopt, false } }) {
        SCOPED_TRACE(c.name);
        const auto lesson = test::bareLesson(m_dir.path(), 5, c.name);
        ProjectBundle(lesson).updateProject([&](Project& p) { p.videoPath = c.videoPath; });
        auto model = makeModel();
        // The three passes share one fixture. Without this, the done line of the first pass would
        // still be there in the second and the count would be 2.
        m_logged = {};
        QCoro::waitFor(model->load(lesson, RenderOptions::Orientation::landscape, true));
        EXPECT_EQ(model->selfieDeclared(), c.declared);
        EXPECT_FALSE(model->hasSelfieVideo());
        EXPECT_EQ(model->selfieMissing(), c.declared);
        ASSERT_EQ(m_logged.count(QStringLiteral("Preview scene load done")), 1);
        EXPECT_TRUE(
            m_logged.lines.filter(QStringLiteral("load done")).front().endsWith(QStringLiteral("selfie=no")));
    }
}

TEST_F(LoadTest, StopAllResetsTheShownLessonAndKeepsItsLook)
{
    // Non-default values let the checks below tell a reset value from one that was never set.
    ProjectBundle(s_sample).updateProject([](Project& p) {
        p.selfieMirrored = true;
        p.selfieShape = SelfieShape::circle;
        p.selfieCrop = SelfieCrop { 1.5, 0.4, 0.6 };
        p.stageStyle = StageStyle::dolly;
        p.selfieSize = SelfieSize::large;
    });
    auto model = makeModel(30);
    QCoro::waitFor(model->load(s_sample, RenderOptions::Orientation::landscape, true));
    // Clears the fields again in the shared sample, so later tests do not load this look. The
    // model has read them by now, as the mirrored check below confirms.
    ProjectBundle(s_sample).updateProject([](Project& p) {
        p.selfieMirrored.reset();
        p.selfieShape.reset();
        p.selfieCrop.reset();
        p.stageStyle.reset();
        p.selfieSize.reset();
    });
    ASSERT_TRUE(waitUntil([&] { return !model->image().isNull(); }));
    ASSERT_TRUE(model->selfieMirrored());
    // Moves the playhead off 0 and raises the applying flag, so that their resets can be seen.
    model->seek(4);
    model->markApplying();
    // Copies of the three counters, taken before the stop. Each must go up by exactly one.
    const auto generations
        = std::tuple(model->loadGeneration(), model->audioGeneration(), model->saveGeneration());

    model->stopAll();
    // Reset: the picture, the playhead, the lesson and the per-lesson selfie values.
    EXPECT_TRUE(model->image().isNull());
    EXPECT_FALSE(model->frame().has_value());
    EXPECT_EQ(model->time(), 0);
    EXPECT_EQ(model->duration(), 0);
    EXPECT_FALSE(model->isLoaded());
    EXPECT_FALSE(model->isPlaying());
    EXPECT_FALSE(model->isScrubbing());
    EXPECT_FALSE(model->isApplying());
    EXPECT_FALSE(model->selfieDeclared());
    EXPECT_FALSE(model->hasSelfieVideo());
    EXPECT_FALSE(model->selfieMirrored());
    EXPECT_FALSE(model->selfieUpsideDown());
    EXPECT_FALSE(model->selfieCrop().has_value());
    EXPECT_FALSE(model->selfieShape().has_value());
    EXPECT_TRUE(model->loadError().isNull());
    EXPECT_FALSE(model->scene());
    EXPECT_FALSE(model->engine());
    EXPECT_FALSE(model->player());
    EXPECT_FALSE(model->liveAudioPlayer());
    EXPECT_EQ(model->loadGeneration(), std::get<0>(generations) + 1);
    EXPECT_EQ(model->audioGeneration(), std::get<1>(generations) + 1);
    EXPECT_EQ(model->saveGeneration(), std::get<2>(generations) + 1);
    // Kept until the next load: the lesson's look.
    EXPECT_EQ(model->stageStyle(), StageStyle::dolly);
    EXPECT_EQ(model->selfieSize(), SelfieSize::large);
    // Unlike the two above, this placement was not written by the test, and removePenTaps comes
    // from the last argument of load.
    EXPECT_EQ(model->selfiePlacement(), SelfiePlacement::edgeBottomLeft);
    EXPECT_TRUE(model->removePenTaps());
}

TEST_F(LoadTest, AnApplyWhoseFrameIsNeverRenderedClearsIsApplying)
{
    auto model = makeModel();
    QCoro::waitFor(model->load(s_sample, RenderOptions::Orientation::landscape, true));
    // The load's own first picture has to be out of the way before the requests below are queued.
    ASSERT_TRUE(waitUntil([&] { return !model->image().isNull(); }));
    int applying = 0;
    QObject::connect(model.get(), &LessonPreviewModel::isApplyingChanged, [&] { ++applying; });

    // Discarded while waiting: a seek invalidates the engine before the frame rendered.
    model->markApplying();
    model->requestFrame(PreviewQuality::full, QStringLiteral("webcam-mirror")); // in flight
    model->requestFrame(PreviewQuality::full, QStringLiteral("webcam-mirror")); // waits
    model->seek(3);
    // Also waits for the renderer to go idle, so no earlier frame is under way in the next part.
    ASSERT_TRUE(waitUntil([&] { return !model->isApplying() && !model->engine()->isRendering(); }));

    // Declined: no engine takes frames after a reset.
    model->markApplying();
    model->engine()->reset();
    model->requestFrame(PreviewQuality::full, QStringLiteral("webcam-size"));
    // Checked without waiting, because a declined request must clear the flag at once; no frame
    // will arrive to do it later.
    EXPECT_FALSE(model->isApplying());

    // A newer apply keeps the flag when it replaces an older apply's waiting frame.
    QCoro::waitFor(model->engine()->setScene(model->scene()));
    // Has no reason text, so it keeps the renderer busy without counting as an apply.
    model->requestFrame(PreviewQuality::full); // in flight
    model->markApplying();
    model->requestFrame(PreviewQuality::full, QStringLiteral("webcam-mirror")); // waits
    model->markApplying();
    model->requestFrame(PreviewQuality::full, QStringLiteral("webcam-shape")); // replaces it
    // Still the same turn of the event loop: dropping the replaced mirror frame must not clear the
    // flag that the newer apply has raised.
    EXPECT_TRUE(model->isApplying());
    ASSERT_TRUE(waitUntil([&] { return !model->isApplying() && !model->engine()->isRendering(); }));
    // The first two parts each raise and clear the flag, which already makes 4 changes; the third
    // adds more.
    EXPECT_GE(applying, 4);
    // Only the apply whose frame was delivered is timed, in the log and in audioLog alike.
    const QStringList applyLines = m_logged.audio.filter(QStringLiteral("Apply "));
    // The mirror frames were discarded or replaced and the size frame was declined, which leaves
    // the shape apply.
    ASSERT_EQ(applyLines.size(), 1);
    EXPECT_TRUE(applyLines[0].startsWith(QStringLiteral("Apply webcam-shape: single-frame render ")));
    EXPECT_TRUE(applyLines[0].endsWith(QStringLiteral("ms")));
    EXPECT_EQ(m_logged.count(QStringLiteral("Apply ")), 1);
}

} // namespace
} // namespace glyphory::preview
