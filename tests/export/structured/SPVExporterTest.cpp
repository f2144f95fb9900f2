// The whole structured export of the fixture lesson: the documents checked by an independent
// JSON Schema validator, byte-identical copies, the narration file, error texts and re-exports.

#include "export/structured/SPVExporter.h"

#include "core/lesson/ProjectBundle.h"
#include "export/structured/SPVDocument.h"
#include "tests/export/structured/ExportFixtures.h"
#include "tests/support/FixtureLesson.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/stat.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// Problems the outside checker finds in a document (empty when it is clean).
std::string checkDocument(const fs::path& document)
{
    // The exit code alone decides whether there is a problem, and both output streams go into the
    // returned text, so comparing with "" prints the findings straight into the test log. The
    // appended exit code keeps the result nonempty even when the checker fails without saying
    // anything.
    const auto r = test::runProcess("python3",
        { test::sourcePath("tests/export/structured/check_spv.py").string(), document.string(),
            test::sourcePath("tests/export/structured/spv.schema.json").string() });
    return r.exitCode == 0 ? std::string() : r.out + r.err + " (exit " + std::to_string(r.exitCode) + ")";
}

// Walks the whole tree and takes folders as well as files whose name begins with a dot. The
// iterator throws when the folder does not exist, so callers may use this only once an export has
// created its output folder, which holds for the failed exports that call it too.
std::vector<std::string> hiddenFiles(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string().starts_with("."))
            names.push_back(e.path().string());
    return names;
}

