#pragma once
// Lessons the preview tests load: a bare lesson of a given length (no sources, quick to write),
// and the glyphoryctl sample lesson (photo, video, web page, note ink, narration), optionally
// with a plain magenta selfie movie so the selfie spot can be probed.

#include "core/lesson/ProjectBundle.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace glyphory::test {

inline std::filesystem::path bareLesson(
    const std::filesystem::path& parent, double seconds, const std::string& name)
{
    std::filesystem::create_directories(parent);
    const ProjectBundle bundle = ProjectBundle::create(parent, name);
    Project p;
    p.id = Uuid::random();
    p.name = name;
    p.duration = seconds;
    bundle.save(p, {}, {});
    return bundle.url();
}

inline std::filesystem::path sampleLesson(const std::filesystem::path& parent, bool selfie)
{
    const ProcessResult made = runCtl({ "sample-lesson", parent.string(), "--seconds", "9" });
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::string path = made.out;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    std::filesystem::path bundle(path);
    if (selfie) {
        std::filesystem::create_directories(bundle / "video");
        const ProcessResult movie = runProcess("ffmpeg",
            { "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                "color=c=0xFF00FF:size=320x240:rate=24:duration=9", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                (bundle / "video" / "selfie.mp4").string() });
        EXPECT_EQ(movie.exitCode, 0) << movie.err;
        ProjectBundle(bundle).updateProject([](Project& p) { p.videoPath = "video/selfie.mp4"; });
    }
    return bundle;
}

} // namespace glyphory::test
