// The tablet's road of one request over a real loopback link: glyphoryctl host renders on its
// behalf and glyphory-pad asks, uploads, steers and receives as separate processes.

#include "ExportRoad.h"

#include "core/lesson/ProjectBundle.h"

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

TEST(ExportEndToEnd, ARequestWaitsForItsUploadRendersOnceAndIsDeliveredFromTheCacheUntilTheLookChanges)
{
    Road road;
    ASSERT_FALSE(road.host.port().empty());
    const auto lesson = PadLesson::make(road.pad, "Road");
    const Uuid& id = lesson.project.id;

    // Asked before the lesson is on the desktop: the job waits for the upload, then renders.
    road.requestAndLeave(id);
    const auto up = road.upload(lesson);
    ASSERT_EQ(up.exitCode, 0) << up.out << up.err << road.host.log();
    road.waitForLog("Mac export done id=" + id.toString());
    road.waitForLog("export status Video saved on Mac");
    ASSERT_EQ(road.savedVideos().size(), 1u) << road.host.log();
    const fs::path saved = road.savedVideos().front();
    EXPECT_EQ(saved.filename(), "Road.mp4");
    EXPECT_EQ(readFile(saved.string() + ".lesson-id"), id.toString());
    EXPECT_TRUE(playableMp4(saved));

    // Asked again: the cached render is streamed whole and equals the exports copy.
    const auto first = road.exportVideo(id, road.dir / "first.mp4");
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err << road.host.log();
    EXPECT_NE(first.out.find("progress stage=queued"), std::string::npos) << first.out;
    EXPECT_EQ(road.count("Mac export cache hit id=" + id.toString()), 1);
    EXPECT_EQ(road.count("Mac export done id=" + id.toString()), 1) << "nothing rendered again";
    EXPECT_EQ(readFile(road.dir / "first.mp4"), readFile(saved));
    EXPECT_TRUE(playableMp4(road.dir / "first.mp4"));

    // The look changed on the desktop: the old render is not served, the lesson renders again.
    fs::path library;
    for (const auto& e : fs::directory_iterator(road.lessons))
        if (e.path().extension() == ".glyphory")
            library = e.path();
    ASSERT_FALSE(library.empty());
    ProjectBundle(library).updateProject([](Project& p) { p.stageStyle = StageStyle::dolly; });
    const auto second = road.exportVideo(id, road.dir / "second.mp4");
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err << road.host.log();
    EXPECT_EQ(road.count("Mac export done id=" + id.toString()), 2) << road.host.log();
    EXPECT_EQ(road.count("Mac export cache hit id=" + id.toString()), 1);
    EXPECT_EQ(readFile(road.dir / "second.mp4"), readFile(saved)) << "the exports copy is the new render";
    EXPECT_TRUE(playableMp4(road.dir / "second.mp4"));
    EXPECT_EQ(road.savedVideos().size(), 1u) << "the lesson's own video is replaced in place";
}

TEST(ExportEndToEnd, ACancelWhileWaitingEndsTheJobAtOnceLeavesNoFileAndTheNextRequestRuns)
{
    Road road;
    ASSERT_FALSE(road.host.port().empty());
    const Uuid missing = Uuid::random();
    road.requestAndLeave(missing);
    const auto cancel = runProcess(padPath(), road.link({ "control", missing.toString(), "cancel" }, "30"));
    ASSERT_EQ(cancel.exitCode, 0) << cancel.out << cancel.err << road.host.log();
    road.waitForLog("Mac export failed id=" + missing.toString(), 1, 30);
    road.waitForLog("export status iPad export cancelled", 1, 5);
    EXPECT_TRUE(road.savedVideos().empty());
    EXPECT_FALSE(
        fs::exists(road.exports / missing.toString()) && !fs::is_empty(road.exports / missing.toString()));

    const auto lesson = PadLesson::make(road.pad, "After");
    ASSERT_EQ(road.upload(lesson).exitCode, 0) << road.host.log();
    const auto got = road.exportVideo(lesson.project.id, road.dir / "after.mp4");
    ASSERT_EQ(got.exitCode, 0) << got.out << got.err << road.host.log();
    EXPECT_TRUE(playableMp4(road.dir / "after.mp4"));
    ASSERT_EQ(road.savedVideos().size(), 1u);
    EXPECT_EQ(readFile(road.dir / "after.mp4"), readFile(road.savedVideos().front()));
}

} // namespace
} // namespace glyphory::test
