// The lesson screen's scratchpad card over real lessons: which strokes count as scratchpad ink,
// the card hidden without ink or without a picture, a picture that does not decode keeping the
// progress indicator while Save works, two saves writing the picture's bytes, Show in Files, and
// a failure's sentence that goes once a refresh or a save succeeds.

#include "studio/screens/lesson/ScratchpadCard.h"

#include "core/lesson/ProjectBundle.h"
#include "render/thumbs/ScratchpadSnapshot.h"

#include "tests/support/TestSupport.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// Records the paths it is asked to show, in call order, so a test can compare them without opening
// a file manager.
struct RecordingRevealer final : FileRevealer {
    std::vector<std::string> revealed;
    void reveal(const std::string& path) override { revealed.push_back(path); }
};

// Turns the event loop until `signal` of `card` comes (bounded, so a fault fails instead of hanging).
template<class Signal> bool waitFor(ScratchpadCard& card, Signal signal, const std::function<void()>& start)
{
    // The loop is also the connection's context object, so the lambda cannot run once the loop is
    // gone.
    QEventLoop loop;
    bool seen = false;
    const auto connection = QObject::connect(&card, signal, &loop, [&] {
        seen = true;
        loop.quit();
    });
    // Runs after the connect so that a signal sent from inside start() is caught. In that case
    // seen is already true and the loop is skipped: a quit() before exec() has no effect, and
    // exec() would then wait out the full 60 seconds.
    start();
    if (!seen) {
        // On a timeout the loop quits with seen still false, so the caller gets false.
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QObject::disconnect(connection);
    return seen;
}

// Makes a two-point stroke that differs between cases only in pane, pointer flag and removal time.
// Without a removal time the stroke counts as live.
Stroke stroke(Pane pane, bool pointer = false, std::optional<double> removed = {})
{
    Stroke s = Stroke::make(Uuid::random(), Uuid::random(),
        { { 0, 0.1, 0.2, 1, {}, {} }, { 1, 0.8, 0.6, 1, {}, {} } }, ColourRole::neutral,
        { "pen", 0.01, 1, "#000000" }, StrokeOrigin::iPadApp, pointer, pane);
    s.tRemoved = removed;
    return s;
}

// Creates a lesson in parent, saves the given strokes with its unchanged project, and returns the
// bundle's folder, which is what the card and the ink check take.
fs::path lessonWith(const fs::path& parent, const std::string& name, const std::vector<Stroke>& strokes)
{
    const ProjectBundle bundle = ProjectBundle::create(parent, name);
    bundle.save(bundle.loadProject(), strokes, {});
    return bundle.url();
}

TEST(ScratchpadInk, OnlyLiveNonPointerNoteInkCounts)
{
    test::TempDir dir;
    const NotePane note { Uuid::random() };
    struct Case {
        const char* name;
        std::vector<Stroke> strokes;
        bool ink;
    };
    // The photo, pointer and removed cases each leave one reason for not counting. The last case
    // mixes two strokes that do not count with one that does, so a single live note stroke is
    // enough.
    const Case cases[] = {
        { "empty", {}, false },
        { "photo only", { stroke(PhotoPane {}), stroke(PhotoPane {}) }, false },
        { "pointer only", { stroke(note, true) }, false },
        { "removed only", { stroke(note, false, 1.5) }, false },
        { "one live note stroke", { stroke(PhotoPane {}), stroke(note, true), stroke(note) }, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(scratchpadHasInk(lessonWith(dir.path(), c.name, c.strokes)), c.ink) << c.name;
    // A lesson that cannot be read throws instead of answering "no ink", which lets a caller tell
    // a failure from an empty scratchpad.
    EXPECT_THROW(scratchpadHasInk(dir / "missing.glyphory"), std::exception);
}

// The revealer is shared between fixture and card, so a test can still read the recorded paths
// after handing it over.
struct ScratchpadCardTest : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();

    std::unique_ptr<ScratchpadCard> card(ScratchpadCard::Parts parts = {})
    {
        // Replaces whatever revealer the caller passed, which is why the tests can leave that part
        // empty.
        parts.revealer = revealer;
        return std::make_unique<ScratchpadCard>(std::move(parts));
    }
    // True means that the refresh ended, not that it succeeded: a refresh that fails also sends
    // refreshEnded. Check error(), hasInk() or ready() afterwards.
    static bool refresh(ScratchpadCard& card, const fs::path& lesson)
    {
        return waitFor(card, &ScratchpadCard::refreshEnded,
            [&] { card.setLessonPath(QString::fromStdString(lesson.string())); });
    }
    // As with refresh, true means only that the save ended. A failed save also returns true here,
    // and saved() and error() tell the outcome.
    static bool save(ScratchpadCard& card, const fs::path& to)
    {
        return waitFor(card, &ScratchpadCard::saveEnded,
            [&] { card.saveTo(QUrl::fromLocalFile(QString::fromStdString(to.string()))); });
    }
};

TEST_F(ScratchpadCardTest, AnInkedLessonShowsItsPageSavesItTwiceAndShowsItInFiles)
{
    const auto made
        = test::runCtl({ "sample-lesson", dir.path().string(), "--name", "Inked", "--seconds", "2" });
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The tool prints the lesson's path followed by a newline. For "/a/b\n" the last other
    // character is at index 3, so 4 characters are kept. Output of nothing but newlines gives an
    // empty path, since npos + 1 is 0.
    const fs::path lesson = made.out.substr(0, made.out.find_last_not_of('\n') + 1);
    auto c = card();
    c->setLessonName(QStringLiteral("Fractions: part 1"));
    ASSERT_TRUE(refresh(*c, lesson));
    EXPECT_TRUE(c->hasInk());
    ASSERT_TRUE(c->ready()) << c->error().toStdString();
    EXPECT_FALSE(c->thumbnail().isNull());
    EXPECT_FALSE(c->thumbnailUrl().isEmpty());
    EXPECT_EQ(c->pngPath().toStdString(), (lesson / "scratchpad.png").string());
    // Only the ending is checked, so the test does not fix how the colon in the lesson name is
    // written.
    EXPECT_EQ(c->suggestedName().endsWith(QStringLiteral(" Scratchpad.png")), true);

    ASSERT_TRUE(save(*c, dir / "one.png"));
    // The second save goes to another file without a refresh between, so the first must leave the
    // card's picture usable.
    ASSERT_TRUE(save(*c, dir / "two.png"));
    EXPECT_TRUE(c->saved());
    EXPECT_TRUE(c->error().isEmpty());
    const std::string original = test::readFile(lesson / "scratchpad.png");
    EXPECT_EQ(test::readFile(dir / "one.png"), original);
    EXPECT_EQ(test::readFile(dir / "two.png"), original);
    EXPECT_EQ(test::runProcess("pngcheck", { "-q", (dir / "two.png").string() }).exitCode, 0);

    c->reveal();
    // The path shown is the picture inside the lesson, not one of the two saved copies.
    EXPECT_EQ(revealer->revealed, std::vector<std::string> { (lesson / "scratchpad.png").string() });
}

TEST_F(ScratchpadCardTest, NoInkOrNoPictureHidesTheCardAndAnUndecodablePictureKeepsTheSpinner)
{
    // The lesson has a live note stroke, so the ink check passes and the snapshot part alone
    // decides each case.
    const fs::path lesson = lessonWith(dir.path(), "Inked", { stroke(NotePane { Uuid::random() }) });
    const fs::path junk = dir / "junk.png";
    test::writeFile(junk, "not a PNG at all");
    struct Case {
        const char* name;
        std::optional<fs::path> picture;
        bool hasInk, ready, thumbnail;
    };
    // Without a picture hasInk() is false although the lesson holds ink. With an undecodable one
    // the card is ready but has no thumbnail, the state in which the progress indicator stays.
    for (const Case& k : { Case { "no picture", std::nullopt, false, false, false },
             Case { "undecodable", junk, true, true, false } }) {
        // The lambda holds k by reference, which works because the card is destroyed at the end of
        // each pass, before k moves on.
        auto c
            = card({ .hasInk = {}, .snapshot = [&](const fs::path&) { return k.picture; }, .revealer = {} });
        ASSERT_TRUE(refresh(*c, lesson)) << k.name;
        EXPECT_EQ(c->hasInk(), k.hasInk) << k.name;
        EXPECT_EQ(c->ready(), k.ready) << k.name;
        EXPECT_EQ(!c->thumbnailUrl().isEmpty(), k.thumbnail) << k.name;
    }
    auto c = card(
        { .hasInk = {}, .snapshot = [&](const fs::path&) { return std::optional(junk); }, .revealer = {} });
    ASSERT_TRUE(refresh(*c, lesson));
    ASSERT_TRUE(save(*c, dir / "copy.png")); // Save works under the spinner
    // Equal bytes show that saving copies the file as it is, without having to decode it.
    EXPECT_EQ(test::readFile(dir / "copy.png"), test::readFile(junk));

    const fs::path plain = lessonWith(dir.path(), "Plain", { stroke(PhotoPane {}) });
    auto p = card();
    ASSERT_TRUE(refresh(*p, plain));
    EXPECT_FALSE(p->hasInk());
    // Without ink the refresh must not leave a picture file in the lesson.
    EXPECT_FALSE(fs::exists(plain / "scratchpad.png"));
}

TEST_F(ScratchpadCardTest, AFailureShowsUntilARefreshOrSaveSucceeds)
{
    const fs::path lesson = lessonWith(dir.path(), "Inked", { stroke(NotePane { Uuid::random() }) });
    // Both flags are captured by reference, so the test can change how the same card's next
    // refresh ends without building a new card.
    bool failInk = true;
    bool failPicture = false;
    const fs::path picture = dir / "page.png";
    // A real, decodable image, so that the two flags are the only cause of failure during a
    // refresh.
    QImage page(40, 30, QImage::Format_ARGB32);
    page.fill(Qt::white);
    ASSERT_TRUE(page.save(QString::fromStdString(picture.string())));
    auto c = card({ .hasInk =
                        [&](const fs::path& bundle) {
                            if (failInk)
                                throw Error("The lesson could not be read.");
                            // With the flag off the real ink check runs on the lesson's one live
                            // note stroke, so the result is true.
                            return scratchpadHasInk(bundle);
                        },
        .snapshot = [&](const fs::path&) -> std::optional<fs::path> {
            if (failPicture)
                throw Error("The page could not be drawn.");
            return picture;
        },
        .revealer = {} });
    // A failed ink check: the card stays hidden with the sentence kept.
    ASSERT_TRUE(refresh(*c, lesson));
    EXPECT_FALSE(c->hasInk());
    EXPECT_EQ(c->error(), QStringLiteral("The lesson could not be read."));

    // A failed picture: the card shows, not ready, with the sentence.
    failInk = false;
    failPicture = true;
    // The lesson path is unchanged, so refresh() is called directly instead of setting the path
    // again.
    ASSERT_TRUE(waitFor(*c, &ScratchpadCard::refreshEnded, [&] { c->refresh(); }));
    EXPECT_TRUE(c->hasInk());
    EXPECT_FALSE(c->ready());
    EXPECT_EQ(c->error(), QStringLiteral("The page could not be drawn."));

    failPicture = false;
    ASSERT_TRUE(waitFor(*c, &ScratchpadCard::refreshEnded, [&] { c->refresh(); }));
    EXPECT_TRUE(c->ready());
    EXPECT_TRUE(c->error().isEmpty());

    // The missing parent folder makes the write fail. The save still ends with its signal, so the
    // outcome has to be read from saved() and error().
    ASSERT_TRUE(save(*c, dir / "no-such-folder" / "x.png"));
    EXPECT_FALSE(c->saved());
    EXPECT_FALSE(c->error().isEmpty());
    // The same card saves again: success must both set saved() and clear the sentence of the
    // failed attempt.
    ASSERT_TRUE(save(*c, dir / "x.png"));
    EXPECT_TRUE(c->saved());
    EXPECT_TRUE(c->error().isEmpty());
}

} // namespace
} // namespace glyphory
