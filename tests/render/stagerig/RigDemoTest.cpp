// glyphoryctl rig-demo: a scene file becomes a picture; a bad scene is refused in words.

#include "tests/support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace glyphory::test;

TEST(RigDemoCommand, DrawsTheSceneAndRefusesBadOnes)
{
    TempDir dir;
    writeFile(dir / "scene.json", R"({ "width": 320, "height": 180, "background": "#FFFFFF", "overlay": false,
        "cards": [ { "frame": [80, 40, 160, 90], "yaw": 20, "cornerRadius": 10, "glow": true, "reflection": true,
                     "shadow": { "opacity": 0.5, "radius": 8, "offset": [0, -6] } } ] })");
    const ProcessResult ok
        = runCtl({ "rig-demo", (dir / "scene.json").string(), "-o", (dir / "out.png").string() });
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    const QImage out(QString::fromStdString((dir / "out.png").string()));
    // An image that failed to load has size 0x0, so this stops the test before the pixel reads
    // below go out of range.
    ASSERT_EQ(out.size(), QSize(320, 180));
    EXPECT_EQ(out.pixel(5, 5), qRgb(255, 255, 255)); // the stage colour, no vignette
    // The middle of the frame: 80 + 160 / 2 = 160 across and 40 + 90 / 2 = 85 down.
    EXPECT_NE(out.pixel(160, 85), qRgb(255, 255, 255)); // the card

    struct Case {
        const char* scene;
        // A fragment to find in the error output, so the rest of the wording can change freely.
        const char* says;
    };
    // "../secret.png" is never created, so matching the text tells a refusal of the path from a
    // plain missing file. In the last scene both frames are valid and only the second card's glow
    // is at fault.
    const Case cases[] = {
        { R"({ "cards": [ { "image": "../secret.png", "frame": [0, 0, 10, 10] } ] })",
            "inside the scene's folder" },
        { R"({ "width": 100000 })", "width" },
        { R"({ "cards": [ { "frame": [0, 0, -5, 10] } ] })", "frame" },
        { R"({ "cards": [ { "frame": [0, 0, 5, 5] }, { "frame": [0, 0, 5, 5], "glow": true } ] })",
            "first card" },
    };
    for (const Case& k : cases) {
        writeFile(dir / "bad.json", k.scene);
        const ProcessResult r
            = runCtl({ "rig-demo", (dir / "bad.json").string(), "-o", (dir / "bad.png").string() });
        EXPECT_EQ(r.exitCode, 1) << k.scene;
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        // Every case names the same output, so a picture left by one would fail the later ones
        // too.
        EXPECT_FALSE(std::filesystem::exists(dir / "bad.png"));
    }
}
