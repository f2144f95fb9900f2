/*
 * Checks how a finished render is named, tied to the state of its lesson by a fingerprint, and
 * later served or refused. A request's look is written into a lesson bundle and the fingerprint is
 * then read from that bundle, so the look must be written first. keepRenderCache puts a movie and
 * its fingerprint side by side, and renderCacheUsable accepts the movie only while the two are
 * intact and the fingerprint equals the one asked for. The last test needs no lesson: it works on
 * small text files and made-up fingerprints.
 */
#include "core/tabletexport/RenderCache.h"
#include "core/tabletexport/RequestLook.h"
#include "core/wire/RenderLook.h"
#include "tests/core/tabletexport/ExportFilesFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace glyphory::test {
namespace {
namespace fs = std::filesystem;

// Must parse as a UUID, since request() dereferences the result unchecked.
const std::string kID = "0D0D0D0D-1111-4111-8111-111111111111";

// The base look. Each call returns a fresh value, so a test can change its copy and still get the
// base again.
MacExportRequestPayload request()
{
    MacExportRequestPayload r;
    r.lessonID = *Uuid::parse(kID);
    r.outputHeight = 1080;
    r.orientation = "auto";
    r.stageStyle = "flat";
    r.selfieMirrored = true;
    r.stageBackground = "chroma";
    // Present, so writing this request again undoes each change below.
    r.selfieCrop = SelfieCrop {};
    r.cardShadow = ShadowSettings::standard;
    r.videoSound = true;
    return r;
}

TEST(ExportFilesRenderCache, NamedByTheAskedHeightAndTheLookKey)
{
    auto r = request();
    r.outputHeight = 999; // rendered at 1080, named as asked
    // The expected name takes its key from RenderLook::key, so this fixes where height and key
    // stand in the name, not what the key looks like.
    EXPECT_EQ(renderCachePath("/x/ID", r), fs::path("/x/ID/999-" + RenderLook::key(r) + ".mp4"));
    // The suffix goes after the whole file name; ".mp4" is kept, not replaced.
    EXPECT_EQ(renderFingerprintPath("/x/ID/999-k.mp4"), fs::path("/x/ID/999-k.mp4.fingerprint"));
}

TEST(ExportFilesRenderCache, FingerprintFollowsTheLookButNotTheTitle)
{
    TempDir dir;
    const auto bundle = makeExportLesson(dir.path(), kID, "Before");
    writeRequestLook(bundle, request());
    const std::string written = renderFingerprint(bundle);
    EXPECT_EQ(written.size(), 64u);

    // The same look written again, or a new title, leave it.
    writeRequestLook(bundle, request());
    EXPECT_EQ(renderFingerprint(bundle), written);
    ProjectBundle(bundle).updateProject([](Project& p) { p.title = "After"; });
    EXPECT_EQ(renderFingerprint(bundle), written);

    // Any change of the look moves it.
    const std::pair<const char*, std::function<void(MacExportRequestPayload&)>> changes[] = {
        { "stage style", [](MacExportRequestPayload& r) { r.stageStyle = "dolly"; } },
        { "mirroring", [](MacExportRequestPayload& r) { r.selfieMirrored = false; } },
        { "stage background cleared", [](MacExportRequestPayload& r) { r.stageBackground.reset(); } },
        { "crop",
            [](MacExportRequestPayload& r) {
                r.selfieCrop = SelfieCrop { 2, 0.5, 0.5 };
            } },
        { "card shadow", [](MacExportRequestPayload& r) { r.cardShadow = ShadowSettings::strong; } },
        { "video sound", [](MacExportRequestPayload& r) { r.videoSound = false; } },
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        writeRequestLook(bundle, request());
        // Each change starts from the base look, so changes don't pile up. That the value comes
        // back also shows it depends on what the look is, not on how often it was written.
        ASSERT_EQ(renderFingerprint(bundle), written);
        auto r = request();
        change(r);
        writeRequestLook(bundle, r);
        EXPECT_NE(renderFingerprint(bundle), written);
    }
    // So does a change made on the desktop after the cache was kept.
    writeRequestLook(bundle, request());
    // Set in the project directly and not through a request, so the fingerprint must cover more
    // than what writeRequestLook writes.
    ProjectBundle(bundle).updateProject([](Project& p) { p.inkShadow = ShadowSettings::soft; });
    EXPECT_NE(renderFingerprint(bundle), written);
}

TEST(ExportFilesRenderCache, ServedOnlyWithItsOwnFingerprint)
{
    TempDir dir;
    const auto cache = dir / "1080-k.mp4";
    // As long as a real fingerprint; any text of that length will do, because it is only compared.
    const std::string fingerprint(64, 'a');
    writeFile(dir / "joined.mp4", "new movie");
    EXPECT_FALSE(renderCacheUsable(cache, fingerprint)) << "no cache";

    keepRenderCache(dir / "joined.mp4", cache, fingerprint);
    EXPECT_FALSE(fs::exists(dir / "joined.mp4"));
    EXPECT_EQ(readFile(cache), "new movie");
    EXPECT_TRUE(renderCacheUsable(cache, fingerprint));
    EXPECT_FALSE(renderCacheUsable(cache, std::string(64, 'b'))) << "the lesson changed since";

    // Each entry damages one thing. The edited fingerprint differs in its last character alone,
    // and the line break shows that the text is compared exactly, without trimming.
    const std::pair<const char*, std::function<void()>> spoils[] = {
        { "fingerprint edited",
            [&] { writeFile(renderFingerprintPath(cache), std::string(63, 'a') + "b"); } },
        { "fingerprint with a line break",
            [&] { writeFile(renderFingerprintPath(cache), fingerprint + "\n"); } },
        { "fingerprint gone (an older cache)", [&] { fs::remove(renderFingerprintPath(cache)); } },
        { "empty cache", [&] { writeFile(cache, ""); } },
        { "cache gone", [&] { fs::remove(cache); } },
    };
    for (const auto& [what, spoil] : spoils) {
        SCOPED_TRACE(what);
        writeFile(dir / "joined.mp4", "movie");
        keepRenderCache(dir / "joined.mp4", cache, fingerprint);
        // Every round keeps the cache anew, over whatever the last one spoiled. This check makes
        // sure the refusal below comes from the spoiling.
        ASSERT_TRUE(renderCacheUsable(cache, fingerprint));
        spoil();
        EXPECT_FALSE(renderCacheUsable(cache, fingerprint));
    }

    // Replacing a cache replaces its fingerprint; a failed move leaves no fingerprint behind.
    writeFile(dir / "joined.mp4", "other movie");
    // The last spoiling removed only the movie, not the fingerprint of a's beside it, so keeping
    // must overwrite that one with the c's.
    keepRenderCache(dir / "joined.mp4", cache, std::string(64, 'c'));
    EXPECT_EQ(readFile(cache), "other movie");
    EXPECT_FALSE(renderCacheUsable(cache, fingerprint));
    EXPECT_TRUE(renderCacheUsable(cache, std::string(64, 'c')));
    EXPECT_THROW(keepRenderCache(dir / "missing.mp4", cache, fingerprint), Error);
    EXPECT_FALSE(renderCacheUsable(cache, fingerprint));
    // The earlier movie is no longer served either: a failed replacement costs a new render, never
    // a movie under the wrong fingerprint.
    EXPECT_FALSE(renderCacheUsable(cache, std::string(64, 'c')));
}

} // namespace
} // namespace glyphory::test