// One lesson is built for the whole suite and only read by the tests, while each test writes into
// its own `dir`. A test that needs a damaged or changed lesson builds a separate bundle under
// `dir`, because a change to the shared one would reach the tests that run after it.
class SPVExporterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder must exist before the lesson, which is built from its path; tear-down goes
        // the other way round.
        shared = new test::TempDir;
        lesson = new test::FixtureLesson(test::FixtureLesson::make(shared->path(), { true }));
        test::FixtureLesson& f = *lesson;
        const fs::path media = f.bundle / "media";
        // A photo stored 400 × 300 whose EXIF orientation turns it upright to 300 × 400.
        const auto r = test::runProcess(
            "convert", { "-size", "400x300", "xc:#3366cc", (media / "turned.jpg").string() });
        // Throwing ends the set-up with the converter's own message, instead of letting a width
        // check fail later with no visible cause.
        if (r.exitCode != 0)
            throw std::runtime_error("ImageMagick failed: " + r.err);
        // An EXIF block with Orientation 6 (turned a quarter clockwise), set in by hand after SOI.
        const std::string exif("\xFF\xE1\x00\x22"
                               "Exif\0\0"
                               "II*\0\x08\0\0\0"
                               "\x01\0"
                               "\x12\x01\x03\0\x01\0\0\0\x06\0\0\0"
                               "\0\0\0\0",
            36);
        std::string jpeg = test::readFile(media / "turned.jpg");
        // Offset 2 is right behind the two-byte SOI marker that opens a JPEG. The block was built
        // with an explicit length because it contains zero bytes, at which a string made from the
        // bare literal would stop.
        jpeg.insert(2, exif);
        test::writeFile(media / "turned.jpg", jpeg);
        // 60 × 80 has the same ratio as the `notePageAspect` of 0.75 set below.
        QImage paper(60, 80, QImage::Format_RGB32);
        paper.fill(Qt::white);
        paper.save(QString::fromStdString((media / "paper.png").string()));
        // The constant 0.5 makes the expected samples exact. The second file is a 44.1 kHz stereo
        // sine, so it reaches the 48 kHz mono narration only through decoding, resampling and
        // mixing down.
        test::makeAudio(f.bundle / "audio/one.wav", "0.5", 1.0, 48000);
        test::makeAudio(f.bundle / "audio/two.m4a", "0.3*sin(2*PI*330*t)", 1.0, 44100, 2);

        Project& p = f.project;
        MediaSource turned { Uuid::random(), "media/turned.jpg" };
        turned.kind = SourceKind::photo;
        p.sources.push_back(turned);
        // Segments and chapters are both listed with the later one first. The expected t0 of 2 s
        // and the first exported chapter therefore come out right only if the export goes by the
        // times and not by the positions in the lists.
        p.audioSegments = { { "audio/two.m4a", 4.0 }, { "audio/one.wav", 2.0 } };
        p.chapters
            = { Chapter { Uuid::random(), 12, "Second" }, Chapter { Uuid::random(), 2.5, "First/Intro" } };
        p.notesBackground = NotesImage { "media/paper.png" };
        p.notePageAspect = 0.75;
        p.layout = std::vector<LayoutSample> { { 2, false, 0.5, false }, { 30, false, 0.5, true } };
        p.viewport = std::vector<ViewportSample> { { 3, f.photoA, 1.5, 0.25, 0.75 } };
        p.magnifier = std::vector<MagnifierSample> { { 5, true, 0.5, 0.5, 40, 2 }, { 6, false, 0, 0, 0, 0 } };
        p.webScroll = std::vector<WebScrollSample> { { 31, f.web, 200, 800 } };
        p.videoPlayback = std::vector<VideoPlaybackSample> { { 20, f.video, 0, 1, std::nullopt } };

        // `onA` starts first of all exported strokes, at 3 s, and `onTurned` last, at 45 s. Export
        // sorts by start time, so the width checks find them at the front and the back of the
        // document.
        Stroke onA = test::FixtureLesson::stroke(f.photoA, PhotoPane {}, 3, 4, 40);
        onA.style.width = 0.01;
        Stroke onTurned = test::FixtureLesson::stroke(turned.id, PhotoPane {}, 45, 46, 10);
        onTurned.style.width = 0.01;
        Stroke pointer = test::FixtureLesson::stroke(f.video, PhotoPane {}, 21, 22, 5);
        pointer.isPointer = true;
        pointer.tRemoved = 23;
        // The last argument is the number of points. The sixth stroke names a random source that
        // the project does not have, so it is skipped, and its 3 points are missing from the
        // expected `pointsIn`.
        f.strokes = { onA, onTurned, pointer,
            test::FixtureLesson::stroke(f.pageOne, NotePane { f.pageOne }, 8, 9, 5),
            test::FixtureLesson::stroke(f.pageTwo, NotePane { f.pageTwo }, 9, 10, 5),
            test::FixtureLesson::stroke(Uuid::random(), PhotoPane {}, 11, 12, 3) };
        // The exporter is given only the bundle path and reads the lesson from disk, so nothing
        // set above would count without this save.
        f.save();
    }
    static void TearDownTestSuite()
    {
        delete lesson;
        delete shared;
    }

    // Plain pointers tie creation and destruction to the suite hooks rather than to program start
    // and exit.
    static inline test::TempDir* shared = nullptr;
    static inline test::FixtureLesson* lesson = nullptr;
    // GoogleTest creates a new fixture object for each test, so output folders of the same name
    // cannot collide.
    test::TempDir dir;
};

