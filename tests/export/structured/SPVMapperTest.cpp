// The mapper: export times, duration, sources and their copies, strokes (order, skipping,
// thinning, widths, tools), note pages, shown spans and the reduced document.

#include "export/structured/SPVMapper.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace glyphory {
namespace {

// Every source gets a random id, so strokes must refer to it through the returned object. The path
// may stay empty for sources that have no media file.
MediaSource source(SourceKind kind, std::string path = {})
{
    MediaSource m;
    m.id = Uuid::random();
    m.kind = kind;
    m.path = std::move(path);
    return m;
}

// Builds a stroke of exactly two points, one at each end of its time span. Two points are never
// thinned, so each exported stroke adds 2 to `pointsIn`.
Stroke stroke(const Uuid& sourceID, double tStart, double tEnd, Pane pane = PhotoPane {})
{
    Stroke s;
    s.id = Uuid::random();
    s.sourceID = sourceID;
    s.tStart = tStart;
    s.tEnd = tEnd;
    s.pane = std::move(pane);
    s.style = InkStyle { "com.apple.ink.pen", 2, 1, std::nullopt };
    s.points = { { tStart, 0.1, 0.2, 0.5 }, { tEnd, 0.3, 0.4, 0.5 } };
    return s;
}

std::vector<std::string> eventTexts(const SPVDocument& d)
{
    std::vector<std::string> out;
    for (const auto& e : d.timeline)
        out.push_back(std::string(json::rawValue(e.type)) + "@" + std::to_string(e.t).substr(0, 5)
            + (e.stroke ? " " + *e.stroke : "") + (e.page ? " page" : ""));
    return out;
}

// Export time is the lesson time less t0, held at 0 or above and rounded to milliseconds.
TEST(SPVMapperTest, ExportTimesRoundAndStartAtZero)
{
    EXPECT_EQ(SPVMapper::exportTime(12.3456, 0), 12.346);
    EXPECT_EQ(SPVMapper::exportTime(0.0045, 0), 0.005);
    // One second before t0 would be −1 and is held at 0.
    EXPECT_EQ(SPVMapper::exportTime(1.0, 2.0), 0);
    // NaN must not reach the document, since JSON has no way to write it.
    EXPECT_EQ(SPVMapper::exportTime(std::nan(""), 0), 0);
    // The sign bit is tested because −0.0 equals 0.0 in a comparison, yet could still be written
    // as "-0".
    EXPECT_FALSE(std::signbit(SPVMapper::exportTime(-0.0001, 0)));
    // Halves go away from zero, so −2.5 becomes −3 and not −2.
    EXPECT_EQ(SPVMapper::rounded(-2.5, 0), -3);
    EXPECT_EQ(SPVMapper::rounded(0.123456, 4), 0.1235);
}

// The end is the largest of four times, taken in lesson time before t0 is subtracted. Of 10,
// 12.3456 and 11 the stroke end wins and is rounded to 12.346.
TEST(SPVMapperTest, DurationIsTheLatestOfNarrationLessonStrokesAndChapters)
{
    SPVMapInput in;
    in.project.duration = 10;
    in.strokes = { stroke(Uuid::random(), 1, 12.3456) }; // skipped, yet it counts for the end
    in.project.chapters = { Chapter { Uuid::random(), 11, "Late" } };
    EXPECT_EQ(SPVMapper::map(in).document.duration_s, 12.346);
    // Narration now ends last, at 20 s, and 20 − 2 = 18.
    in.audioEnd = 20;
    in.t0 = 2;
    EXPECT_EQ(SPVMapper::map(in).document.duration_s, 18);
    const auto result = SPVMapper::map(in);
    EXPECT_EQ(result.skippedStrokes, 1);
    // A skipped stroke still extends the duration, but its points are not counted.
    EXPECT_EQ(result.pointsIn, 0);
    EXPECT_TRUE(result.document.strokes.empty() && result.document.timeline.empty());
}

// The canvas depends on the project's primary target alone; in each of the four formats the
// shorter side is 1080.
TEST(SPVMapperTest, CanvasFollowsTheOutputTarget)
{
    const std::pair<AspectPreset, SPVCanvas> cases[] = {
        { AspectPreset::landscape16x9, { "16:9", 1920, 1080, 30 } },
        { AspectPreset::vertical9x16, { "9:16", 1080, 1920, 30 } },
        { AspectPreset::square1x1, { "1:1", 1080, 1080, 30 } },
        { AspectPreset::portrait4x5, { "4:5", 1080, 1350, 30 } },
    };
    for (const auto& [preset, canvas] : cases) {
        SPVMapInput in;
        in.project.primaryTarget = preset;
        EXPECT_EQ(SPVMapper::map(in).document.canvas, canvas);
    }
}

// Lists one source of each kind plus some unusual paths, and checks both the file names in the
// document and the list of copies that the exporter has to carry out.
TEST(SPVMapperTest, SourcesAndTheirCopies)
{
    SPVMapInput in;
    // The extension is lowered in the name of the copy, while the path to read from keeps its
    // case, as a case-sensitive file system needs it.
    MediaSource photo = source(SourceKind::photo, "media/A.JPG");
    photo.kind.reset(); // absent kind is a photo
    MediaSource video = source(SourceKind::video, "media/clip.mp4");
    video.durationSeconds = 2;
    MediaSource web = source(SourceKind::web, "media/page/index.json");
    web.webURL = "https://example.org/";
    web.pageWidth = 400;
    web.pageHeight = 1200;
    // A canvas does not use its own path: the copy is made from its background picture, under a
    // name of its own. A plain colour, as in the next source, gives no file at all.
    MediaSource canvas = source(SourceKind::canvas, "ignored.png");
    canvas.background = NotesImage { "media/bg.PNG" };
    MediaSource colour = source(SourceKind::canvas);
    colour.background = NotesColor { "#FFFFFF" };
    // A path that leaves the bundle loses its file but keeps its place, which is why the source
    // after it is still src7.
    MediaSource unsafe = source(SourceKind::photo, "../outside.png");
    // Without an extension the dot stays at the end: "sources/src7.".
    MediaSource noDot = source(SourceKind::photo, "media/raw");
    in.project.sources = { photo, video, web, canvas, colour, unsafe, noDot };
    in.project.notesBackground = NotesImage { "media/paper.png" };
    const Uuid pageA = Uuid::random();
    const Uuid pageB = Uuid::random();
    // Nothing else in this input mentions the two pages; they enter the document through these
    // strokes.
    in.strokes = { stroke(Uuid::random(), 1, 2, NotePane { pageA }),
        stroke(Uuid::random(), 3, 4, NotePane { pageB }) };

    const auto result = SPVMapper::map(in);
    const auto& s = result.document.sources;
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[0].kind, "photo");
    EXPECT_EQ(s[0].file, "sources/src1.jpg");
    EXPECT_EQ(s[1].media_duration_s, 2);
    EXPECT_EQ(s[2].url, "https://example.org/");
    EXPECT_EQ(s[2].page_height, 1200);
    EXPECT_EQ(s[3].file, "sources/canvas-bg-src4.png");
    EXPECT_FALSE(s[4].file);
    EXPECT_FALSE(s[5].file);
    EXPECT_EQ(s[6].file, "sources/src7.");
    const std::string a = result.document.pages[0].id;
    const std::string b = result.document.pages[1].id;
    // The order counts as well: sources in project order, then one background copy for each page,
    // even though both pages share a picture. The colour canvas and the path outside the bundle
    // add no entry.
    const std::vector<SPVSourceCopy> expected {
        { "media/A.JPG", "sources/src1.jpg" },
        { "media/clip.mp4", "sources/src2.mp4" },
        { "media/page/index.json", "sources/src3.json" },
        { "media/bg.PNG", "sources/canvas-bg-src4.png" },
        { "media/raw", "sources/src7." },
        { "media/paper.png", "sources/notes-bg-" + a + ".png" },
        { "media/paper.png", "sources/notes-bg-" + b + ".png" },
    };
    EXPECT_EQ(result.sourceCopies, expected);
}

