/*
 * Checks how the look carried by an export request is written into a lesson's project file.
 * carriesLook decides whether there is anything to write, and writeRequestLook then changes the
 * project on disk. Most cases go through written, which seeds a fresh lesson, applies one edited
 * request and reads the project back. Since the seeded values differ from the requested ones, a
 * kept value can be told from a written one. The last tests cover what must leave the file alone,
 * a lesson still being recorded, and the log line.
 */
#include "core/tabletexport/RequestLook.h"
#include "tests/core/tabletexport/ExportFilesFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace glyphory::test {
namespace {
namespace fs = std::filesystem;

const std::string kID = "0E0E0E0E-1111-4111-8111-111111111111";
using Edit = std::function<void(MacExportRequestPayload&)>;

// A request with a lesson, a height and an orientation but no look. Each case edits a fresh one,
// so its edit is the only difference.
MacExportRequestPayload bare()
{
    MacExportRequestPayload r;
    r.lessonID = *Uuid::parse(kID);
    r.outputHeight = 1080;
    r.orientation = "portrait";
    return r;
}

TEST(RequestLookWrite, TriggerFields)
{
    // Presence counts, not the value: false, an empty text, ShadowSettings::none and even an
    // unknown placement each make the request carry a look.
    const std::pair<const char*, Edit> triggers[] = {
        { "videoSound", [](auto& r) { r.videoSound = false; } },
        { "selfieMirrored", [](auto& r) { r.selfieMirrored = false; } },
        { "selfieCrop", [](auto& r) { r.selfieCrop = SelfieCrop {}; } },
        { "selfiePlacement", [](auto& r) { r.selfiePlacement = "nonsense"; } },
        { "stageStyle", [](auto& r) { r.stageStyle = "flat"; } },
        { "aspect", [](auto& r) { r.aspect = "tall"; } },
        { "tallLayout", [](auto& r) { r.tallLayout = "bubble"; } },
        { "tallStyle", [](auto& r) { r.tallStyle = "bare"; } },
        { "cardShadow", [](auto& r) { r.cardShadow = ShadowSettings::none; } },
        { "inkShadow", [](auto& r) { r.inkShadow = ShadowSettings::none; } },
        { "selfieSize", [](auto& r) { r.selfieSize = "large"; } },
        { "selfieShape", [](auto& r) { r.selfieShape = "circle"; } },
        { "selfieFlipVertical", [](auto& r) { r.selfieFlipVertical = false; } },
        { "selfieUpsideDown", [](auto& r) { r.selfieUpsideDown = false; } },
        { "stageBackground", [](auto& r) { r.stageBackground = ""; } },
        { "exportSharpen", [](auto& r) { r.exportSharpen = false; } },
    };
    for (const auto& [what, edit] : triggers) {
        auto r = bare();
        edit(r);
        EXPECT_TRUE(carriesLook(r)) << what;
    }
    // Fields that do not count as a look. The height and orientation set by bare are among them,
    // and so is videoSoundChosen when it comes without videoSound.
    const std::pair<const char*, Edit> others[] = {
        { "nothing", [](auto&) {} },
        { "videoSoundChosen alone", [](auto& r) { r.videoSoundChosen = true; } },
        { "delivery and render settings",
            [](auto& r) {
                r.resumeOffset = 5;
                r.removePenTaps = true;
                r.outputHeight = 2160;
                r.orientation = "landscape";
            } },
    };
    for (const auto& [what, edit] : others) {
        auto r = bare();
        edit(r);
        EXPECT_FALSE(carriesLook(r)) << what;
    }
}

// The lesson before every case: a look of its own, stage background set.
void seed(Project& p)
{
    // These differ from what the cases below send: openBook against dolly, or "studio" against
    // "chroma". Size, aspect, tall layout and tall style are left unset, so the tests also cover
    // lessons where those are absent.
    p.stageStyle = StageStyle::openBook;
    p.selfiePlacement = SelfiePlacement::edgeTopLeft;
    p.selfieShape = SelfieShape::rounded;
    p.stageBackground = "studio";
    p.videoSound = true;
    p.videoSoundChosen = false;
    p.exportSharpen = false;
}

// The lesson after the request was written into a seeded copy of it.
Project written(const Edit& edit)
{
    // The folder lives only as long as this call. The project is loaded and returned by value, so
    // the result does not depend on the files.
    TempDir dir;
    const auto bundle = makeExportLesson(dir.path(), kID, "Look");
    ProjectBundle(bundle).updateProject(seed);
    auto r = bare();
    edit(r);
    writeRequestLook(bundle, r);
    return ProjectBundle(bundle).loadProject();
}

// A look text as the lesson holds it: its raw value, or "absent".
template<class E> std::function<std::string(const Project&)> textOf(std::optional<E> Project::*field)
{
    // The member pointer is captured by value because the returned function outlives this call.
    return
        [field](const Project& p) { return p.*field ? std::string(json::rawValue(*(p.*field))) : "absent"; };
}

TEST(RequestLookWrite, LookTextsAreWrittenWhenTheyNameACase)
{
    using Text = std::optional<std::string> MacExportRequestPayload::*;
    // Pointers to the request's members let one loop set each text in turn, paired with a function
    // that reads the matching lesson field.
    struct Field {
        const char* name;
        Text text;
        std::function<std::string(const Project&)> stored;
        const char* valid;
        const char* invalid; // no raw value: the lesson's value stays
    };
    const Field fields[] = {
        { "stageStyle", &MacExportRequestPayload::stageStyle, textOf(&Project::stageStyle), "dolly",
            "Dolly" },
        { "selfiePlacement", &MacExportRequestPayload::selfiePlacement, textOf(&Project::selfiePlacement),
            "sidePanel", "notesTopRight" }, // an older name
        { "selfieSize", &MacExportRequestPayload::selfieSize, textOf(&Project::selfieSize), "small", "tiny" },
        { "selfieShape", &MacExportRequestPayload::selfieShape, textOf(&Project::selfieShape), "circle", "" },
        { "aspect", &MacExportRequestPayload::aspect, textOf(&Project::aspect), "tall", "square" },
        { "tallLayout", &MacExportRequestPayload::tallLayout, textOf(&Project::tallLayout), "camBottom",
            "cam" },
        { "tallStyle", &MacExportRequestPayload::tallStyle, textOf(&Project::tallStyle), "bare", "Bare" },
    };
    // Seeded in memory with the same function as the lesson on disk, so it can stand for the
    // lesson before the request.
    Project before;
    seed(before);
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        for (const bool valid : { true, false }) {
            const std::string text = valid ? f.valid : f.invalid;
            const Project after = written([&](MacExportRequestPayload& r) { r.*f.text = text; });
            // A valid text must arrive as sent. An invalid one changes nothing: "Dolly" differs
            // from "dolly" only in case, and the style stays openBook.
            EXPECT_EQ(f.stored(after), valid ? text : f.stored(before)) << '"' << text << '"';
            // Every other look text is kept.
            for (const Field& other : fields) {
                // Comparing addresses works because both loops walk the same array by reference.
                if (&other == &f)
                    continue;
                EXPECT_EQ(other.stored(after), other.stored(before)) << other.name;
            }
        }
    }
}

