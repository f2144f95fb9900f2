// Files brought into the open lesson: their names in "media", their kinds, the lesson's order,
// the journal and timeline of a recording, and what stops an import.

#include "tests/studio/session_sources/SourcesFixture.h"

#include <regex>

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {

// Imports files into a session both by path, through importPhotos, and by name, id and writer
// callback, through importSource. The results are checked in the project in memory, in the media
// folder, and in the saved project.json. Saving is asynchronous, so a test calls settle before it
// reads project.json with jq. SourcesDesk starts with a lesson open, while the plain SessionDesk
// is used where the import itself has to create one.
void writeBytes(const fs::path& to, const std::string& bytes)
{
    writeFile(to, bytes);
}

// The returned writer owns its bytes, so it does not depend on the caller's string staying alive.
// The session chooses the destination and passes it in.
SessionController::SourceWriter bytesWriter(std::string bytes)
{
    return [bytes = std::move(bytes)](const fs::path& destination) { writeBytes(destination, bytes); };
}

} // namespace

TEST(SourceImport, NamesInMediaAndKinds)
{
    SourcesDesk desk;
    SessionController& s = *desk.session;
    const fs::path drop = desk.dir / "drop";
    fs::create_directories(drop / "a");
    bandedPicture(drop / "IMG_1.JPG", 32, 24, { Qt::red, Qt::blue });
    writeFile(drop / "scan", "scan bytes");
    writeFile(drop / "a" / "c.png", readFile(drop / "IMG_1.JPG"));
    // A generated clip of half a second at 10 frames per second, so five frames; the duration
    // check below expects this length.
    ASSERT_EQ(runProcess("ffmpeg",
                  { "-v", "error", "-f", "lavfi", "-i", "testsrc=d=0.5:s=64x48:r=10", "-pix_fmt", "yuv420p",
                      (drop / "clip.MOV").string() })
                  .exitCode,
        0);

    // Two files are listed twice to force name clashes. The first copy keeps its name; the second
    // gets a dash and eight hex digits, and "scan", which has no extension, also gains ".img"
    // there.
    s.importPhotos(std::vector<fs::path> {
        drop / "IMG_1.JPG", drop / "IMG_1.JPG", drop / "scan", drop / "scan", drop / "clip.MOV" });
    ASSERT_EQ(s.project()->sources.size(), 5u);
    // A reference to the project's own list, not a copy, so src[5] to src[8] further down see the
    // sources imported later.
    const auto& src = s.project()->sources;
    EXPECT_EQ(src[0].path, "media/IMG_1.JPG");
    EXPECT_TRUE(std::regex_match(src[1].path, std::regex("media/IMG_1-[0-9A-F]{8}\\.JPG"))) << src[1].path;
    EXPECT_EQ(src[2].path, "media/scan");
    EXPECT_TRUE(std::regex_match(src[3].path, std::regex("media/scan-[0-9A-F]{8}\\.img"))) << src[3].path;
    EXPECT_EQ(src[4].path, "media/clip.MOV");
    EXPECT_FALSE(src[0].kind);
    EXPECT_FALSE(src[3].kind);
    EXPECT_EQ(src[4].kind, SourceKind::video);
    // Checked before the wait below, because the import returns without a duration.
    EXPECT_FALSE(src[4].durationSeconds);
    EXPECT_EQ(s.currentSourceID(), src[4].id);
    EXPECT_EQ(readFile(desk.media() / "IMG_1.JPG"), readFile(drop / "IMG_1.JPG"));
    EXPECT_TRUE(atomicWriteTemporaries(desk.media()).empty());

    // The duration is read off the main thread and saved with the lesson.
    waitDone(s.loadVideoDuration(desk.media() / "clip.MOV", src[4].id, *s.bundle()));
    desk.settle();
    // The tolerance of 0.05 s is half a frame at 10 frames per second.
    EXPECT_NEAR(std::stod(jq(".sources[4].durationSeconds", desk.bundle() / "project.json")), 0.5, 0.05);

    // Folders in a name are dropped; names that are no file name get one.
    for (const std::string name : { "a/b/c.png", "", ".", ".." })
        s.importSource(
            name, Uuid::random(), false, std::nullopt, std::nullopt, std::nullopt, bytesWriter("x"));
    // Five sources from before plus the four names of the loop. The ASSERT guards the indexing
    // that follows.
    ASSERT_EQ(s.project()->sources.size(), 9u);
    EXPECT_EQ(src[5].path, "media/c.png");
    // The names "", "." and ".." each become 36 characters of hex digits and dashes, the length of
    // a UUID's text, followed by ".img".
    for (int i = 6; i < 9; ++i)
        EXPECT_TRUE(std::regex_match(src[i].path, std::regex("media/[0-9A-F-]{36}\\.img"))) << src[i].path;
    EXPECT_FALSE(s.lastError()) << *s.lastError();
    desk.settle();
    EXPECT_EQ(jq(".sources | length", desk.bundle() / "project.json"), "9");
}