// Exports the shared lesson once and compares three things with each other: the returned report,
// the two documents on disk, and the copied and joined media files.
TEST_F(SPVExporterTest, ExportsTheLessonAsTheEditorExpectsIt)
{
    const fs::path out = dir / "Fixture-spv-export";
    const SPVExportReport report = SPVExporter::exportBundle(lesson->bundle, out);

    // Both documents are held against the same schema file, so a change to the format of either
    // one has to be matched there.
    EXPECT_EQ(checkDocument(out / "glyphory.spv.v1_1.json"), "");
    EXPECT_EQ(checkDocument(out / "glyphory.spv.json"), "");
    const auto doc = json::decode<SPVDocument>(test::readFile(out / "glyphory.spv.v1_1.json"));
    const auto reduced = json::decode<SPVDocument>(test::readFile(out / "glyphory.spv.json"));
    EXPECT_EQ(doc.schema, "glyphory.spv.v1.1");
    EXPECT_EQ(reduced.schema, "glyphory.spv.v1");

    // Report and times: t0 is the earliest narration start (2 s), the end the recorded 50 s.
    EXPECT_EQ(report.t0, 2.0);
    EXPECT_EQ(report.durationS, 48.0);
    EXPECT_EQ(doc.duration_s, 48.0);
    // Six strokes are stored and one is skipped. The two note strokes are part of the 5, not added
    // to them.
    EXPECT_EQ(report.strokes, 5);
    EXPECT_EQ(report.skippedStrokes, 1);
    EXPECT_EQ(report.noteStrokes, 2);
    EXPECT_EQ(report.timelineEvents, std::int64_t(doc.timeline.size()));
    EXPECT_EQ(report.pointsIn, 40 + 10 + 5 + 5 + 5);
    // Thinning may drop points but never adds any. The exact number is left open here, since the
    // thinning rules have their own test with the mapper.
    EXPECT_LE(report.pointsOut, report.pointsIn);
    EXPECT_EQ(report.jsonBytes, std::int64_t(fs::file_size(out / "glyphory.spv.json")));
    EXPECT_EQ(report.jsonV11Bytes, std::int64_t(fs::file_size(out / "glyphory.spv.v1_1.json")));
    EXPECT_EQ(doc.chapters.front().title, "First/Intro");
    // 2.5 s in the lesson less the t0 of 2 s. The slash in the title has to come through
    // unchanged.
    EXPECT_EQ(doc.chapters.front().t, 0.5);

    // The turned photo is measured upright: 300 / 400 × 1080 = 810 px wide, so 0.01 → 8.1 px;
    // the plain 400 × 300 photo is 1440 px wide.
    EXPECT_EQ(doc.strokes[0].width_px, 14.4);
    EXPECT_EQ(doc.strokes.back().width_px, 8.1);
    EXPECT_EQ(doc.pages.size(), 2u);

    // Every copy is the original byte for byte.
    int copies = 0;
    // Sources without a file are passed over, so the loop alone would not notice one that lost its
    // copy; the total after both loops does.
    for (const SPVSource& s : doc.sources) {
        if (!s.file)
            continue;
        ++copies;
        // Ids count from 1 in the order of the project's sources: "src3" gives 3 and thus index 2.
        const auto& original = lesson->project.sources[std::stoul(s.id.substr(3)) - 1];
        EXPECT_EQ(test::sha256(out / *s.file), test::sha256(lesson->bundle / original.path)) << *s.file;
    }
    // Both pages use the one paper picture, yet each must name a file, and each file counts as a
    // copy.
    for (const SPVPage& p : doc.pages) {
        ASSERT_TRUE(p.file);
        EXPECT_EQ(test::sha256(out / *p.file), test::sha256(lesson->bundle / "media/paper.png"));
        ++copies;
    }
    EXPECT_EQ(copies, 4 + 1 + 2); // photo, photo, video, web index, the turned photo, two pages

    // narration.wav: 48 kHz mono 16-bit, exactly duration_s long, the WAV segment at 0 s.
    EXPECT_EQ(test::probeAudio(out / "narration.wav"),
        "codec_name=pcm_s16le\nsample_rate=48000\nchannels=1\nduration_ts="
            + std::to_string(std::lround(48 * 48000)) + "\n");
    const auto samples = test::readWaveSamples(out / "narration.wav");
    // 0.5 of the 16-bit full scale is 0.5 × 32768 = 16384. The segment starts at 2 s in the
    // lesson, which is 0 s after t0 is taken off.
    EXPECT_EQ(samples[100], 16384);
    // Ten samples past the end of the one-second segment. The next one starts at 4 − 2 = 2 s, and
    // the gap between them must be true silence.
    EXPECT_EQ(samples[48000 + 10], 0);
    // Looks at 2.1 s to 2.9 s only, because a lossy codec need not reproduce the first and last
    // moments of the tone exactly.
    const auto loudest
        = *std::max_element(samples.begin() + 2 * 48000 + 4800, samples.begin() + 2 * 48000 + 43200);
    // The tone has an amplitude of 0.3; the limit of 0.2, about 6554, leaves room for losses in
    // encoding and resampling.
    EXPECT_GT(loudest, 0.2 * 32768); // the AAC segment at 2 s

    EXPECT_TRUE(hiddenFiles(out).empty());
}