// Checks the decision itself with real links on disk. A path passes only if the place it finally
// leads to lies within the bundle.
TEST(SPVMapperTest, CopyCheckFollowsSymbolicLinks)
{
    test::TempDir dir;
    const auto bundle = dir / "L.glyphory";
    std::filesystem::create_directories(bundle / "media");
    test::writeFile(dir / "secret.png", "x");
    test::writeFile(bundle / "media" / "ok.png", "x");
    std::filesystem::create_symlink(dir / "secret.png", bundle / "media" / "link.png");
    // This link is a folder in the middle of a path. The last part, "secret.png", is an ordinary
    // file, so resolving just the last part would not be enough.
    std::filesystem::create_symlink(dir.path(), bundle / "media" / "up");
    SPVMapInput in;
    in.bundleURL = bundle;
    EXPECT_TRUE(SPVMapper::isSafeCopyPath("media/ok.png", in));
    EXPECT_FALSE(SPVMapper::isSafeCopyPath("media/link.png", in));
    EXPECT_FALSE(SPVMapper::isSafeCopyPath("media/up/secret.png", in));
    EXPECT_FALSE(SPVMapper::isSafeCopyPath("/etc/passwd", in));
    // The link refused above is now accepted. Whoever calls the mapper has to set the bundle for
    // links to be looked at.
    in.bundleURL.reset();
    EXPECT_TRUE(SPVMapper::isSafeCopyPath("media/link.png", in)); // no bundle: the path rule alone
}

