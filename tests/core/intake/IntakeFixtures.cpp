/*
 * Builds lesson bundles on disk for the tests and reads folder trees back as plain values. Every
 * bundle copies its clip and narration from one shared set of ffmpeg encodes, so the cost of
 * encoding is paid once however many lessons a test makes. The tree readers use paths relative to
 * the root with forward slashes, so a sent bundle and its landed copy compare with == although
 * they lie in different folders.
 */
#include "IntakeFixtures.h"

#include "core/lesson/ProjectBundle.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace glyphory::test {

namespace fs = std::filesystem;

const TinyMedia& TinyMedia::get()
{
    // The first caller encodes all three files and later callers get the same paths. A failed
    // encode fails the running test but still counts as done, so it is not tried again.
    static TinyMedia media;
    static std::once_flag once;
    std::call_once(once, [] {
        // Static because the paths kept in `media` point into this folder and must stay valid
        // after the lambda returns.
        static TempDir dir;
        media.video = dir / "clip.mp4";
        media.narration = dir / "narration.m4a";
        media.faststartVideo = dir / "faststart.mp4";
        // -y lets ffmpeg overwrite without asking, so a run cannot stop at a prompt.
        const auto quiet = std::vector<std::string> { "-hide_banner", "-loglevel", "error", "-y" };
        auto run = [&](std::vector<std::string> args) {
            args.insert(args.begin(), quiet.begin(), quiet.end());
            const auto r = runProcess("ffmpeg", args);
            if (r.exitCode != 0)
                ADD_FAILURE() << "ffmpeg failed: " << r.err;
        };
        run({ "-f", "lavfi", "-i", "testsrc=size=64x48:rate=24:duration=0.5", "-c:v", "libx264", "-preset",
            "ultrafast", "-pix_fmt", "yuv420p", media.video.string() });
        run({ "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-c:a", "aac",
            media.narration.string() });
        run({ "-f", "lavfi", "-i", "testsrc=size=64x48:rate=24:duration=0.5", "-c:v", "libx264", "-preset",
            "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", media.faststartVideo.string() });
    });
    return media;
}

// The parent folders are created as needed, but copy_file throws when its target exists, so one
// parent can take each lesson name only once.
PadLesson PadLesson::make(const fs::path& parent, const std::string& name, std::size_t extraBytes)
{
    PadLesson lesson;
    lesson.bundle = parent / (name + ".glyphory");
    fs::create_directories(lesson.bundle / "media");
    fs::create_directories(lesson.bundle / "audio");
    const auto& media = TinyMedia::get();
    fs::copy_file(media.video, lesson.bundle / "media/clip.mp4");
    fs::copy_file(media.narration, lesson.bundle / "audio/narration.m4a");
    if (extraBytes > 0) {
        std::string extra(extraBytes, '\0');
        // A pattern that repeats every 256 bytes: it starts 7, 138, 13 (269 & 0xFF). 131 is odd,
        // so each byte value comes once per period and misplaced bytes usually show in a
        // comparison.
        for (std::size_t i = 0; i < extra.size(); ++i)
            extra[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        writeFile(lesson.bundle / "media/extra.bin", extra);
    }
    Project& p = lesson.project;
    p.id = Uuid::random();
    p.name = name;
    p.duration = 0.5;
    MediaSource clip;
    clip.id = Uuid::random();
    clip.path = "media/clip.mp4";
    clip.kind = SourceKind::video;
    p.sources.push_back(clip);
    p.audioSegments.push_back(AudioSegment { "audio/narration.m4a", 0 });
    ProjectBundle(lesson.bundle).save(p, {}, {});
    return lesson;
}

std::map<std::string, std::string> readTree(const fs::path& root)
{
    // Folders leave no entry here, so an empty one has to be checked through listTree or on its
    // own.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).generic_string()] = readFile(entry.path());
    return files;
}

std::vector<std::string> listTree(const fs::path& root)
{
    // A missing root gives an empty list instead of an exception, so "nothing was created" can be
    // tested directly. The sort is needed because directory iteration has no fixed order.
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().lexically_relative(root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace glyphory::test