// Exports twice into one folder. Files the export owns must be written anew, while a file it does
// not know must survive, so the folder may not simply be emptied first.
TEST_F(SPVExporterTest, ReExportingReplacesEveryFileAndLeavesNoWorkFiles)
{
    const fs::path out = dir / "again";
    SPVExporter::exportBundle(lesson->bundle, out);
    // Spoils a copy that already exists, so an export that skipped existing files would be caught
    // by the hash below.
    test::writeFile(out / "sources/src1.png", "stale");
    test::writeFile(out / "extra.txt", "kept");
    const std::string first = test::readFile(out / "glyphory.spv.v1_1.json");
    SPVExporter::exportBundle(lesson->bundle, out);
    // Equal bytes on the second run mean the document may not contain anything that differs
    // between runs, such as a fresh random id or the current time.
    EXPECT_EQ(test::readFile(out / "glyphory.spv.v1_1.json"), first);
    EXPECT_EQ(test::sha256(out / "sources/src1.png"), test::sha256(lesson->bundle / "media/a.png"));
    EXPECT_EQ(test::readFile(out / "extra.txt"), "kept");
    EXPECT_TRUE(hiddenFiles(out).empty());
}

// Takes one bundle through four states: no project file, an unreadable one, an empty lesson, and a
// lesson whose narration is gone. The order matters, because `out` must still be absent after the
// first failure and is filled by the third step.
TEST_F(SPVExporterTest, MissingAndBrokenLessonsAreWorded)
{
    const fs::path out = dir / "out";
    const fs::path empty = dir / "Empty.glyphory";
    fs::create_directories(empty);
    try {
        // FAIL() after the call is what makes a missing exception count; without it an export that
        // wrongly succeeded would pass unnoticed.
        SPVExporter::exportBundle(empty, out);
        FAIL();
    } catch (const SPVExportError& e) {
        EXPECT_EQ(e.kind(), SPVExportError::Kind::missingProject);
        EXPECT_EQ(std::string(e.what()), "Missing project file: " + (empty / "project.json").string());
    }
    EXPECT_FALSE(fs::exists(out));

    test::writeFile(empty / "project.json", "{ not json");
    try {
        SPVExporter::exportBundle(empty, out);
        FAIL();
    } catch (const SPVExportError& e) {
        EXPECT_EQ(e.kind(), SPVExportError::Kind::unreadable);
        // Only the beginning is compared, as the rest of the text comes from the JSON reader.
        EXPECT_TRUE(std::string(e.what()).starts_with("Reading " + (empty / "project.json").string() + ": "))
            << e.what();
    }

    // A lesson without strokes or narration still exports: silence of the lesson's length.
    Project p;
    p.id = Uuid::random();
    p.name = "Empty";
    p.duration = 1.5;
    ProjectBundle(empty).save(p, {}, {});
    // A missing strokes file counts as no strokes, unlike a missing project file, which ends the
    // export.
    fs::remove(empty / "strokes.json");
    const auto report = SPVExporter::exportBundle(empty, out);
    EXPECT_EQ(report.strokes, 0);
    // With no segment to supply a start, t0 falls back to 0.
    EXPECT_EQ(report.t0, 0);
    // 1.5 s × 48000 samples.
    EXPECT_EQ(test::readWaveSamples(out / "narration.wav").size(), 72000u);

    // A narration file named but missing fails while reading, before any output is made.
    p.audioSegments = { { "audio/gone.wav", 0 } };
    ProjectBundle(empty).save(p, {}, {});
    // A new folder is needed: `out` exists by now, so checking its absence would say nothing.
    const fs::path out2 = dir / "out2";
    try {
        SPVExporter::exportBundle(empty, out2);
        FAIL();
    } catch (const SPVExportError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Reading narration in " + empty.string() + ": "))
            << e.what();
    }
    EXPECT_FALSE(fs::exists(out2));
}

