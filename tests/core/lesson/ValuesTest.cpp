// Derived values and rules of the lesson document.

#include "core/lesson/Project.h"
#include "core/lesson/SafePath.h"
#include "core/support/SessionClock.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace glyphory {
namespace {

TEST(StrokeValues, TimesComeFromTheFirstAndLastPointAsGiven)
{
    auto make = [](std::vector<StrokePoint> pts) {
        return Stroke::make(Uuid {}, Uuid {}, std::move(pts), ColourRole::pose, {}, StrokeOrigin::iPadApp,
            false, PhotoPane {});
    };
    EXPECT_EQ(make({}).tStart, 0);
    EXPECT_EQ(make({}).tEnd, 0);
    // The times 5, 3, 4 are out of order on purpose: tStart is the first, 5, not the smallest, and
    // tEnd is the last, 4, not the largest.
    const auto backwards = make({ { 5, 0, 0, 1 }, { 3, 0, 0, 1 }, { 4, 0, 0, 1 } });
    EXPECT_EQ(backwards.tStart, 5);
    EXPECT_EQ(backwards.tEnd, 4);
    EXPECT_FALSE(backwards.tRemoved);

    // Each copy differs in a single member, so equality must look inside the points and at the
    // drawing's bytes. A stroke that compared equal after such a change could pass for unchanged.
    auto other = backwards;
    other.points[1].pressure = 0.5;
    EXPECT_NE(other, backwards);
    other = backwards;
    other.pkDrawing = Bytes { 1 };
    EXPECT_NE(other, backwards);
}

TEST(StrokeValues, RoleColoursAndCues)
{
    EXPECT_EQ(colourRGB(ColourRole::neutral), (RGB { 0, 0, 0 }));
    EXPECT_EQ(colourRGB(ColourRole::lightDirection), (RGB { 240 / 255.0, 228 / 255.0, 66 / 255.0 }));
    EXPECT_EQ(colourCue(ColourRole::mistake), RoleCue::dashed);
    EXPECT_EQ(colourCue(ColourRole::technical), RoleCue::dotted);
    EXPECT_EQ(colourCue(ColourRole::pose), RoleCue::solid);
    // Text that is not a colour gives black instead of an error.
    EXPECT_EQ(rgbFromHex("#zz"), (RGB { 0, 0, 0 }));
    // A role added to or removed from the enum changes this count.
    EXPECT_EQ(json::allCases<ColourRole>().size(), 7u);
}

TEST(ProjectValues, OrderedSources)
{
    // Only the first id byte is set and the path is the same number as text, so joining the paths
    // shows the resulting order as a short string.
    auto src = [](std::uint8_t n) {
        MediaSource s;
        s.id.bytes[0] = n;
        s.path = std::to_string(n);
        return s;
    };
    auto id = [](std::uint8_t n) {
        Uuid u;
        u.bytes[0] = n;
        return u;
    };
    auto paths = [](const std::vector<MediaSource>& v) {
        std::string s;
        for (const auto& m : v)
            s += m.path;
        return s;
    };
    const std::vector<MediaSource> abc { src(1), src(2), src(3) };
    struct Case {
        std::vector<Uuid> order;
        const char* expected;
    };
    // Listed sources come first in the order given, then the rest in their own order. For 3, 9, 1
    // the unknown 9 is skipped, 3 and 1 lead and 2 follows: "312". A repeated id counts once, at
    // its first place, so 2, 1, 2 gives "213".
    const Case cases[] = {
        { {}, "123" },
        { { id(9) }, "123" },
        { { id(3), id(1) }, "312" },
        { { id(3), id(9), id(1) }, "312" },
        { { id(1), id(2), id(1) }, "123" },
        { { id(2), id(1), id(2) }, "213" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths(orderedSources(abc, c.order)), c.expected);

    // Two sources share id 2. Naming that id once brings both forward in their original order, "2"
    // then "b", and the unlisted 1 comes last. Neither twin may be lost.
    auto twin = src(2);
    twin.path = "b";
    EXPECT_EQ(paths(orderedSources({ src(1), src(2), twin }, { id(2) })), "2b1");
}

TEST(ProjectValues, VideoSoundEnabled)
{
    struct Case {
        std::optional<bool> sound, mute, chosen;
        bool expected;
    };
    // A stored true counts only together with chosen, as the fourth and last rows show. A stored
    // false wins over the recorded mute, and with nothing stored the mute alone turns the sound
    // on. Chosen without a stored value gives false.
    const Case cases[] = {
        { {}, {}, {}, false },
        { {}, true, {}, true },
        { false, true, {}, false },
        { true, {}, true, true },
        { {}, {}, true, false },
        { true, {}, {}, false },
    };
    for (const auto& c : cases) {
        Project p;
        p.videoSound = c.sound;
        p.recordedWithVideoMute = c.mute;
        p.videoSoundChosen = c.chosen;
        EXPECT_EQ(p.videoSoundEnabled(), c.expected);
    }
}

TEST(LookValues, ClampingRepairsCropsAndShadows)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // The first number is held to 1 to 3 and the other two to 0 to 1.
    EXPECT_EQ((SelfieCrop { 0.5, -1, 2 }.clamped()), (SelfieCrop { 1, 0, 1 }));
    // Infinity is treated like NaN and gets the default 0.5, not the nearer limit 1.
    EXPECT_EQ((SelfieCrop { nan, inf, nan }.clamped()), (SelfieCrop { 1, 0.5, 0.5 }));
    EXPECT_EQ((SelfieCrop { 5, 0.3, 0.7 }.clamped()), (SelfieCrop { 3, 0.3, 0.7 }));
    EXPECT_EQ((ShadowSettings { 2, -1, nan }.clamped()), (ShadowSettings { 1, 0, 0 }));
    // The presets must lie within the limits already, or clamping would quietly change a chosen
    // preset.
    for (const auto& s :
        { ShadowSettings::none, ShadowSettings::soft, ShadowSettings::standard, ShadowSettings::strong })
        EXPECT_EQ(s.clamped(), s);
    EXPECT_EQ(selfiePickerCases().size(), 8u);
    EXPECT_TRUE(isSidePanel(SelfiePlacement::sidePanelFull));
    EXPECT_EQ(displayName(SelfiePlacement::sidePanelFull), "Big Cam!");
}

TEST(RenderTargetValues, PresetsFillTheirDefaults)
{
    // An empty size and empty safe zones are filled in from the preset.
    const auto portrait = RenderTarget::make(AspectPreset::portrait4x5, {}, 30, {}, Codec::h264);
    EXPECT_EQ(portrait.resolution, (SizeF { 1080, 1350 }));
    EXPECT_EQ(portrait.safeZones, SafeZones::none);
    EXPECT_EQ(RenderTarget::make(AspectPreset::vertical9x16, {}, 30, {}, Codec::h264).safeZones,
        SafeZones::vertical);
    // Explicitly given zones win over the preset's default, so "none" must not be taken for "not
    // given".
    EXPECT_EQ(RenderTarget::make(AspectPreset::vertical9x16, {}, 30, SafeZones::none, Codec::h264).safeZones,
        SafeZones::none);

    const auto t = RenderTarget::make(AspectPreset::square1x1, SizeF { 720, 720 }, 60, {}, Codec::hevc);
    EXPECT_EQ(json::decode<RenderTarget>(json::encodeCompact(t)), t);
    auto j = json::Json::parse(json::encodeCompact(t));
    // The size is written as an array of two numbers, not as an object with named members.
    EXPECT_EQ(j["resolution"], json::Json::parse("[720.0, 720.0]"));
    // A missing codec is refused when reading; no default takes its place.
    j.erase("codec");
    EXPECT_THROW(json::decode<RenderTarget>(j.dump()), json::JsonError);
    EXPECT_FALSE(json::enumFromRaw<AspectPreset>("landscape"));
}

TEST(SafePaths, TheRuleAndResolution)
{
    // Empty pieces cannot climb out of the folder: a photo the tablet stored as "media//IMG.JPG"
    // belongs to the lesson.
    for (const char* ok :
        { "media/a.jpg", "a", "./media/a", "media/..a", "...", "a/./b", "a//b", "a/", "media//IMG.JPG" })
        EXPECT_TRUE(isSafeRelativePath(ok)) << ok;
    // A tilde is refused anywhere, not only at the start, and so is "a/../b", although it would
    // stay inside. Only a piece that is exactly ".." counts as climbing, which is why "..a" and
    // "..." pass above.
    for (const char* bad :
        { "", ".", "/etc/passwd", "~/x", "a~b", "..", "../a", "a/../b", "a/..", "a//..", "/", "//a" })
        EXPECT_FALSE(isSafeRelativePath(bad)) << bad;
    // The length is given because the text holds a null character. Without it the view would end
    // after "a", which is an acceptable path.
    EXPECT_FALSE(isSafeRelativePath(std::string_view("a\0b", 3)));

    test::TempDir dir;
    const auto bundle = dir / "L.glyphory";
    std::filesystem::create_directories(bundle / "media");
    std::filesystem::create_directories(dir / "L.glyphory2");
    test::writeFile(dir / "secret", "x");
    // Both links have names that the text rule accepts, so only following them on disk shows that
    // they lead out of the bundle.
    std::filesystem::create_symlink(dir / "secret", bundle / "media" / "link");
    std::filesystem::create_symlink(dir / "L.glyphory2", bundle / "media" / "sibling");
    // The file does not exist yet. weakly_canonical resolves the part of the path that does and
    // keeps the rest, so a path for a new file can be resolved too.
    EXPECT_EQ(
        resolveInside(bundle, "media/new.png"), std::filesystem::weakly_canonical(bundle / "media/new.png"));
    test::writeFile(bundle / "media" / "IMG.JPG", "x");
    EXPECT_EQ(
        resolveInside(bundle, "media//IMG.JPG"), std::filesystem::weakly_canonical(bundle / "media/IMG.JPG"));
    EXPECT_FALSE(resolveInside(bundle, "media//..//..//secret"));
    EXPECT_FALSE(resolveInside(bundle, "media/link")); // a link out of the bundle
    EXPECT_FALSE(resolveInside(bundle, "media/sibling/x")); // a folder whose name merely starts alike
    EXPECT_FALSE(resolveInside(bundle, "../secret"));
}

TEST(SessionClockTest, MonotonicAndConversions)
{
    double last = SessionClock::now();
    for (int i = 0; i < 1000; ++i) {
        const double now = SessionClock::now();
        // Equal readings are allowed, since two calls may fall within one tick of the clock.
        ASSERT_GE(now, last);
        last = now;
    }
    EXPECT_DOUBLE_EQ(SessionClock::seconds(1'500'000'000), 1.5);
    // The ticks are scaled by 125/3 before they become seconds: 1.5e9 × 125 / 3 = 62.5e9
    // nanoseconds, or 62.5 s.
    EXPECT_DOUBLE_EQ(SessionClock::seconds(1'500'000'000, 125, 3), 62.5);
}

} // namespace
} // namespace glyphory
