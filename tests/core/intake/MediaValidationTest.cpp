// The in-process media check against files made by ffmpeg and cut or disguised by hand.

#include "IntakeFixtures.h"

#include "core/intake/LessonMediaValidation.h"
#include "core/lesson/ProjectBundle.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

// Each case is a file, the kind it is asked to be and the expected verdict. The good files come
// first, so a check that refused everything would fail as surely as one that accepted everything.
TEST(MediaValidation, PlaysOnlyWholeFilesOfTheRightKind)
{
    const auto& media = TinyMedia::get();
    TempDir dir;
    const std::string video = readFile(media.video);
    const std::string audio = readFile(media.narration);
    const std::string faststart = readFile(media.faststartVideo);
    // Writes the bytes into the test's folder and returns the path, so the table below can build
    // its damaged files in place.
    const auto make = [&](const std::string& name, const std::string& bytes) {
        writeFile(dir / name, bytes);
        return dir / name;
    };
    // An Ogg Vorbis narration: a real, playable file, but not a container lessons use.
    const auto ogg = dir / "vorbis.m4a";
    // The .m4a name hides the Ogg content. This has to be an ASSERT: if ffmpeg failed, the missing
    // file would be refused too and the case would pass without testing the container.
    ASSERT_EQ(runProcess("ffmpeg",
                  { "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=0.3", "-c:a",
                      "libvorbis", "-f", "ogg", ogg.string() })
                  .exitCode,
        0);
    struct Case {
        const char* what;
        fs::path file;
        bool asVideo;
        bool plays;
    };
    // The two cuts damage different parts. Keeping 6/10 of the narration (6,000 of 10,000 bytes)
    // loses the index at its end; dropping the last 600 bytes of the index-first video keeps the
    // index but loses samples. That video must be longer than 600 bytes, or the unsigned
    // subtraction wraps and substr returns the whole file.
    const std::vector<Case> cases {
        { "video", media.video, true, true },
        { "narration", media.narration, false, true },
        { "index-first video", media.faststartVideo, true, true },
        { "video has no audio", media.video, false, false },
        { "narration has no video", media.narration, true, false },
        { "index at the end cut off", make("cut.m4a", audio.substr(0, audio.size() * 6 / 10)), false, false },
        { "index first, samples cut off", make("cut-fast.mp4", faststart.substr(0, faststart.size() - 600)),
            true, false },
        { "empty", make("empty.mp4", ""), true, false },
        { "text", make("text.mp4", "not a movie at all"), true, false },
        { "other container", ogg, false, false },
        { "missing", dir / "missing.m4a", false, false },
        { "folder", dir.path(), false, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LessonMediaValidation::plays(c.file, c.asVideo), c.plays) << c.what;
    (void)video;
}

TEST(MediaValidation, ReportsTheFirstBadFileInPathOrderWithItsLabel)
{
    TempDir dir;
    const auto lesson = PadLesson::make(dir.path(), "Checked");
    // No failure on the untouched lesson, so the failures below come from the edits.
    EXPECT_FALSE(LessonMediaValidation::validate(lesson.bundle));

    Project p = lesson.project;
    p.videoPath = "media/clip.mp4"; // also a source video: checked once, as the webcam
    writeFile(lesson.bundle / "media/clip.mp4", "broken");
    // Both files are now broken, and "audio/" sorts before "media/", so the narration is reported
    // first.
    writeFile(lesson.bundle / "audio/narration.m4a", "broken");
    ProjectBundle(lesson.bundle).save(p, {}, {});
    EXPECT_EQ(LessonMediaValidation::validate(lesson.bundle),
        (LessonMediaValidation::Failure { "audio/narration.m4a", "Audio is incomplete — resending" }));
    // Mending the narration lets the second failure show.
    writeFile(lesson.bundle / "audio/narration.m4a", readFile(TinyMedia::get().narration));
    EXPECT_EQ(LessonMediaValidation::validate(lesson.bundle),
        (LessonMediaValidation::Failure { "media/clip.mp4", "Webcam video is incomplete — resending" }));
    // A stand-in file (a resent copy waiting beside the bundle) is checked in its place.
    EXPECT_FALSE(
        LessonMediaValidation::validate(lesson.bundle, { { "media/clip.mp4", TinyMedia::get().video } }));

    // The clip in the bundle is still broken, yet the path that leaves the bundle is reported; it
    // also sorts first, '.' before 'm'.
    p.audioSegments.push_back({ "../outside.m4a", 1 });
    ProjectBundle(lesson.bundle).save(p, {}, {});
    EXPECT_EQ(LessonMediaValidation::validate(lesson.bundle),
        (LessonMediaValidation::Failure { "../outside.m4a", "Unsafe media path." }));
    EXPECT_FALSE(projectMediaPathsAreSafe(p));

    Project paths;
    MediaSource canvas;
    canvas.kind = SourceKind::canvas;
    paths.sources.push_back(canvas);
    EXPECT_TRUE(projectMediaPathsAreSafe(paths)) << "an empty canvas path is fine";
    // The path is still empty; only the kind changed, so the exemption belongs to the canvas.
    paths.sources[0].kind = SourceKind::photo;
    EXPECT_FALSE(projectMediaPathsAreSafe(paths));
    // With the source's path now good, the absolute notes path is the only reason left to refuse.
    paths.sources[0].path = "media/a.png";
    paths.notesBackground = NotesImage { "/etc/passwd" };
    EXPECT_FALSE(projectMediaPathsAreSafe(paths));
}

} // namespace
} // namespace glyphory::test