TEST(RequestLookWrite, AppliesTheRequestToTheLesson)
{
    struct Case {
        const char* what;
        Edit edit;
        std::function<void(const Project&)> expect;
    };
    // Stage background follows another rule than the look texts above: when a request carries a
    // look but no background, the lesson's own is cleared, not kept.
    const Case cases[] = {
        { "an absent stage background clears the lesson's", [](auto& r) { r.stageStyle = "dolly"; },
            [](const Project& p) { EXPECT_EQ(p.stageBackground, std::nullopt); } },
        { "a present stage background is written as sent", [](auto& r) { r.stageBackground = "chroma"; },
            [](const Project& p) { EXPECT_EQ(p.stageBackground, "chroma"); } },
        { "video sound takes its choice along",
            [](auto& r) {
                r.videoSound = false;
                r.videoSoundChosen = true;
            },
            [](const Project& p) {
                EXPECT_EQ(p.videoSound, false);
                EXPECT_EQ(p.videoSoundChosen, true);
            } },
        { "the choice without video sound is not written",
            [](auto& r) {
                // Dropped, because videoSound is absent: both sound fields keep their seeded
                // values, true and false. The other edits make the request carry a look, so the
                // write does happen.
                r.videoSoundChosen = true;
                r.selfieMirrored = true;
                r.selfieFlipVertical = true;
                r.selfieUpsideDown = false;
                r.exportSharpen = true;
                r.selfieCrop = SelfieCrop { 2, 0.25, 0.75 };
                r.inkShadow = ShadowSettings::strong;
            },
            [](const Project& p) {
                EXPECT_EQ(p.videoSound, true);
                EXPECT_EQ(p.videoSoundChosen, false);
                EXPECT_EQ(p.selfieMirrored, true);
                EXPECT_EQ(p.selfieFlipVertical, true);
                EXPECT_EQ(p.selfieUpsideDown, false);
                EXPECT_EQ(p.exportSharpen, true);
                EXPECT_EQ(p.selfieCrop, (SelfieCrop { 2, 0.25, 0.75 }));
                EXPECT_EQ(p.inkShadow, ShadowSettings::strong);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.expect(written(c.edit));
    }

    // Without a trigger field the lesson file is not touched at all (a write would replace it).
    TempDir dir;
    const ProjectBundle bundle(makeExportLesson(dir.path(), kID, "Look"));
    struct stat before { };
    // Stops the test if the file cannot be examined, since the comparison below would then mean
    // nothing.
    ASSERT_EQ(::stat(bundle.projectURL().c_str(), &before), 0);
    auto r = bare();
    // The choice alone is not a trigger field, so this call must return without writing.
    r.videoSoundChosen = true;
    writeRequestLook(bundle.url(), r);
    struct stat after { };
    ASSERT_EQ(::stat(bundle.projectURL().c_str(), &after), 0);
    // The inode shows whether the file was replaced by a new one, and the modification time would
    // give away a rewrite in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(RequestLookWrite, RefusesALessonStillBeingRecorded)
{
    TempDir dir;
    const ProjectBundle bundle(makeExportLesson(dir.path(), kID, "Live"));
    // A journal beside the project marks the lesson as still being recorded. One line break is
    // enough, so an entry is not needed.
    writeFile(bundle.journalURL(), "\n");
    const auto before = readFile(bundle.projectURL());
    auto r = bare();
    // A look field is needed here: a request without one writes nothing, and there would be
    // nothing to refuse.
    r.stageStyle = "dolly";
    // Handlers are tried in order, so the bundle's own error type is listed before the general
    // one. That way a raw storage error cannot pass for the sentence meant for the tablet.
    try {
        writeRequestLook(bundle.url(), r);
        ADD_FAILURE() << "written";
    } catch (const ProjectBundleError& e) {
        ADD_FAILURE() << "raw error: " << e.what();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
            "This lesson is still being recorded on the Mac; finish the recording, then export it again.");
    }
    // The refusal must come before any change, so the project file is compared byte for byte.
    EXPECT_EQ(readFile(bundle.projectURL()), before);
}

TEST(RequestLookWrite, SettingsLogLine)
{
    auto r = bare();
    // Absent fields print in two ways: the flags as nil and the texts as unchanged.
    EXPECT_EQ(exportSettingsLogLine(r),
        "Export settings from iPad: mirrored=nil placement=unchanged size=unchanged shape=unchanged "
        "flipVertical=nil upsideDown=nil");
    r.selfieMirrored = true;
    // The log shows the text as it was sent, even one that names no placement and so would not be
    // written to the lesson.
    r.selfiePlacement = "bogus";
    r.selfieSize = "large";
    r.selfieShape = "circle";
    r.selfieFlipVertical = false;
    r.selfieUpsideDown = true;
    EXPECT_EQ(exportSettingsLogLine(r),
        "Export settings from iPad: mirrored=true placement=bogus size=large shape=circle "
        "flipVertical=false upsideDown=true");
}

} // namespace
} // namespace glyphory::test
