// The Session tab's model over a real session on real folders: drops and the photo panel reach
// the import once, the tab moves to Preview after Open and Stop only when the lesson now open
// holds something to watch (a failed open or save stays), the banner, the restore offer and the
// texts the cards show.

#include "studio/screens/session/SessionTabModel.h"

#include "core/library/MacLesson.h"
#include "tests/studio/session/RecordingFixture.h"

#include <gtest/gtest.h>

namespace glyphory::test {
namespace {

// Stands in for the window around the model: the callbacks only record, so a test can tell how
// often the model called out and with what. One entry in `imports` is one call, however many paths
// it carries. `model` is declared last and so destroyed first, while the session it refers to and
// the fields its callbacks write are still alive.
struct TabDesk : RecordingDesk {
    std::vector<SessionTabModel::Paths> imports;
    int previews = 0;
    std::unique_ptr<SessionTabModel> model;

    TabDesk()
    {
        // The callbacks capture `this`, so a desk has to stay where it was built.
        model = std::make_unique<SessionTabModel>(SessionTabModel::Collaborators {
            .session = *session,
            .devices = devices.get(),
            .lessonsFolder = [this] { return lessons; },
            .importPhotos = [this](SessionTabModel::Paths p) { imports.push_back(std::move(p)); },
            .showPreview = [this] { ++previews; },
        });
    }