TEST(SourceImport, FailuresAddNothing)
{
    SourcesDesk desk;
    SessionController& s = *desk.session;
    fs::create_directories(desk.dir / "a folder");
    writeFile(desk.dir / "fine.png", "not really");

    // A folder is no photo; nor is a file that is gone.
    s.importPhotos(std::vector<fs::path> { desk.dir / "a folder", desk.dir / "gone.png" });
    EXPECT_TRUE(s.project()->sources.empty());
    EXPECT_EQ(s.lastError(), std::string(SessionController::importFailedText));
    // A failed import must leave no partial copy behind in the media folder either.
    EXPECT_EQ(namesIn(desk.media()), std::vector<std::string> {});

    // The lesson's drive went away with its "project.json".
    s.setLastError(std::nullopt);
    // The media folder itself stays, so the missing project.json is what has to stop this import.
    // The contents of fine.png are not the cause: the next test imports a .png of arbitrary bytes
    // successfully.
    fs::remove(desk.bundle() / "project.json");
    s.importPhotos(std::vector<fs::path> { desk.dir / "fine.png" });
    EXPECT_TRUE(s.project()->sources.empty());
    EXPECT_EQ(s.lastError(), std::string(SessionController::importFailedText));
    EXPECT_EQ(namesIn(desk.media()), std::vector<std::string> {});
}

TEST(SourceImport, MakesALessonWhenNoneIsOpen)
{
    SessionDesk desk;
    writeFile(desk.dir / "p.png", "bytes");
    // No lesson was opened on this desk, so the bundle and project checked below can only come
    // from this call.
    desk.session->importPhotos(std::vector<fs::path> { desk.dir / "p.png" });
    ASSERT_TRUE(desk.session->bundle());
    ASSERT_EQ(desk.session->project()->sources.size(), 1u);
    EXPECT_EQ(readFile(desk.session->bundle()->mediaFolder() / "p.png"), "bytes");
}

TEST(SourceImport, OrderJournalAndTimeline)
{
    SourcesDesk desk;
    SessionController& s = *desk.session;
    const Uuid a = numberedID(1), b = numberedID(2), listed = numberedID(3), unlisted = numberedID(4);
    s.importSource("a.png", a, false, std::nullopt, std::nullopt, std::nullopt, bytesWriter("a"));
    s.importSource("b.png", b, false, std::nullopt, std::nullopt, std::nullopt, bytesWriter("b"));
    // The order names `listed` before any source has that id. When it arrives it must take its
    // place between b and a, while `unlisted`, which the order does not name, goes to the end.
    s.changeProject([&](Project& p) { p.sourceOrder = std::vector<Uuid> { b, listed, a }; });
    // The journal is set after a and b are in, so the two lines counted below belong to c and d.
    s.setJournal(std::make_unique<SessionJournal>(s.bundle()->journalURL()));
    s.setRecording(true);
    s.setElapsed(1.5);
    s.importSource("c.png", listed, false, std::nullopt, std::nullopt, std::nullopt, bytesWriter("c"));
    s.setElapsed(2.5);
    s.importSource("d.png", unlisted, false, std::nullopt, std::nullopt, std::nullopt, bytesWriter("d"));

    std::vector<Uuid> order;
    for (const auto& src : s.project()->sources)
        order.push_back(src.id);
    EXPECT_EQ(order, (std::vector<Uuid> { b, listed, a, unlisted }));
    // One journal line per import, on disk at once.
    EXPECT_EQ(runProcess("grep", { "-c", "\"source\"", s.bundle()->journalURL().string() }).out, "2\n");

    // The timeline: one sample per change while recording; the same source again adds none.
    s.setElapsed(3);
    // The import of d already made this source current, so the call adds no sample at 3 s.
    // Clearing the current source on the next line does, which makes three samples: 1.5 s, 2.5 s
    // and 3 s.
    s.setCurrentSourceID(unlisted);
    s.setCurrentSourceID(std::nullopt);
    const auto& timeline = *s.project()->sourceTimeline;
    ASSERT_EQ(timeline.size(), 3u);
    EXPECT_EQ(timeline[0].t, 1.5);
    EXPECT_EQ(timeline[0].sourceID, listed);
    EXPECT_EQ(timeline[1].sourceID, unlisted);
    EXPECT_EQ(timeline[2].t, 3);
    EXPECT_FALSE(timeline[2].sourceID);
    s.setRecording(false);
    // Closing has to come before setJournal(nullptr), after which the session has no journal left
    // to close.
    s.journal()->close();
    s.setJournal(nullptr);
}

} // namespace glyphory::test