// Strokes are sorted by start time, equal starts keep their order in the file, and ids are given
// out afterwards.
TEST(SPVMapperTest, StrokesKeepDrawingOrderAndSkipMissingSources)
{
    SPVMapInput in;
    const MediaSource photo = source(SourceKind::photo, "media/a.png");
    in.project.sources = { photo };
    Stroke late = stroke(photo.id, 5, 6);
    // Listed first but starting last, so it becomes s3. Its removal time is the one that yields an
    // erase event.
    late.tRemoved = 7;
    Stroke first = stroke(photo.id, 1, 2);
    Stroke tie = stroke(photo.id, 1, 3);
    // A pointer stroke carries a fade time in the document; an ordinary one has none.
    tie.isPointer = true;
    tie.style.colorHex = "#123456";
    // Starts before all the others but has no source. It must not use up a number, so s1 still
    // goes to `first`.
    Stroke orphan = stroke(Uuid::random(), 0.5, 0.6);
    in.strokes = { late, first, orphan, tie };

    const auto result = SPVMapper::map(in);
    const auto& strokes = result.document.strokes;
    ASSERT_EQ(strokes.size(), 3u);
    EXPECT_EQ(strokes[0].id, "s1");
    EXPECT_EQ(strokes[0].t_end, 2); // `first`, then `tie` (same start, later in the file)
    EXPECT_EQ(strokes[1].t_end, 3);
    EXPECT_EQ(strokes[1].color, "#123456");
    EXPECT_EQ(strokes[1].fade_after_s, 1.0);
    EXPECT_EQ(strokes[0].color, "#000000");
    EXPECT_FALSE(strokes[0].fade_after_s);
    EXPECT_EQ(strokes[2].t_erased, 7);
    EXPECT_EQ(strokes[0].source, "src1");
    EXPECT_EQ(strokes[0].tool, "pen");
    EXPECT_EQ(result.skippedStrokes, 1);
    // Three exported strokes of two points each; the orphan's points are left out.
    EXPECT_EQ(result.pointsIn, 6);
    // Events of all strokes are merged by time, so s2 starts before s1 ends. The two starts at 1 s
    // follow the stroke order.
    const std::vector<std::string> events { "stroke_start@1.000 s1", "stroke_start@1.000 s2",
        "stroke_end@2.000 s1", "stroke_end@3.000 s2", "stroke_start@5.000 s3", "stroke_end@6.000 s3",
        "erase@7.000 s3" };
    EXPECT_EQ(eventTexts(result.document), events);

    in.project.sources.clear(); // no sources: every media stroke is skipped
    EXPECT_EQ(SPVMapper::map(in).skippedStrokes, 4);
}

