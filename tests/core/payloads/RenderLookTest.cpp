/*
 * Pins down the text that RenderLook writes for an export request and the short key that goes with
 * it. The tests start from one plain request, change settings on it, and compare the resulting
 * text or key with fixed strings or with the plain key. Two tables work as a pair: settings
 * spelled out at their default must leave the key alone, while settings that alter the picture
 * must show up in the text and move the key. The hash, hex and number helpers get their own tests,
 * since a change in their output format would alter text or keys.
 */
#include "core/wire/RenderLook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace glyphory {
namespace {

// Sets just the four leading fields, so the optional settings stay absent and the text shows what
// RenderLook writes in their place: five "nil" entries, a crop of 1.0|0.5|0.5 and the style
// openBook.
MacExportRequestPayload plainRequest()
{
    return MacExportRequestPayload { *Uuid::parse("6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B"), 1080, "auto",
        true };
}

TEST(RenderLook, ReproducesTheWorkedExamples)
{
    const auto plain = plainRequest();
    const std::string plainText
        = "look-2026-10-24-export-speed-2|1080|auto|true|nil|nil|nil|nil|nil|1.0|0.5|0.5|true|"
          "videoChoice:false|style:openBook";
    EXPECT_EQ(RenderLook::canonicalText(plain), plainText);
    // The length catches a stray or missing character: 30 for the version, 52 for the fields up to
    // the sound flag, 18 for "|videoChoice:false" and 15 for "|style:openBook" make 115.
    EXPECT_EQ(plainText.size(), 115u);
    EXPECT_EQ(RenderLook::key(plain), "85d64d6d26a7c0ad");
    EXPECT_EQ(RenderLook::version.size(), 30u);

    // The id is random on purpose: the key below is a fixed string, so the test would fail from
    // run to run if the lesson id took part in it.
    MacExportRequestPayload r { Uuid::random(), 2160, "portrait", false };
    r.selfieMirrored = true;
    r.selfiePlacement = "edgeTopLeft";
    r.selfieSize = "large";
    r.selfieShape = "circle";
    r.selfieFlipVertical = false;
    r.selfieUpsideDown = true;
    r.selfieCrop = SelfieCrop { 1.25, 0.4, 0.6 };
    r.videoSound = false;
    r.videoSoundChosen = true;
    r.stageStyle = "dolly";
    r.exportSharpen = true;
    r.cardShadow = ShadowSettings { 0.5, 0.3, 0.5 };
    r.aspect = "tall";
    r.tallLayout = "bubble";
    r.tallStyle = "bare";
    // Shows where optional pieces go. "upsideDown:true" sits between the vertical flip and the
    // crop, and the labelled pieces follow the style. None of these leaves a "nil" behind when
    // absent, as the plain text above shows.
    EXPECT_EQ(RenderLook::canonicalText(r),
        "look-2026-10-24-export-speed-2|2160|portrait|false|true|edgeTopLeft|large|circle|false|upsideDown:"
        "true|"
        "1.25|0.4|0.6|false|videoChoice:true|style:dolly|sharpen:true|card:0.5,0.3,0.5|aspect:tall|"
        "tallLayout:bubble|tallStyle:bare");
    EXPECT_EQ(RenderLook::key(r), "3e5dbbd7ab6b6eee");
}

TEST(RenderLook, Fnv1a64MatchesPublishedVectors)
{
    const std::pair<const char*, std::uint64_t> vectors[] = {
        { "", 0xcbf29ce484222325ull },
        { "a", 0xaf63dc4c8601ec8cull },
        { "foobar", 0x85944171f73967e8ull },
    };
    for (const auto& [text, hash] : vectors)
        EXPECT_EQ(RenderLook::fnv1a64(text), hash) << text;
    // Bytes above 0x7F are hashed as unsigned bytes, not sign-extended chars.
    EXPECT_NE(RenderLook::fnv1a64("\xE9"), RenderLook::fnv1a64("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xE9"));

    // Leading zeros are not padded, so 0x0000000000abc0ff gives six digits, and zero still gives
    // one digit rather than an empty string.
    EXPECT_EQ(RenderLook::hex(0x0000000000abc0ffull), "abc0ff");
    EXPECT_EQ(RenderLook::hex(0), "0");
    EXPECT_EQ(RenderLook::hex(0xffffffffffffffffull), "ffffffffffffffff");
}

TEST(RenderLook, NumbersUseTheShortestDigitsThatReadBack)
{
    // Whole numbers keep a ".0" and 0.0001 stays in plain notation, while 1e-05 switches to an
    // exponent of at least two digits. 0.1 + 0.2 needs 17 digits, because "0.3" would read back as
    // a different double.
    const std::pair<double, const char*> cases[] = {
        { 1.0, "1.0" },
        { 0.5, "0.5" },
        { 1.25, "1.25" },
        { 0.3, "0.3" },
        { 0.0, "0.0" },
        { -0.25, "-0.25" },
        { 0.50001, "0.50001" },
        { 0.0001, "0.0001" },
        { 1e-05, "1e-05" },
        { 2.5e-07, "2.5e-07" },
        { -3e-06, "-3e-06" },
        { 100.0, "100.0" },
        { 0.1 + 0.2, "0.30000000000000004" },
        { 12345.5, "12345.5" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(RenderLook::number(value), text) << text;
    EXPECT_EQ(RenderLook::number(std::nan("")), "nan");
}

TEST(RenderLook, ExplicitDefaultsGiveTheSameKeyAsAbsentSettings)
{
    const std::string plainKey = RenderLook::key(plainRequest());
    const std::function<void(MacExportRequestPayload&)> sameAsAbsent[] = {
        [](auto& r) { r.stageStyle = "openBook"; },
        [](auto& r) { r.aspect = "wide"; },
        [](auto& r) { r.tallLayout = "camTop"; },
        [](auto& r) { r.tallStyle = "flat"; },
        [](auto& r) {
            // These are the numbers an absent crop is written as, so the text comes out the same.
            r.selfieCrop = SelfieCrop { 1.0, 0.5, 0.5 };
        },
        [](auto& r) {
            // A shadow with 0.5 in all three places counts as absent and writes no piece. The next
            // test moves one value to 0.50001 and the piece appears.
            r.cardShadow = ShadowSettings { 0.5, 0.5, 0.5 };
        },
        [](auto& r) {
            r.inkShadow = ShadowSettings { 0.5, 0.5, 0.5 };
        },
        [](auto& r) { r.videoSound = true; },
        [](auto& r) { r.videoSoundChosen = false; },
        [](auto& r) { r.exportSharpen = false; },
        [](auto& r) { r.selfieUpsideDown = false; },
        [](auto& r) {
            // Neither which lesson is exported nor where a transfer resumes may affect the key.
            r.lessonID = Uuid::random();
            r.resumeOffset = 123456;
        },
    };
    for (std::size_t i = 0; i < std::size(sameAsAbsent); ++i) {
        // A fresh request for each case keeps one change from hiding or adding to another.
        auto r = plainRequest();
        sameAsAbsent[i](r);
        EXPECT_EQ(RenderLook::key(r), plainKey) << "case " << i << ": " << RenderLook::canonicalText(r);
    }
}

TEST(RenderLook, EverySettingThatChangesTheVideoChangesTheText)
{
    struct Case {
        std::function<void(MacExportRequestPayload&)> change;
        const char* piece; // must appear in the canonical text
    };
    // The match with a default is exact: "Wide" is written out although "wide" is left out. An
    // explicit false for selfieMirrored also differs from an absent value, which stays "nil". The
    // height is written as given, so -720 appears unclamped.
    const Case cases[] = {
        { [](auto& r) { r.exportSharpen = true; }, "|style:openBook|sharpen:true" },
        { [](auto& r) { r.selfieMirrored = false; }, "|true|false|nil|" },
        { [](auto& r) { r.selfieFlipVertical = false; }, "|nil|false|1.0|" },
        { [](auto& r) { r.aspect = "Wide"; }, "|aspect:Wide" },
        { [](auto& r) {
             r.cardShadow = ShadowSettings { 0.5, 0.5, 0.50001 };
         },
            "|card:0.5,0.5,0.50001" },
        { [](auto& r) {
             r.inkShadow = ShadowSettings { 0, 1, 0.25 };
         },
            "|ink:0.0,1.0,0.25" },
        { [](auto& r) { r.stageBackground = "chromaGreen"; }, "|videoChoice:false|stage:chromaGreen|style:" },
        { [](auto& r) {
             r.selfieCrop = SelfieCrop { 2, 0.00001, 0.5 };
         },
            "|2.0|1e-05|0.5|" },
        { [](auto& r) { r.outputHeight = -720; }, "speed-2|-720|auto|" },
        { [](auto& r) { r.tallStyle = "bare"; }, "|tallStyle:bare" },
    };
    const std::string plainKey = RenderLook::key(plainRequest());
    for (const auto& c : cases) {
        auto r = plainRequest();
        c.change(r);
        const std::string text = RenderLook::canonicalText(r);
        // Several pieces include their neighbours, such as "|nil|false|1.0|", so the search also
        // checks that the value lands in the right position.
        EXPECT_NE(text.find(c.piece), std::string::npos) << c.piece << " not in " << text;
        EXPECT_NE(RenderLook::key(r), plainKey) << c.piece;
    }
}

} // namespace
} // namespace glyphory