    // A saved lesson with `strokes` strokes and `segments` narration segments; none is open after.
    std::filesystem::path lesson(int strokes, int segments = 0)
    {
        session->newProject();
        for (int i = 0; i < strokes; ++i)
            session->addStroke(numberedStroke(static_cast<std::uint32_t>(i + 1)));
        // The segments are entries in the project only; nothing here writes audio/a.caf.
        session->changeProject([&](Project& p) {
            for (int i = 0; i < segments; ++i)
                p.audioSegments.push_back(AudioSegment { "audio/a.caf", 0 });
        });
        // The save has to finish before the path is handed out, since tests open the lesson from
        // disk later. EXPECT rather than ASSERT, because ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(waitFor(session->saveProject()));
        return session->bundle()->url();
    }
};

// Runs the event loop until `done` holds (at most 20 s, a bound for a hung run, not a timing).
bool runUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    // Asked once more after the loop, so a condition met in the last pass still counts and a
    // timeout gives false. Callers that ignore the result check the state themselves.
    return done();
}

QUrl fileUrl(const std::filesystem::path& p)
{
    return QUrl::fromLocalFile(QString::fromStdString(p.string()));
}

TEST(SessionTabModel, DropsAndThePanelImportOnceInOrder)
{
    TabDesk desk;
    SessionTabModel& m = *desk.model;
    const QList<QUrl> mixed = { fileUrl("/p/a.jpg"), fileUrl("/p/b.pdf"), fileUrl("/p/c.png") };
    // One photo among the files is enough for the drop to be accepted; the PDF in the middle is
    // left out and the order of the rest is kept.
    EXPECT_TRUE(m.acceptsDrop(mixed));
    EXPECT_TRUE(m.dropFiles(mixed));
    ASSERT_EQ(desk.imports.size(), 1u);
    EXPECT_EQ(desk.imports[0], (SessionTabModel::Paths { "/p/a.jpg", "/p/c.png" }));

    EXPECT_FALSE(m.acceptsDrop({ fileUrl("/p/b.pdf") }));
    EXPECT_FALSE(m.dropFiles({ fileUrl("/p/b.pdf") }));
    EXPECT_EQ(desk.imports.size(), 1u) << "a refused drop imports nothing";

    m.addPhotos({ fileUrl("/p/x.jpg"), fileUrl("/p/y.jpeg") });
    ASSERT_EQ(desk.imports.size(), 2u);
    EXPECT_EQ(desk.imports[1], (SessionTabModel::Paths { "/p/x.jpg", "/p/y.jpeg" }));
    m.addPhotos({});
    EXPECT_EQ(desk.imports.size(), 2u) << "an empty choice does nothing";
}

TEST(SessionTabModel, OpenShowsPreviewOnlyForTheLessonNowOpenWithContent)
{
    TabDesk desk;
    SessionTabModel& m = *desk.model;
    const auto inked = desk.lesson(2);
    const auto narrated = desk.lesson(0, 1);
    const auto empty = desk.lesson(0);

    // The order matters: the empty lesson comes again after a narrated one, so content left from
    // the lesson open before would show up as a wrong preview.
    const struct {
        std::filesystem::path chosen;
        int previews;
    } cases[] = {
        { empty, 0 },
        { inked / "media", 1 }, // a choice inside the lesson
        { narrated, 1 },
        { empty, 0 },
    };
    for (const auto& c : cases) {
        desk.previews = 0;
        m.openLesson(fileUrl(c.chosen));
        EXPECT_EQ(desk.previews, c.previews) << c.chosen;
    }

    // The lesson with ink stays open when another cannot be opened: no Preview for that.
    m.openLesson(fileUrl(inked));
    // Opening the inked lesson has itself asked for Preview, so the count starts again before the
    // failing open.
    desk.previews = 0;
    m.openLesson(fileUrl(desk.lessons / "Gone.glyphory"));
    EXPECT_FALSE(desk.session->lastErrorText().isEmpty());
    // The strokes still there would justify Preview on their own; only the failed open explains a
    // count of 0.
    EXPECT_GT(m.strokeCount(), 0);
    EXPECT_EQ(desk.previews, 0);
}

TEST(SessionTabModel, BannerOpensOrDismisses)
{
    TabDesk desk;
    SessionTabModel& m = *desk.model;
    const auto inked = desk.lesson(1);
    // Puts another project in front, so that finding `inked` open at the end proves the banner
    // opened it.
    desk.session->newProject();
    EXPECT_EQ(m.bannerText(), QString());
    desk.session->setLastReceivedLesson(inked);
    EXPECT_EQ(m.bannerText(),
        QStringLiteral("New lesson from iPad: ") + QString::fromStdString(inked.stem().string()));
    m.dismissBanner();
    EXPECT_EQ(m.bannerText(), QString());
    EXPECT_EQ(desk.previews, 0);

    // Dismissing cleared the banner, so the lesson has to be announced again.
    desk.session->setLastReceivedLesson(inked);
    m.openBanner();
    EXPECT_EQ(m.bannerText(), QString());
    EXPECT_EQ(desk.session->bundle()->url(), inked);
    EXPECT_EQ(desk.previews, 1);
}

TEST(SessionTabModel, StopShowsPreviewOnlyAfterAGoodSaveOfSomething)
{
    for (const bool ink : { false, true }) {
        TabDesk desk;
        SessionTabModel& m = *desk.model;
        desk.session->newProject();
        m.toggleRecording();
        // Recording does not have to be on when the toggle returns, so the event loop runs until
        // the model reports it.
        runUntil([&] { return m.recording(); });
        ASSERT_TRUE(m.recording());
        EXPECT_EQ(m.elapsedText(), QStringLiteral("00:00.0"));
        if (ink)
            desk.session->addStroke(numberedStroke(1));
        m.toggleRecording();
        EXPECT_TRUE(m.stopping());
        m.toggleRecording(); // ignored while stopping
        runUntil([&] { return !m.stopping(); });
        EXPECT_FALSE(m.recording());
        // Without ink the recording leaves nothing to watch, so a clean stop stays on the tab.
        EXPECT_EQ(desk.previews, ink ? 1 : 0) << "ink " << ink;
    }

    // A final save that fails keeps the tab, whatever was recorded.
    TabDesk desk;
    SessionTabModel& m = *desk.model;
    desk.session->newProject();
    const auto bundle = desk.session->bundle()->url();
    m.toggleRecording();
    runUntil([&] { return m.recording(); });
    desk.session->addStroke(numberedStroke(1));
    // Moving the lesson folder away during the recording makes the final save fail. The stroke
    // added before it rules out an empty lesson as the reason for no preview.
    std::filesystem::rename(bundle, desk.dir / "moved-away");
    m.toggleRecording();
    runUntil([&] { return !m.stopping(); });
    EXPECT_FALSE(desk.session->lastErrorText().isEmpty());
    EXPECT_EQ(desk.previews, 0);
}

TEST(SessionTabModel, RestoreOfferTextAndDiscardRemovesTheMarker)
{
    TabDesk desk;
    SessionTabModel& m = *desk.model;
    desk.session->newProject();
    const auto bundle = desk.session->bundle()->url();
    // 2026-03-04 17:06:00 UTC.
    desk.session->setRecoverable(RecoverableSession { bundle, Date::fromUnixSeconds(1772643960) });
    // The offer in the session and the marker on disk are set separately; discarding has to clear
    // both.
    desk.marker.write(bundle, Date::fromUnixSeconds(1772643960));
    ASSERT_TRUE(desk.marker.read());
    EXPECT_TRUE(m.restoreOffered());
    EXPECT_EQ(m.restoreMessage(),
        QStringLiteral("A recording started Mar 4, 2026, 5:06\u202FPM ended unexpectedly.\n")
            + QString::fromStdString(bundle.filename().string()));
    m.discardRestore();
    EXPECT_FALSE(m.restoreOffered());
    EXPECT_FALSE(desk.marker.read());
}

TEST(SessionTabModel, CardTexts)
{
    TabDesk desk;
    SessionTabModel& m = *desk.model;
    EXPECT_EQ(m.titleText(), QStringLiteral("No project yet"));
    EXPECT_FALSE(m.hasProject());
    EXPECT_FALSE(m.canSendPhoto());
    EXPECT_EQ(m.linkStateText(), QStringLiteral("Link: Idle"));
    EXPECT_EQ(m.transportText(), QStringLiteral("NO TRANSPORT"));
    EXPECT_EQ(m.photoCount(), 0);
    desk.session->newProject();
    desk.session->changeProject([](Project& p) {
        p.title = "Fractions";
        // A source entry is enough to raise the photo count from 0 to 1; no image file is written.
        p.sources.push_back(MediaSource { .id = numberedID(7), .path = "media/a.jpg" });
        p.chapters.push_back(Chapter {});
    });
    EXPECT_EQ(m.titleText(), QStringLiteral("Fractions"));
    EXPECT_TRUE(m.canSendPhoto());
    EXPECT_EQ(m.photoCount(), 1);
    EXPECT_EQ(m.chapterCount(), 1);
    // With no title set, the card falls back to the date the project was created.
    desk.session->changeProject([](Project& p) { p.title.reset(); });
    EXPECT_EQ(m.titleText().toStdString(), lessonDateText(desk.session->project()->createdAt));
}

} // namespace
} // namespace glyphory::test
