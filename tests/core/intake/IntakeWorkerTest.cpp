// The upload worker: resume answers, chunk writes, completion checks, naming, repairs and the
// refusals of hostile input, on real files.

#include "IntakeRig.h"

#include "core/intake/IncomingPaths.h"
#include "core/lesson/ProjectBundle.h"

#include <gtest/gtest.h>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

// Follows one lesson through the whole exchange, then repeats the completion and the query to see
// how the worker answers for a lesson that has already landed.
TEST(IntakeWorker, UploadLandsByteIdenticalWithACacheFolderAndIsAcknowledgedOnce)
{
    IntakeRig rig;
    const auto lesson = PadLesson::make(rig.pad, "Fractions", 10'000);
    rig.query(lesson);
    ASSERT_EQ(rig.events.resumeInfos.size(), 1u);
    EXPECT_FALSE(rig.events.resumeInfos[0].alreadyInLibrary);
    EXPECT_TRUE(rig.events.resumeInfos[0].have.empty());
    // A query carries an id and a file list but no name, so the manifest holds a placeholder until
    // a later message brings one.
    EXPECT_EQ(rig.worker->state().manifests.at(lesson.project.id).name, "Lesson from iPad");
    EXPECT_FALSE(fs::exists(rig.staging(lesson.project.id))) << "a query creates no folder";

    rig.sendAll(lesson);
    rig.complete(lesson);
    const fs::path landed = rig.lessons / "Fractions.glyphory";
    ASSERT_EQ(rig.events.arrivals, std::vector<fs::path> { landed });
    EXPECT_EQ(readTree(landed), readTree(lesson.bundle));
    // readTree skips folders, so the comparison above would pass without the cache folder; it is
    // checked by itself.
    EXPECT_TRUE(fs::is_directory(landed / "cache"));
    EXPECT_TRUE(fs::is_empty(landed / "cache"));
    EXPECT_FALSE(fs::exists(rig.staging(lesson.project.id)));
    ASSERT_EQ(rig.events.received.size(), 1u);

    // Completing again within 2 s repeats nothing; after 2 s the receipt goes out again.
    rig.clock.advance(1);
    // One second after the first receipt the repeat is swallowed. The next step brings the clock
    // to exactly two seconds, which already counts as late enough. The staging is gone by now, so
    // these completions are answered for the landed lesson.
    rig.complete(lesson);
    EXPECT_EQ(rig.events.received.size(), 1u);
    rig.clock.advance(1);
    rig.complete(lesson);
    EXPECT_EQ(rig.events.received.size(), 2u);
    rig.query(lesson);
    EXPECT_TRUE(rig.events.resumeInfos.back().alreadyInLibrary);
}

// Stages files in several states and checks which of them the next resume answer offers to
// continue from.
TEST(IntakeWorker, ResumeReportsStagedBytesButNeverJsonOrOversizedFiles)
{
    IntakeRig rig;
    const auto lesson = PadLesson::make(rig.pad, "Resume", 3'000);
    rig.query(lesson);
    const std::string extra = readFile(lesson.bundle / "media/extra.bin");
    // send() always runs to the end of the content, so this stages 3000 bytes in three chunks;
    // cutting the file to 1000 afterwards leaves what an interrupted transfer would. The filler
    // after the first 1000 bytes never matters.
    rig.send(lesson, "media/extra.bin", 0, 1000, extra.substr(0, 1000) + std::string(2000, 'x'));
    // Only the first chunk: send it alone.
    fs::resize_file(rig.staging(lesson.project.id) / "media/extra.bin", 1000);
    // Staged in full, yet missing from the answer below: the JSON documents are sent anew each
    // time.
    rig.send(lesson, "project.json");
    // A staged file larger than declared is not reported.
    writeFile(rig.staging(lesson.project.id) / "media/clip.mp4", std::string(1 << 20, 'z'));
    rig.query(lesson);
    const auto& have = rig.events.resumeInfos.back().have;
    // The whole map is compared, so project.json and the oversized clip must be absent, not just
    // listed with other values.
    EXPECT_EQ(have, (std::map<std::string, std::int64_t> { { "media/extra.bin", 1000 } }));

    // A chunk at 0 empties a staged file; one past the end changes nothing.
    rig.send(lesson, "media/extra.bin", 0, 500, extra.substr(0, 500) + std::string(2500, 'y'));
    // The send above restarted the file at offset 0 and wrote all 3000 bytes; the cut leaves 500
    // for the next chunk to miss.
    fs::resize_file(rig.staging(lesson.project.id) / "media/extra.bin", 500);
    // Offset 700 against 500 staged bytes would leave a gap of 200, so the chunk is dropped and
    // the size stays at 500.
    rig.worker->handleChunk({ lesson.project.id, "Resume", "media/extra.bin", 700, 3000, Bytes(10, 1) });
    EXPECT_EQ(fs::file_size(rig.staging(lesson.project.id) / "media/extra.bin"), 500u);
    // A chunk at an offset for a file that is not there makes it empty and writes nothing.
    rig.worker->handleChunk({ lesson.project.id, "Resume", "media/late.bin", 10, 30, Bytes(10, 1) });
    EXPECT_EQ(fs::file_size(rig.staging(lesson.project.id) / "media/late.bin"), 0u);
}

// Each limit is tried on both sides of its edge: the total size, the free space, and then the
// pause while lessons move.
TEST(IntakeWorker, SizeLimitsAndFreeSpacePauseWithTheTexts)
{
    IntakeRig rig;
    const Uuid id = Uuid::random();
    // The limit applies to the sum of the declared sizes: max - 10 + 10 is exactly the limit and
    // passes, and the same with 11 is one byte over.
    rig.worker->handleResumeQuery({ id, { { "a.bin", maxLessonBytes - 10 }, { "b.bin", 10 } } });
    EXPECT_FALSE(rig.events.resumeInfos.back().error) << "exactly 64 GiB passes";
    rig.worker->handleResumeQuery({ id, { { "a.bin", maxLessonBytes - 10 }, { "b.bin", 11 } } });
    EXPECT_EQ(rig.events.resumeInfos.back().error, "Lesson exceeds 64 GB or has an invalid size.");
    rig.worker->handleResumeQuery({ id, { { "a.bin", -1 } } });
    EXPECT_EQ(rig.events.resumeInfos.back().error, "Lesson exceeds 64 GB or has an invalid size.");
    // The first query was accepted for this id, so the refusals after it must also have dropped
    // the manifest.
    EXPECT_FALSE(rig.worker->state().manifests.contains(id));

    // The need is the 2,000,000,000 bytes to keep free plus the 100 declared. One byte less is
    // refused, and the exact sum further down is accepted.
    rig.table.setAvailableBytes("/", 2'000'000'000 + 99);
    rig.worker->handleResumeQuery({ id, { { "a.bin", 100 } } });
    EXPECT_EQ(rig.events.resumeInfos.back().error, "Not enough space on Studio Disk. Leave 2 GB free.");
    EXPECT_EQ(rig.events.failures.back().second, "Not enough space on Studio Disk. Leave 2 GB free.");
    rig.table.setAvailableBytes("/", 2'000'000'000 + 100);
    rig.worker->handleResumeQuery({ id, { { "a.bin", 100 } } });
    EXPECT_FALSE(rig.events.resumeInfos.back().error);

    // While lessons move, nothing is answered.
    rig.moving = true;
    rig.clock.advance(1);
    // Not even an error answer goes out during a move, so the count before the query is the only
    // thing to compare with.
    const auto answers = rig.events.resumeInfos.size();
    rig.worker->handleResumeQuery({ id, { { "a.bin", 100 } } });
    EXPECT_EQ(rig.events.resumeInfos.size(), answers);
}

// Sends single chunks without a query before them, so the path and range checks must hold for an
// id the worker has never seen.
TEST(IntakeWorker, HostileChunksWriteNothingOutsideTheStagingFolder)
{
    IntakeRig rig;
    const Uuid id = Uuid::random();
    // One byte more than the 255 that common file systems allow in a single name.
    const std::string longPiece(256, 'a');
    struct Case {
        const char* what;
        std::string path;
        std::int64_t offset;
        std::int64_t total;
    };
    // Every chunk carries 4 bytes, which decides the range cases: 0 + 4 is past a total of 3, and
    // offset 8 is already past a total of 4. The NUL path is built with an explicit length because
    // a plain literal would end at the NUL.
    const std::vector<Case> cases {
        { "parent", "../x", 0, 4 },
        { "deep parent", "media/../../x", 0, 4 },
        { "absolute", "/tmp/x", 0, 4 },
        { "home", "~/x", 0, 4 },
        { "recording marker", ".recording", 0, 4 },
        { "repair marker", ".media-resend", 0, 4 },
        { "hidden folder", "media/.hidden/x", 0, 4 },
        { "NUL", std::string("a\0b", 3), 0, 4 },
        { "long piece", "media/" + longPiece, 0, 4 },
        { "negative offset", "a.bin", -4, 4 },
        { "past the end", "a.bin", 0, 3 },
        { "total below offset", "a.bin", 8, 4 },
        { "over 64 GiB", "a.bin", 0, maxLessonBytes + 1 },
    };
    for (const auto& c : cases)
        rig.worker->handleChunk({ id, "Hostile", c.path, c.offset, c.total, Bytes(4, 7) });
    // The listing covers the whole temporary folder, not just the library, so a path that climbs
    // out of the staging is seen too. Not even .incoming may appear.
    EXPECT_EQ(listTree(rig.dir.path()), (std::vector<std::string> { "Lessons", "pad", "settings.ini" }));
    // Bad chunks are dropped silently, with neither an answer to the tablet nor a failure report.
    EXPECT_TRUE(rig.events.resumeInfos.empty());
    EXPECT_TRUE(rig.events.failures.empty());
}

// Stages a good lesson for each case, spoils one thing and completes it. Nothing may land or be
// acknowledged, whatever the reason.
TEST(IntakeWorker, CompletionChecksRejectWithTheTextsAndDeleteTheStaging)
{
    struct Case {
        const char* what;
        // Runs after staging and just before the completion, so it can damage either the staged
        // files or the message itself.
        std::function<void(IntakeRig&, const PadLesson&, LessonCompletePayload&)> change;
        std::string reason; // a prefix
    };
    const std::vector<Case> cases {
        { "one byte short",
            [](IntakeRig& rig, const PadLesson& l, LessonCompletePayload&) {
                // The manifest still declares 100 bytes for this file, so a difference of a single
                // byte is enough to reject the lesson.
                fs::resize_file(rig.staging(l.project.id) / "media/extra.bin", 99);
            },
            "Manifest media/extra.bin: expected 100 bytes, received 99, type regular file." },
        { "unsafe manifest path",
            [](IntakeRig&, const PadLesson&, LessonCompletePayload& p) {
                // Nothing is staged under this path, but the answer speaks of an unsafe path, not
                // of a missing file.
                p.files.push_back({ "../escape", 1 });
            },
            "Unsafe manifest path." },
        { "hidden manifest path",
            [](IntakeRig&, const PadLesson&, LessonCompletePayload& p) {
                p.files.push_back({ ".recording", 0 });
            },
            "Unsafe manifest path." },
        { "over 64 GiB",
            [](IntakeRig&, const PadLesson&, LessonCompletePayload& p) {
                // This entry alone is exactly at the limit; the lesson's other files push the sum
                // over it.
                p.files.push_back({ "x", maxLessonBytes });
            },
            "Lesson exceeds 64 GB or has an invalid size." },
        { "another lesson's id",
            [](IntakeRig&, const PadLesson& l, LessonCompletePayload& p) {
                (void)l;
                p.lessonID = Uuid::random();
            },
            "" }, // handled below: a completion for an id with no staging fails to read
        { "empty name", [](IntakeRig&, const PadLesson&, LessonCompletePayload& p) { p.lessonName = ""; },
            "Unsafe lesson name." },
        { "dot", [](IntakeRig&, const PadLesson&, LessonCompletePayload& p) { p.lessonName = "."; },
            "Unsafe lesson name." },
        { "dot dot", [](IntakeRig&, const PadLesson&, LessonCompletePayload& p) { p.lessonName = ".."; },
            "Unsafe lesson name." },
        { "slash", [](IntakeRig&, const PadLesson&, LessonCompletePayload& p) { p.lessonName = "a/b"; },
            "Unsafe lesson name." },
        { "tilde", [](IntakeRig&, const PadLesson&, LessonCompletePayload& p) { p.lessonName = "~root"; },
            "Unsafe lesson name." },
        { "only dots", [](IntakeRig&, const PadLesson&, LessonCompletePayload& p) { p.lessonName = "..."; },
            "Unsafe lesson name." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case, since the staging, notes and answers of one would blur the
        // next.
        IntakeRig rig;
        const auto lesson = PadLesson::make(rig.pad, "Checked", 100);
        rig.query(lesson);
        rig.sendAll(lesson);
        LessonCompletePayload p { lesson.project.id, "Checked", IntakeRig::filesOf(lesson) };
        c.change(rig, lesson, p);
        rig.worker->handleComplete(p);
        EXPECT_TRUE(rig.events.arrivals.empty());
        EXPECT_TRUE(rig.events.received.empty());
        // The case with another id has no text to compare, so it ends once nothing has landed and
        // no receipt went out.
        if (c.reason.empty())
            continue;
        EXPECT_FALSE(fs::exists(rig.staging(lesson.project.id)));
        // The empty .incoming folder may stay, but neither a staged lesson nor a library bundle
        // may.
        EXPECT_EQ(listTree(rig.lessons), std::vector<std::string> { ".incoming" });
        ASSERT_FALSE(rig.events.notes.empty());
        EXPECT_EQ(rig.events.notes.back(),
            "Rejected incoming lesson " + lesson.project.id.toString() + ": " + c.reason);
        // The tablet is told with the upload's failure answer, not left waiting.
        ASSERT_FALSE(rig.events.resumeInfos.empty());
        // The whole answer is compared: not in the library, nothing to resume from, and the same
        // reason that was noted.
        EXPECT_EQ(rig.events.resumeInfos.back(),
            (LessonResumeInfoPayload { lesson.project.id, false, {}, c.reason }));
    }
}

// Spoils project.json in the staging behind the worker's back, first with a foreign id and then
// with a document that does not decode.
TEST(IntakeWorker, WrongProjectIdAndBrokenProjectAreRejected)
{
    IntakeRig rig;
    const auto lesson = PadLesson::make(rig.pad, "Mismatch");
    rig.query(lesson);
    rig.sendAll(lesson);
    auto other = lesson.project;
    other.id = Uuid::random();
    const std::string text = json::encodePretty(other);
    writeFile(rig.staging(lesson.project.id) / "project.json", json::encodePretty(other));
    LessonCompletePayload p { lesson.project.id, "Mismatch", IntakeRig::filesOf(lesson) };
    // The declared size follows the rewritten document; otherwise a size mismatch could reject the
    // lesson before its id is looked at.
    for (auto& f : p.files)
        if (f.path == "project.json")
            f.bytes = static_cast<std::int64_t>(text.size());
    rig.worker->handleComplete(p);
    EXPECT_EQ(rig.events.notes.back(),
        "Rejected incoming lesson " + lesson.project.id.toString()
            + ": Unsafe project media path or mismatched lesson ID.");

    // The rejection deleted the staging, so the lesson has to be sent again before the second
    // attempt.
    rig.query(lesson);
    rig.sendAll(lesson);
    writeFile(rig.staging(lesson.project.id) / "project.json", "{\"id\": 5}");
    // {"id": 5} is 9 bytes long, so the size check passes and decoding the numeric id is what
    // fails.
    for (auto& f : p.files)
        if (f.path == "project.json")
            f.bytes = 9;
    rig.worker->handleComplete(p);
    // Only the part that names the file and field is matched; the wording after it is left open.
    EXPECT_NE(rig.events.notes.back().find(": project.json id: "), std::string::npos)
        << rig.events.notes.back();
    EXPECT_FALSE(fs::exists(rig.staging(lesson.project.id)));
}

// Covers both ways a library folder gets its name: a suffix when the name is taken by another
// lesson, and a cleaned form when the given name cannot serve as a folder.
TEST(IntakeWorker, LibraryNamesTakeSuffixesAndSanitisedNames)
{
    IntakeRig rig;
    // Each lesson has its own random id, so these are three different lessons with equal names.
    // They need separate parents because the pad could not hold two bundles of one name in the
    // same folder.
    for (int i = 0; i < 3; ++i)
        rig.upload(PadLesson::make(rig.pad / std::to_string(i), "Same"));
    EXPECT_TRUE(fs::exists(rig.lessons / "Same.glyphory"));
    EXPECT_TRUE(fs::exists(rig.lessons / "Same (iPad).glyphory"));
    EXPECT_TRUE(fs::exists(rig.lessons / "Same (iPad 2).glyphory"));

    // The same lesson again under its name: reported as there, no second bundle.
    const auto again = PadLesson::make(rig.pad / "again", "Again");
    rig.upload(again);
    rig.worker->handleResumeQuery({ Uuid::random(), {} }); // forgets the library cache
    rig.events.arrivals.clear();
    rig.worker->handleResumeQuery({ again.project.id, IntakeRig::filesOf(again) });
    // With the cached listing forgotten, the lesson has to be found again from the library on
    // disk.
    EXPECT_TRUE(rig.events.resumeInfos.back().alreadyInLibrary);

    // In UTF-8 the é takes two bytes, so 198 + 2 makes exactly the 200 bytes that are kept, and
    // "tail" falls off.
    const std::string longName = std::string(198, 'a') + "é" + "tail";
    // A leading dot is dropped, as it would hide the folder. Each unusable character becomes one
    // hyphen and neighbours are not merged: the ? and the quote after c give two.
    const std::vector<std::pair<std::string, std::string>> names {
        { ".hidden lesson", "hidden lesson" },
        { "a:b*c?\"d<e>f|g\\h\x01i", "a-b-c--d-e-f-g-h-i" },
        { longName, std::string(198, 'a') + "é" },
    };
    for (const auto& [given, folder] : names) {
        SCOPED_TRACE(given);
        // All three lessons are called "Named" on the pad, so the start of the expected folder
        // name serves to keep their parents apart.
        const auto lesson = PadLesson::make(rig.pad / folder.substr(0, 10) / "x", "Named");
        // The chunks say "Named" and only the completion gives the name under test, which shows
        // that the completion decides the folder.
        rig.upload(lesson, given);
        EXPECT_TRUE(fs::exists(rig.lessons / (folder + ".glyphory")));
    }
    // 199 + 2 is 201 bytes. A cut at 200 would split the é, so the whole character goes and 199
    // bytes remain.
    EXPECT_EQ(lessonFolderName(std::string(199, 'b') + "é"), std::string(199, 'b')) << "cut at a character";
}

// The size of the narration matches its manifest here, so only a check of the media itself can
// find that it is broken.
TEST(IntakeWorker, TruncatedNarrationIsAskedForAgainThenLands)
{
    IntakeRig rig;
    const auto lesson = PadLesson::make(rig.pad, "Narrated");
    const std::string good = readFile(lesson.bundle / "audio/narration.m4a");
    // ffmpeg writes the index of an M4A at its end unless told otherwise, so keeping the first 60%
    // loses the index and the file cannot be opened.
    const std::string cut = good.substr(0, good.size() * 6 / 10);
    rig.query(lesson);
    rig.sendAll(lesson);
    // The tablet's first copy of the narration was cut short when it was written.
    fs::resize_file(rig.staging(lesson.project.id) / "audio/narration.m4a", 0);
    rig.send(lesson, "audio/narration.m4a", 0, 4096, cut);
    auto files = IntakeRig::filesOf(lesson);
    // The manifest declares the short length, as a tablet would if its own copy had been cut; with
    // the full length the size check would reject the whole lesson.
    for (auto& f : files)
        if (f.path == "audio/narration.m4a")
            f.bytes = static_cast<std::int64_t>(cut.size());
    rig.worker->handleComplete({ lesson.project.id, "Narrated", files });
    ASSERT_FALSE(rig.events.resumeInfos.empty());
    // An offset of 0 asks for the file from its start. Unlike a rejection, this keeps the staging,
    // so only the narration has to be sent again.
    EXPECT_EQ(rig.events.resumeInfos.back().have,
        (std::map<std::string, std::int64_t> { { "audio/narration.m4a", 0 } }));
    EXPECT_FALSE(fs::exists(rig.staging(lesson.project.id) / "audio/narration.m4a"));
    EXPECT_TRUE(rig.events.arrivals.empty());

    rig.send(lesson, "audio/narration.m4a");
    // The list now comes from the pad's real files, so the declared narration size is the full one
    // again.
    rig.complete(lesson);
    ASSERT_EQ(rig.events.arrivals.size(), 1u);
    EXPECT_EQ(readTree(rig.events.arrivals[0]), readTree(lesson.bundle));
}

// A lesson already in the library is mended while it stays usable: new media collects in a side
// folder and replaces the damaged file only at the completion.
TEST(IntakeWorker, RepairWritesBesideTheBundleAndKeepsTheDesktopsDocuments)
{
    IntakeRig rig;
    const auto lesson = PadLesson::make(rig.pad, "Repaired");
    rig.upload(lesson);
    const fs::path bundle = rig.lessons / "Repaired.glyphory";
    ASSERT_TRUE(fs::exists(bundle));
    // The desktop gave the lesson a title since; then its narration got damaged.
    ProjectBundle(bundle).updateProject([](Project& p) { p.title = "Kept title"; });
    // Taken after the title was set, so the comparison at the end fails if the tablet's older
    // project.json replaces this one.
    const std::string projectText = readFile(bundle / "project.json");
    const std::string good = readFile(lesson.bundle / "audio/narration.m4a");
    writeFile(bundle / "audio/narration.m4a", good.substr(0, good.size() / 2));

    // The query itself finds the damage: the lesson is in the library, but the answer says it is
    // not, so that the tablet sends again. The damaged file is listed at 0 and the intact clip at
    // its full size, which leaves only the narration to send.
    rig.query(lesson);
    const auto& answer = rig.events.resumeInfos.back();
    EXPECT_FALSE(answer.alreadyInLibrary);
    EXPECT_EQ(answer.have.at("audio/narration.m4a"), 0);
    EXPECT_EQ(answer.have.at("media/clip.mp4"),
        static_cast<std::int64_t>(fs::file_size(bundle / "media/clip.mp4")));
    // The marker holds the bundle-relative path of the file that is awaited, so the request is
    // kept on disk as well.
    EXPECT_EQ(readFile(bundle / ".media-resend"), "audio/narration.m4a");

    // Chunks for other files (the tablet's JSON, a planted marker) are not taken.
    rig.send(lesson, "project.json");
    rig.worker->handleChunk({ lesson.project.id, "Repaired", ".recording", 0, 1, Bytes(1, 1) });
    rig.send(lesson, "audio/narration.m4a", 0, 1000);
    // All chunks of the good copy have arrived, but without a completion the bundle still holds
    // the damaged half.
    EXPECT_EQ(readFile(bundle / "audio/narration.m4a"), good.substr(0, good.size() / 2))
        << "live bundle untouched";
    EXPECT_EQ(readFile(bundle / ".media-resend-files/audio/narration.m4a"), good);

    // The completion lists the tablet's project.json, which differs from the library's since the
    // title was added; the repair goes through all the same and leaves the library's document
    // alone.
    rig.complete(lesson);
    ASSERT_EQ(rig.events.arrivals.back(), bundle);
    EXPECT_EQ(readFile(bundle / "audio/narration.m4a"), good);
    EXPECT_EQ(readFile(bundle / "project.json"), projectText);
    // The marker and the side folder both go once the repair is done; a marker left behind would
    // ask for the narration again.
    EXPECT_FALSE(fs::exists(bundle / ".media-resend"));
    EXPECT_FALSE(fs::exists(bundle / ".media-resend-files"));
    EXPECT_FALSE(fs::exists(bundle / ".recording"));
    EXPECT_FALSE(rig.events.received.empty());
}

// Shows that a repair request outlives the worker through its marker file, and that the path in a
// marker is checked again when it is read.
TEST(IntakeWorker, MarkerSurvivesRestartAndAnUnsafeMarkerIsIgnored)
{
    IntakeRig rig;
    const auto lesson = PadLesson::make(rig.pad, "Marked");
    rig.upload(lesson);
    const fs::path bundle = rig.lessons / "Marked.glyphory";
    // The narration is intact here, so the request is taken on the caller's word.
    rig.worker->requestMediaResend(bundle, "audio/narration.m4a", false);
    rig.worker->requestMediaResend(bundle, "../outside.m4a", false); // refused: no state, no marker
    EXPECT_EQ(readFile(bundle / ".media-resend"), "audio/narration.m4a");

    rig.restart();
    // The recorder outlives the worker and still holds answers from the upload, so it is emptied
    // before the scan is counted.
    rig.events.resumeInfos.clear();
    rig.worker->scanLibrary();
    ASSERT_EQ(rig.events.resumeInfos.size(), 1u);
    EXPECT_EQ(rig.events.resumeInfos[0].have,
        (std::map<std::string, std::int64_t> { { "audio/narration.m4a", 0 } }));
    rig.worker->scanLibrary();
    EXPECT_EQ(rig.events.resumeInfos.size(), 1u) << "announced once while connected";

    // A marker written by someone else that points outside the bundle is never used.
    writeFile(bundle / ".media-resend", "../../etc/passwd");
    // The running worker still holds the valid request in memory; a new one has nothing but the
    // marker to go by.
    rig.restart();
    rig.events.resumeInfos.clear();
    rig.worker->scanLibrary();
    EXPECT_TRUE(rig.events.resumeInfos.empty());
    // The bad path leaves no repair state either, so later chunks for this lesson find no repair
    // to write into.
    EXPECT_FALSE(rig.worker->state().repairs.contains(lesson.project.id));
}

} // namespace
} // namespace glyphory::test