// Widths are stored as a fraction of the picture's width. They are multiplied by the width the
// picture has when fitted into the canvas, rounded to one decimal and never fall below 1 px.
TEST(SPVMapperTest, WidthsAreInCanvasPixelsOfTheFittedPicture)
{
    SPVMapInput in;
    const MediaSource photo = source(SourceKind::photo, "media/a.jpg");
    const MediaSource web = source(SourceKind::web, "media/w.json");
    in.project.sources = { photo, web };
    // Pixel sizes are handed in by source id, so the mapper needs no picture files here.
    in.photoPixelSizes[photo.id] = SizeF { 4000, 3000 };
    in.photoPixelSizes[web.id] = SizeF { 100, 1000 }; // web pages always use the canvas width
    Stroke thin = stroke(photo.id, 0, 1);
    thin.style.width = 0.004;
    Stroke hair = stroke(photo.id, 1, 2);
    hair.style.width = 0.0001;
    Stroke page = stroke(web.id, 2, 3);
    page.style.width = 0.001;
    Stroke note = stroke(Uuid::random(), 3, 4, NotePane { Uuid::random() });
    note.style.width = 0.001;
    in.strokes = { thin, hair, page, note };
    const auto& s = SPVMapper::map(in).document.strokes;
    // 1440 × 0.004 = 5.76, rounded to 5.8.
    EXPECT_EQ(s[0].width_px, 5.8); // min(4000 / 3000 × 1080, 1920) × 0.004
    // 1440 × 0.0001 = 0.144, raised to the lower limit.
    EXPECT_EQ(s[1].width_px, 1.0);
    // 1920 × 0.001 = 1.92. Fitting by the given size of 100 × 1000 would make the page only 108 px
    // wide and end at the lower limit instead.
    EXPECT_EQ(s[2].width_px, 1.9);
    // Note pages use the full canvas width as well.
    EXPECT_EQ(s[3].width_px, 1.9);
}

// Covers the rules of thinning by time gap, movement and pressure, and how values that are not
// numbers are treated.
TEST(SPVMapperTest, DecimationThinsDensePoints)
{
    // Each row is time, x, y and pressure; the two optional values stay empty.
    const auto pts = [](const std::vector<std::array<double, 4>>& list) {
        std::vector<StrokePoint> out;
        out.reserve(list.size());
        for (const auto& p : list)
            out.push_back(StrokePoint { p[0], p[1], p[2], p[3], std::nullopt, std::nullopt });
        return out;
    };
    // With just two points both are kept, although they are only a millisecond apart.
    EXPECT_EQ(SPVMapper::decimate(pts({ { 0, 0, 0, 0.5 }, { 0.001, 0, 0, 0.5 } })).size(), 2u);
    // The middle point moved far but comes only about 4.2 ms after the first, so the time gap
    // alone removes it. The last point stays.
    EXPECT_EQ(SPVMapper::decimate(pts({ { 0, 0, 0, 0.5 }, { 1.0 / 240, 0.1, 0, 0.5 }, { 0.1, 0.2, 0, 0.5 } }))
                  .size(),
        2u);
    // Moved enough, or pressed harder, or not measurable: kept; barely moved: dropped.
    const auto kept = SPVMapper::decimate(
        pts({ { 0, 0, 0, 0.5 }, { 0.01, 0.001, 0, 0.5 }, { 0.02, 0.0011, 0, 0.55 }, { 0.03, 0.0012, 0, 0.55 },
            { 0.04, std::nan(""), 0, 0.55 }, { std::nan(""), 1, 1, 1 }, { 0.05, 1, 1, 1 } }));
    std::vector<double> times;
    times.reserve(kept.size());
    for (const auto& p : kept)
        times.push_back(p.t);
    // The point at 0.03 moved by 0.0001 at equal pressure and is dropped. The one at 0.02 moved
    // just as little but pressed 0.05 harder. An x that is not a number keeps its point, a time
    // that is not a number loses it.
    EXPECT_EQ(times, (std::vector<double> { 0, 0.01, 0.02, 0.04, 0.05 }));
}