// Exports a lesson whose files lead outside its bundle, by symbolic link and by "..". The first
// run also carries a stroke that cannot be written, to check the error text; the second leaves the
// stroke out and must finish.
TEST_F(SPVExporterTest, HostileLessonFilesAreNotFollowedOrWritten)
{
    const fs::path bundle = dir / "Hostile.glyphory";
    fs::create_directories(bundle / "media");
    fs::create_directories(bundle / "audio");
    test::writeFile(dir / "secret.txt", "secret");
    // A nonzero constant, so that even one sample taken from this file would break the check for
    // silence at the end.
    test::makeAudio(dir / "outside.wav", "0.5", 0.5, 48000);
    fs::create_symlink(dir / "secret.txt", bundle / "media" / "photo.png");
    fs::create_symlink(dir / "outside.wav", bundle / "audio" / "voice.wav");
    Project p;
    p.id = Uuid::random();
    p.name = "Hostile";
    p.duration = 1;
    // This path looks ordinary and only its link target lies outside, whereas the next one leaves
    // the bundle by its wording. The two need different checks.
    MediaSource link { Uuid::random(), "media/photo.png" };
    MediaSource up { Uuid::random(), "../secret.txt" };
    p.sources = { link, up };
    p.audioSegments = { { "audio/voice.wav", 0 } };
    Stroke huge = test::FixtureLesson::stroke(link.id, PhotoPane {}, 0.1, 0.5, 3);
    // Rounding to 4 decimals multiplies by 10000, and 1e310 is beyond the largest double, about
    // 1.8e308.
    huge.points[1].x = 1e306; // finite in the lesson, infinite once rounded to 4 decimals
    ProjectBundle(bundle).save(p, { huge }, {});

    const fs::path out = dir / "hostile-out";
    try {
        SPVExporter::exportBundle(bundle, out);
        FAIL();
    } catch (const SPVExportError& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("Writing " + (out / "glyphory.spv.json").string() + ": ")) << text;
        EXPECT_NE(text.find("not finite"), std::string::npos) << text;
        // The message leads to the exact JSON entry: first stroke, second point, and index 1,
        // where x stands.
        EXPECT_NE(text.find("strokes[0].points[1][1]"), std::string::npos) << text;
    }
    EXPECT_FALSE(fs::exists(out / "glyphory.spv.json"));
    // `is_empty` throws for a missing path, so this line also requires that the folder had been
    // created before the document failed.
    EXPECT_TRUE(fs::is_empty(out / "sources")); // the links out of the lesson were not copied

    ProjectBundle(bundle).save(p, {}, {});
    SPVExporter::exportBundle(bundle, out);
    const auto doc = json::decode<SPVDocument>(test::readFile(out / "glyphory.spv.v1_1.json"));
    // Both sources stay in the list but name no file, so source numbers do not shift.
    EXPECT_FALSE(doc.sources[0].file);
    EXPECT_FALSE(doc.sources[1].file);
    EXPECT_TRUE(fs::is_empty(out / "sources"));
    const auto samples = test::readWaveSamples(out / "narration.wav");
    // A narration link that leads outside turns into silence and the export goes on, while a
    // narration file that does not exist is an error.
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](auto s) { return s == 0; }));
}

