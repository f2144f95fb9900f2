// The export card over a real activity list and export queue: what it offers at each stage of
// the lesson's row, its hooks, the busy rule (row first, then the lesson's job) and the reveal.

#include "tests/studio/lessonscreen/LessonScreenFixture.h"

namespace glyphory::test {
namespace {

using studio::LessonExportCard;

class ExportCardTest : public LessonScreenFixture {
protected:
    std::unique_ptr<LessonExportCard> card(const Uuid& lesson, const std::filesystem::path& url)
    {
        return std::make_unique<LessonExportCard>(
            LessonExportCard::Collaborators { m_activity, *m_queue, m_desktop, m_sharing }, lesson, url);
    }
};

TEST_F(ExportCardTest, RowsByStage)
{
    const Uuid lesson = Uuid::random();
    const auto url = m_root / "A.glyphory";
    const std::string id = MacExportQueue::activityID(url);
    auto c = card(lesson, url);
    int cancels = 0, pauses = 0, resumes = 0;
    EXPECT_FALSE(c->hasRow());
    EXPECT_FALSE(c->isExportBusy());

    struct Expect {
        const char* stage;
        bool resume, pause, cancel, busy;
        std::string statusStart;
    };
    auto check = [&](const Expect& e) {
        SCOPED_TRACE(e.stage);
        EXPECT_TRUE(c->hasRow());
        EXPECT_EQ(c->stage().toStdString(), e.stage);
        EXPECT_EQ(c->showResume(), e.resume);
        EXPECT_EQ(c->showPause(), e.pause);
        EXPECT_EQ(c->showCancel(), e.cancel);
        EXPECT_EQ(c->isExportBusy(), e.busy);
        EXPECT_EQ(c->statusText().toStdString().substr(0, e.statusStart.size()), e.statusStart);
        EXPECT_FALSE(c->lines().isEmpty());
    };

    m_activity.begin(
        id, ExportActivity::Source::mac, lesson, url.string(), std::string("A"), [&] { ++cancels; },
        [&] { ++pauses; });
    check({ "queued", false, true, true, true, "Queued" });
    m_activity.markRendering(id, url.string(), 0.4);
    check({ "rendering", false, true, true, true, "Rendering on Mac · " });
    c->pause();
    EXPECT_EQ(pauses, 1);
    m_activity.markPaused(id, [&] { ++resumes; });
    check({ "paused", true, false, true, true, "Paused" });
    c->resume();
    EXPECT_EQ(resumes, 1);
    c->cancel();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(m_activity.canPause(id)) << "the cancel dropped the pause hook first";

    const auto movie = m_dir / "Exports" / "mac-2160p.mp4";
    m_activity.markResumed(id);
    m_activity.markDone(id, movie.string(), 2160, 9);
    check({ "done", false, false, false, false, "Saved" });
    EXPECT_EQ(c->filePath().toStdString(), movie.string());
    EXPECT_EQ(c->fileName(), QStringLiteral("mac-2160p.mp4"));
    c->reveal();
    EXPECT_EQ(m_desktop.revealed, std::vector<std::string> { movie.string() });

    // A later failed row of the same lesson (here the tablet's) shows its message.
    const std::string ipad = ipadActivityID(lesson);
    m_activity.begin(ipad, ExportActivity::Source::iPad, lesson, url.string(), std::string("A"));
    m_activity.markFailed(ipad, "The render failed.");
    check({ "failed", false, false, false, false, "The render failed." });
    EXPECT_TRUE(c->filePath().isEmpty());
}

TEST_F(ExportCardTest, WithoutARowTheLessonsJobDecidesWhetherItIsBusy)
{
    // A lesson the library does not list: its job has a row without the lesson's id.
    const auto url = copyLesson();
    auto c = card(Uuid::random(), url);
    m_renderer->holdAt = 0;
    m_queue->exportLesson(url, { .outputHeight = 720 });
    EXPECT_FALSE(c->hasRow());
    EXPECT_TRUE(c->isExportBusy());
    m_queue->cancelExport(url);
    ASSERT_TRUE(
        spinUntil([&] { return !m_queue->activeExportURL() && !m_queue->jobs().at(url).isUnfinished(); }));
    EXPECT_FALSE(c->isExportBusy());
}

} // namespace
} // namespace glyphory::test
