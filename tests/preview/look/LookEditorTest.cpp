// The look editor on a real lesson: setters back to back both shown and both saved (and nothing
// else written), a refused save that leaves project.json byte-identical, the isApplying flag
// on every way out of an apply, an unchanged re-apply that keeps the proxy movie, the tall
// canvas, saved backgrounds re-applied, and the two audio choices.

#include "tests/preview/look/LookFixture.h"

#include "core/lesson/ProjectBundle.h"

namespace glyphory::preview {
namespace {

using test::changedKeys;
using test::readFile;
using test::waitUntil;
using test::writeFile;

// Drives a LessonPreviewModel through its setters and compares three places afterwards: the
// model's own values, the look in its scene, and project.json. Each test takes its model from
// loaded(), which copies the sample lesson and resets the proxy and narration counts, so counts
// start at zero after the load. Most tests then await the setter's task and call settleLook before
// they look at the file or the frame, because a save or a render may still be under way when the
// task ends. The proxy is a counter, so no movie is rendered here.
class LookEditorTest : public test::LookFixture { };

TEST_F(LookEditorTest, ShadowsSetBackToBackAreBothShownAndSaved)
{
    auto model = loaded();
    const nlohmann::json before = project();
    const QImage shown = model->image();
    const ShadowSettings card { 0.9, 0.9, 0.1 };
    const ShadowSettings ink { 0, 0, 0 };
    // Both tasks are started before either is awaited. A QCoro task runs up to its first
    // suspension as soon as it is called, which is why the new values can be checked before any
    // waiting.
    QCoro::Task<void> first = model->setCardShadow(card);
    QCoro::Task<void> second = model->setInkShadow(ink);
    EXPECT_EQ(model->cardShadow(), card); // shown before the apply ends
    EXPECT_EQ(model->inkShadow(), ink);
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    settleLook(*model);

    const nlohmann::json after = project();
    // changedKeys returns its keys sorted and counts added and removed ones too, so an extra key
    // written by the save would fail here.
    EXPECT_EQ(changedKeys(before, after), (std::vector<std::string> { "cardShadow", "inkShadow" }));
    EXPECT_EQ(after["cardShadow"],
        (nlohmann::json { { "distance", 0.9 }, { "opacity", 0.9 }, { "feather", 0.1 } }));
    EXPECT_EQ(model->scene()->look().cardShadow, card);
    EXPECT_EQ(model->scene()->look().inkShadow, ink);
    EXPECT_EQ(model->cardShadow(), card);
    EXPECT_TRUE(model->saveError().isEmpty());
    EXPECT_NE(model->image(), shown);
    // One cancel or more is accepted, since two setters ran; the start below must happen exactly
    // once.
    EXPECT_GE(m_proxy.cancels, 1);
    EXPECT_EQ(m_proxy.starts, 1); // once, after the save that wrote both
}

TEST_F(LookEditorTest, TheRestyledFrameIsTheFrameOfTheSavedLook)
{
    auto model = loaded();
    // Style and shadow overlap on purpose, so the final frame has to hold both changes and not
    // just the later one.
    QCoro::Task<void> style = model->setStageStyle(StageStyle::flat);
    QCoro::Task<void> shadow = model->setCardShadow(ShadowSettings { 0.85, 0.7, 0.8 });
    QCoro::waitFor(std::move(style));
    QCoro::waitFor(std::move(shadow));
    settleLook(*model);

    // A model that loads the saved bundle afresh draws the very same picture: nothing of the
    // old look survives in the renderers kept across the restyle.
    LessonPreviewModel fresh;
    QCoro::waitFor(fresh.load(m_bundle, RenderOptions::Orientation::landscape, true));
    ASSERT_TRUE(waitUntil([&] { return !fresh.image().isNull() && !fresh.isApplying(); }));
    EXPECT_EQ(fresh.stageStyle(), StageStyle::flat);
    // Both pictures are brought to one pixel format first, so the comparison is about colours and
    // not about how each image is stored.
    EXPECT_EQ(model->image().convertToFormat(QImage::Format_ARGB32),
        fresh.image().convertToFormat(QImage::Format_ARGB32));
}

TEST_F(LookEditorTest, ARefusedSaveKeepsTheLookShownAndTheFileUntouched)
{
    auto model = loaded();
    // The journal is written after the load, so the lesson opens normally and it is the save that
    // meets the unfinished recording.
    writeFile(m_bundle / "journal.jsonl", "{\"kind\":\"x\"}\n");
    const std::string bytes = readFile(m_bundle / "project.json");
    QCoro::waitFor(model->setCardShadow(ShadowSettings { 0.1, 0.2, 0.3 }));
    settleLook(*model);
    EXPECT_EQ(model->saveError().toStdString(),
        "Could not save the preview settings: The lesson at " + m_bundle.string()
            + " has an unfinished recording.");
    EXPECT_EQ(readFile(m_bundle / "project.json"), bytes);
    // The scene keeps the new shadow although the file does not: a refused save does not roll the
    // preview back.
    EXPECT_EQ(model->scene()->look().cardShadow, (ShadowSettings { 0.1, 0.2, 0.3 }));
    EXPECT_EQ(m_proxy.starts, 1); // restarted from the unchanged bundle

    std::filesystem::remove(m_bundle / "journal.jsonl");
    // The model still shows the refused card shadow while the file holds the old one. A save that
    // wrote the whole look would therefore turn up below as a second key, cardShadow.
    QCoro::waitFor(model->setInkShadow(ShadowSettings { 0.4, 0.4, 0.4 }));
    settleLook(*model);
    EXPECT_TRUE(model->saveError().isEmpty());
    // The refused change is not written later behind the user's back.
    EXPECT_EQ(
        changedKeys(nlohmann::json::parse(bytes), project()), (std::vector<std::string> { "inkShadow" }));
}

TEST_F(LookEditorTest, IsApplyingNeverStaysSet)
{
    struct Row {
        const char* name;
        std::function<void(LessonPreviewModel&, const std::filesystem::path&)> act;
        bool applies; // the flag is set on the way
        // Keys expected to differ in project.json afterwards. List them alphabetically, because
        // changedKeys sorts its result and the vectors are compared in order.
        std::vector<std::string> written;
    };
    const Row rows[] = {
        { "the installed look again, no save",
            [](LessonPreviewModel& m, const auto&) {
                // Filled from the model's current values, so the change asks for nothing new and
                // must end without raising the flag.
                ContentChange same;
                same.look.stageStyle = m.stageStyle();
                same.look.cardShadow = m.cardShadow();
                QCoro::waitFor(m.applyContent(same, QStringLiteral("look")));
            },
            false, {} },
        { "a save alone",
            [](LessonPreviewModel& m, const std::filesystem::path& b) {
                // The content change is empty and only the save callback has work to do; the flag
                // must still go up for it and come down again.
                QCoro::waitFor(m.applyContent({}, QStringLiteral("look"),
                    [b] { ProjectBundle(b).updateProject([](Project& p) { p.exportSharpen = true; }); }));
            },
            true, { "exportSharpen" } },
        { "an apply overtaken by another",
            [](LessonPreviewModel& m, const auto&) {
                // The second setter starts while the first task is still unawaited. The overtaken
                // apply must finish its task too, or waitFor would not return, and both keys must
                // reach the file.
                QCoro::Task<void> a = m.setCardShadow(ShadowSettings { 0.2, 0.2, 0.2 });
                QCoro::Task<void> b = m.setStageStyle(StageStyle::dolly);
                QCoro::waitFor(std::move(a));
                QCoro::waitFor(std::move(b));
            },
            true, { "cardShadow", "stageStyle" } },
        { "stopAll during an apply",
            [](LessonPreviewModel& m, const auto&) {
                QCoro::Task<void> a = m.setCardShadow(ShadowSettings { 0.2, 0.2, 0.2 });
                // stopAll comes between the start of the apply and the wait for it. The row
                // expects the flag to have been raised, the task to end all the same, and nothing
                // to be written.
                m.stopAll();
                QCoro::waitFor(std::move(a));
            },
            true, {} },
        { "a failed save",
            [](LessonPreviewModel& m, const std::filesystem::path& b) {
                // This journal is not even JSON; the row still expects the save to write nothing.
                writeFile(b / "journal.jsonl", "x\n");
                QCoro::waitFor(m.setTallStyle(TallStyle::bare));
            },
            true, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new copy and a new model for each row, so neither the written keys nor the proxy
        // counts carry over from the row before.
        auto model = loaded();
        const nlohmann::json before = project();
        bool wasSet = false;
        // Connected after the load, so applying done by the load itself is not counted. The |=
        // keeps a short rise of the flag that is over again before the checks run.
        QObject::connect(
            model.get(), &LessonPreviewModel::isApplyingChanged, [&] { wasSet |= model->isApplying(); });
        row.act(*model, m_bundle);
        settleLook(*model);
        EXPECT_EQ(wasSet, row.applies);
        EXPECT_FALSE(model->isApplying());
        EXPECT_EQ(changedKeys(before, project()), row.written);
        if (!row.applies) {
            EXPECT_EQ(m_proxy.cancels, 0); // the proxy movie plays on
        }
    }
}

TEST_F(LookEditorTest, TheTallAspectGivesAnUprightCanvasWithItsCard)
{
    auto model = loaded();
    QCoro::waitFor(model->setAspect(LessonAspect::tall));
    settleLook(*model);
    EXPECT_EQ(model->canvasAspect(), QSizeF(1080, 1920));
    ASSERT_TRUE(model->scene()->tallGeometry().has_value());
    // The sample lesson is made with a selfie movie, so the tall layout must have a place for it.
    EXPECT_TRUE(model->scene()->tallGeometry()->cam.has_value());
    EXPECT_EQ(project()["aspect"], "tall");

    // The value the model has already: nothing runs, even with another value on disk.
    ProjectBundle(m_bundle).updateProject([](Project& p) { p.aspect = LessonAspect::wide; });
    // The first setAspect may have cancelled the proxy already, so the count is compared with this
    // snapshot and not with zero.
    const int cancels = m_proxy.cancels;
    QCoro::waitFor(model->setAspect(LessonAspect::tall));
    EXPECT_EQ(m_proxy.cancels, cancels);
    // Had the second call saved, the file would say tall again.
    EXPECT_EQ(project()["aspect"], "wide");
}

TEST_F(LookEditorTest, SavedBackgroundsAreAppliedAgain)
{
    auto model = loaded();
    ContentChange coloured;
    coloured.look.stageBackground = std::optional<std::string>("#112233");
    QCoro::waitFor(model->applyContent(coloured, QStringLiteral("look")));
    settleLook(*model);
    ASSERT_EQ(model->scene()->look().stageBackground, std::optional<std::string>("#112233"));
    EXPECT_FALSE(project().contains("stageBackground")); // no save asked

    // project.json has no stageBackground, so applying the saved content must take the colour away
    // again and not leave the last one shown.
    QCoro::waitFor(model->applySavedContent(QStringLiteral("background")));
    settleLook(*model);
    EXPECT_FALSE(model->scene()->look().stageBackground.has_value());
}

TEST_F(LookEditorTest, TheAudioChoicesMakeTheNarrationAgainWhenNeeded)
{
    auto model = loaded();
    QCoro::waitFor(model->setRemovePenTaps(true)); // what the narration uses already
    EXPECT_EQ(m_narrations, 0);
    QCoro::waitFor(model->setRemovePenTaps(false));
    // The counts are read straight after the task, without settleLook, so the new narration has to
    // be asked for before the setter's task ends.
    EXPECT_EQ(m_narrations, 1);
    EXPECT_FALSE(model->removePenTaps());
    EXPECT_EQ(m_proxy.starts, 1);
    QCoro::waitFor(model->setVideoSound(false));
    // Each real change adds one narration and one proxy start: 1 and 1 after the pen taps, 2 and 2
    // after the video sound.
    EXPECT_EQ(m_narrations, 2);
    EXPECT_EQ(m_proxy.starts, 2);
}

} // namespace
} // namespace glyphory::preview