// Puts a named pipe where a photo should be. The kind of file has to be checked before it is
// opened, or the test would hang instead of failing.
TEST_F(SPVExporterTest, ASourceThatIsNoFileFailsWithoutBlocking)
{
    const fs::path bundle = dir / "Pipe.glyphory";
    fs::create_directories(bundle / "media");
    ASSERT_EQ(::mkfifo((bundle / "media/photo.jpg").c_str(), 0600), 0); // opening it to read would wait
    Project p;
    p.id = Uuid::random();
    p.name = "Pipe";
    p.sources = { MediaSource { Uuid::random(), "media/photo.jpg" } };
    ProjectBundle(bundle).save(p, {}, {});
    const fs::path out = dir / "pipe-out";
    try {
        SPVExporter::exportBundle(bundle, out);
        FAIL();
    } catch (const SPVExportError& e) {
        // Compared in full: the outer part names the step with both paths, the part after it gives
        // the reason.
        EXPECT_EQ(std::string(e.what()),
            "Copying " + (bundle / "media/photo.jpg").string() + " to " + (out / "sources/src1.jpg").string()
                + ": Cannot copy " + (bundle / "media/photo.jpg").string() + ": it is not a file.");
    }
    EXPECT_TRUE(hiddenFiles(out).empty());
}

// Exports once successfully, damages the audio file and exports again into the same folder.
TEST_F(SPVExporterTest, AFailedJoinKeepsThePreviousNarration)
{
    const fs::path out = dir / "join";
    const fs::path bundle = dir / "Cut.glyphory";
    fs::create_directories(bundle / "audio");
    test::makeAudio(bundle / "audio/a.wav", "0.5", 0.5, 48000);
    Project p;
    p.id = Uuid::random();
    p.name = "Cut";
    p.duration = 1;
    p.audioSegments = { { "audio/a.wav", 0 } };
    ProjectBundle(bundle).save(p, {}, {});
    SPVExporter::exportBundle(bundle, out);
    const std::string before = test::readFile(out / "narration.wav");

    // The header still promises the whole length, so reading succeeds and joining fails.
    std::string cut = test::readFile(bundle / "audio/a.wav");
    // Cutting from the end leaves the header at the front intact.
    cut.resize(cut.size() / 2);
    test::writeFile(bundle / "audio/a.wav", cut);
    try {
        SPVExporter::exportBundle(bundle, out);
        FAIL();
    } catch (const SPVExportError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Writing " + (out / "narration.wav").string() + ": "))
            << e.what();
    }
    // The old narration must survive byte for byte, so a join may not write directly into the
    // existing file.
    EXPECT_EQ(test::readFile(out / "narration.wav"), before);
    EXPECT_TRUE(hiddenFiles(out).empty());
}

// Runs the command-line tool on the shared lesson and holds its files against those of a direct
// call, then checks how it reports two failures.
TEST_F(SPVExporterTest, CommandLine)
{
    const fs::path out = dir / "ctl";
    auto r = test::runCtl({ "structured-export", lesson->bundle.string(), out.string() });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("strokes 5 (on note pages 2, skipped 1)"), std::string::npos) << r.out;
    // The same document as in-process, the photos measured alike (image plugins loaded).
    SPVExporter::exportBundle(lesson->bundle, dir / "in-process");
    EXPECT_EQ(test::readFile(out / "glyphory.spv.v1_1.json"),
        test::readFile(dir / "in-process/glyphory.spv.v1_1.json"));
    EXPECT_EQ(test::readFile(out / "narration.wav"), test::readFile(dir / "in-process/narration.wav"));
    // A failed export must exit with 1 and carry the exporter's own message on the error stream.
    r = test::runCtl({ "structured-export", (dir / "none.glyphory").string(), out.string() });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Missing project file: "), std::string::npos) << r.err;
    // The output folder is left out. Only some nonzero code is required, so the test does not fix
    // which one stands for wrong usage.
    r = test::runCtl({ "structured-export", lesson->bundle.string() });
    EXPECT_NE(r.exitCode, 0);
}

} // namespace
} // namespace glyphory