// The name is what follows the known prefixes, in lower case.
TEST(SPVMapperTest, ToolNames)
{
    EXPECT_EQ(SPVMapper::toolName("com.apple.ink.pen"), "pen");
    EXPECT_EQ(SPVMapper::toolName("com.apple.ink.Marker"), "marker");
    EXPECT_EQ(SPVMapper::toolName("PK.Pencil"), "pencil");
    // Both prefixes may stand one after the other.
    EXPECT_EQ(SPVMapper::toolName("pk.com.apple.ink.monoline"), "monoline");
    // Nothing is left after the prefix, and an empty name falls back to pen, as an empty
    // identifier does.
    EXPECT_EQ(SPVMapper::toolName("pk."), "pen");
    EXPECT_EQ(SPVMapper::toolName(""), "pen");
}

// Draws on page A twice, then on B, then on A again. That makes two pages but three page changes.
TEST(SPVMapperTest, NotePagesAndTheirEvents)
{
    SPVMapInput in;
    in.project.notePageAspect = 0.123456;
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    // The source ids are random and match no source, yet all four strokes are exported: a note
    // stroke belongs to its page and is not checked against the sources.
    in.strokes = { stroke(Uuid::random(), 1, 1.5, NotePane { a }),
        stroke(Uuid::random(), 2, 2.5, NotePane { a }), stroke(Uuid::random(), 3, 3.5, NotePane { b }),
        stroke(Uuid::random(), 4, 4.5, NotePane { a }) };
    const auto result = SPVMapper::map(in);
    EXPECT_EQ(result.noteStrokes, 4);
    ASSERT_EQ(result.document.pages.size(), 2u);
    // Page ids are written in lower case, so the expected text is lowered before comparing.
    std::string lower = a.toString();
    for (char& c : lower)
        c = char(std::tolower(c));
    EXPECT_EQ(result.document.pages[0].id, lower);
    // The aspect is rounded to 4 decimals.
    EXPECT_EQ(result.document.pages[0].aspect, 0.1235);
    EXPECT_FALSE(result.document.pages[0].background);
    EXPECT_EQ(result.document.strokes[0].page, lower);
    EXPECT_EQ(result.document.strokes[0].source, "notes");
    int pageEvents = 0;
    for (const auto& e : result.document.timeline)
        pageEvents += e.type == SPVTimelineEvent::Kind::notesPageShown;
    EXPECT_EQ(pageEvents, 3); // A, B, A again; not for the second stroke in a row on A
    // The page event and the first stroke share the time 1 s; the page has to come first, so that
    // a reader knows it before something is drawn on it.
    EXPECT_EQ(result.document.timeline[0].type, SPVTimelineEvent::Kind::notesPageShown);
    EXPECT_TRUE(result.sourceCopies.empty());
}

