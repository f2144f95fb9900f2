// glyphoryctl's media commands, run as a user would.

#include "tests/render/media/MediaFixtures.h"

#include <QImage>

#include <gtest/gtest.h>

namespace glyphory {
namespace {

// Runs glyphoryctl as a process on a small generated movie and checks exit codes, printed text and
// the pictures written. The good calls come first, then a table of refused ones, each of which
// must exit with an error and say why. The movie is 64×48, lasts 2 s and has no sound, and the
// expected sizes and lengths follow from that.
TEST(CtlMedia, FrameDurationAndRefusals)
{
    test::TempDir dir;
    const auto movie = dir / "clip.mp4";
    test::ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-c:v", "libx264", "-preset",
        "ultrafast", "-pix_fmt", "yuv420p", movie.string() });

    const auto png = dir / "frame.png";
    auto r = test::runCtl(
        { "video-frame", movie.string(), "--at", "1.5", "--max-pixel", "32", "-o", png.string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QImage image(QString::fromStdString(png.string()));
    // The limit applies to the longer side: 64 becomes 32, and 48 is halved with it to 24.
    EXPECT_EQ(image.size(), QSize(32, 24));

    r = test::runCtl({ "video-frame", movie.string(), "--poster", "-o", png.string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Without --max-pixel the picture keeps its full size. It replaces the smaller frame in the
    // same file, so a stale picture would show as 32×24.
    EXPECT_EQ(QImage(QString::fromStdString(png.string())).size(), QSize(64, 48));

    r = test::runCtl({ "media-duration", movie.string() });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "2.000000\n");
    r = test::runCtl({ "media-duration", movie.string(), "--audio" });
    // A movie without a sound stream has an audio length of zero.
    EXPECT_EQ(r.out, "0.000000\n");

    struct Refusal {
        std::vector<std::string> args;
        std::string says;
    };
    // "nan" is listed beside "soon" because many number parsers accept it, yet it names no time.
    const Refusal refusals[] = {
        { { "video-frame", (dir / "none.mp4").string(), "-o", png.string() }, "No picture could be read" },
        { { "video-frame", movie.string(), "--at", "soon", "-o", png.string() }, "--at must be a number" },
        { { "video-frame", movie.string(), "--at", "nan", "-o", png.string() }, "--at must be a number" },
        { { "video-frame", movie.string(), "--max-pixel", "0", "-o", png.string() },
            "--max-pixel must lie within" },
        { { "video-sound", (dir / "no-bundle").string(), "-o", (dir / "x.wav").string() }, "Cannot open" },
    };
    for (const auto& c : refusals) {
        r = test::runCtl(c.args);
        EXPECT_NE(r.exitCode, 0) << c.args[1];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The refused video-sound call must not leave an empty or partial output behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
}

} // namespace
} // namespace glyphory
