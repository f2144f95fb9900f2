// Media from a lesson is opened as a plain file of a known container: a playlist or a concat
// script posing as a movie cannot make us read other files.

#include "core/media/FFmpeg.h"

#include "tests/render/media/MediaFixtures.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

TEST(OpenInput, KnownContainersOpenAndPlaylistsAndScriptsAreRefused)
{
    test::TempDir dir;
    const auto secret = dir / "secret.wav";
    test::ffmpeg({ "-f", "lavfi", "-i", "sine=duration=0.2", secret.string() });
    for (const char* name : { "a.mp4", "a.m4a", "a.mov", "a.wav", "a.caf", "a.mkv" }) {
        const auto file = dir / name;
        test::ffmpeg({ "-f", "lavfi", "-i", "sine=duration=0.2", "-c:a",
            std::string(name).ends_with(".wav") || std::string(name).ends_with(".caf") ? "pcm_s16le" : "aac",
            file.string() });
        EXPECT_NO_THROW(ffmpeg::openInputFile(file)) << name;
    }

    struct Case {
        const char* name;
        std::string text;
    };
    const auto segment = dir / "segment.ts";
    test::ffmpeg(
        { "-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "aac", "-f", "mpegts", segment.string() });
    // Names a lesson could give its media; the texts open the files beside them.
    const Case hostile[] = {
        { "concat.mp4", "ffconcat version 1.0\nfile 'secret.wav'\n" },
        { "playlist.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nsegment.ts\n#EXT-X-ENDLIST\n" },
    };
    for (const Case& c : hostile) {
        const auto file = dir / c.name;
        test::writeFile(file, c.text);
        EXPECT_THROW(ffmpeg::openInputFile(file), ffmpeg::MediaError) << c.name;
    }
}

} // namespace
} // namespace glyphory