// A source is shown from its first stroke until the first stroke on another source. The earliest
// span is stretched back to 0 and the last one reaches the end of the lesson.
TEST(SPVMapperTest, ShownSpansFollowTheFirstStrokes)
{
    SPVMapInput in;
    in.project.duration = 20;
    const MediaSource one = source(SourceKind::photo, "a.png");
    const MediaSource two = source(SourceKind::photo, "b.png");
    const MediaSource three = source(SourceKind::photo, "c.png");
    in.project.sources = { one, two, three };
    // Source three takes over at 10 s. The stroke at 12 s goes back to source one but opens no
    // second span, because only first strokes count.
    in.strokes = { stroke(one.id, 2, 3), stroke(three.id, 10, 11), stroke(one.id, 12, 13) };
    auto doc = SPVMapper::map(in).document;
    EXPECT_EQ(doc.sources[0].shown, (std::vector<std::vector<double>> { { 0, 10 } }));
    // A source without strokes is never shown.
    EXPECT_TRUE(doc.sources[1].shown.empty());
    EXPECT_EQ(doc.sources[2].shown, (std::vector<std::vector<double>> { { 10, 20 } }));

    // A later source drawn on first: the spans go by time, so none ends before it starts.
    in.strokes = { stroke(three.id, 1, 2), stroke(one.id, 5, 6) };
    doc = SPVMapper::map(in).document;
    EXPECT_EQ(doc.sources[2].shown, (std::vector<std::vector<double>> { { 0, 5 } }));
    EXPECT_EQ(doc.sources[0].shown, (std::vector<std::vector<double>> { { 5, 20 } }));
}

// With t0 = 1 the chapters at 5, 2 and 0.5 s land at 4, 1 and 0: the one before t0 is held at the
// start rather than dropped.
TEST(SPVMapperTest, ChaptersAreSortedAndTitleIsTheName)
{
    SPVMapInput in;
    in.project.name = "Name";
    in.project.title = "Other";
    in.t0 = 1;
    in.project.chapters = { Chapter { Uuid::random(), 5, "B" }, Chapter { Uuid::random(), 2, "A" },
        Chapter { Uuid::random(), 0.5, "Before" } };
    const auto doc = SPVMapper::map(in).document;
    // The project's name is used even though a different title is set.
    EXPECT_EQ(doc.title, "Name");
    EXPECT_EQ(doc.schema, "glyphory.spv.v1.1");
    EXPECT_EQ(doc.chapters, (std::vector<SPVChapter> { { 0, "Before" }, { 1, "A" }, { 4, "B" } }));
}

// The reduced document is made from the finished full one by filtering, so ids and strokes carry
// over instead of being worked out again.
TEST(SPVMapperTest, ReducedDocumentKeepsPhotosAndTheirMediaStrokes)
{
    SPVMapInput in;
    const MediaSource video = source(SourceKind::video, "v.mp4");
    MediaSource canvas = source(SourceKind::canvas);
    in.project.sources = { video, canvas };
    in.project.sources[0].durationSeconds = 3;
    in.strokes = { stroke(video.id, 0, 1), stroke(canvas.id, 1, 2),
        stroke(Uuid::random(), 2, 3, NotePane { Uuid::random() }) };
    const auto full = SPVMapper::map(in).document;
    const auto reduced = SPVMapper::legacyDocument(full);
    EXPECT_EQ(reduced.schema, "glyphory.spv.v1");
    ASSERT_EQ(reduced.sources.size(), 1u);
    // The video remains as a photo and loses its media duration. The canvas goes, and its stroke
    // with it.
    EXPECT_EQ(reduced.sources[0].kind, "photo");
    EXPECT_EQ(reduced.sources[0].id, "src1");
    EXPECT_FALSE(reduced.sources[0].media_duration_s);
    ASSERT_EQ(reduced.strokes.size(), 1u);
    // The whole stroke is compared, including its id, so the remaining strokes are not altered.
    EXPECT_EQ(reduced.strokes[0], full.strokes[0]);
    // Note pages and the timeline are emptied, while chapters stay as they were.
    EXPECT_TRUE(reduced.pages.empty() && reduced.timeline.empty());
    EXPECT_EQ(reduced.chapters, full.chapters);

    // The strokes are unchanged, so the one on the video now has no source and is skipped by the
    // mapper; the canvas stroke falls away in the reduction. The result is an empty document, not
    // an error.
    in.project.sources = { canvas }; // only canvas sources: nothing is left
    const auto onlyCanvas = SPVMapper::legacyDocument(SPVMapper::map(in).document);
    EXPECT_TRUE(onlyCanvas.sources.empty() && onlyCanvas.strokes.empty());
}

} // namespace
} // namespace glyphory
