// The byte form of the structured export document: which keys are written, left out or null,
// sorted compact output with "\/", non-finite numbers refused, and reading documents back.

#include "export/structured/SPVJson.h"
#include "export/structured/SPVMapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace glyphory {
namespace {

// A document with all its lists empty. The schema is a parameter because the encoder decides by it
// which empty lists to write.
SPVDocument emptyDocument(std::string schema)
{
    SPVDocument d;
    d.schema = std::move(schema);
    d.title = "Lesson";
    d.canvas = { "16:9", 1920, 1080, 30 };
    d.duration_s = 2.5;
    d.narration = "narration.wav";
    return d;
}

// A stroke with one point, whose first number is its time; t_start and t_end therefore both equal
// 0.5. The optional page, fade_after_s and t_erased stay unset, which the null checks rely on.
SPVStroke mediaStroke()
{
    SPVStroke s;
    s.id = "s1";
    s.source = "src1";
    s.layer = "ink";
    s.color = "#56B4E9";
    s.width_px = 2.5;
    s.opacity = 1;
    s.pen = "com.apple.ink.pen";
    s.points = { { 0.5, 0.25, 0.125, 0.5 } };
    s.t_start = 0.5;
    s.t_end = 0.5;
    s.tool = "pen";
    s.pane = "media";
    return s;
}

TEST(SPVDocumentTest, EmptyListsFollowTheSchemaRule)
{
    // The rule under test: the exact schema "glyphory.spv.v1" drops pages and timeline when they
    // are empty, while other schemas write them as []. The row with a page shows that the two are
    // judged separately: pages appears, the still empty timeline does not.
    struct Case {
        std::string schema;
        bool withPage;
        bool hasPages;
        bool hasTimeline;
    };
    const Case cases[] = {
        { "glyphory.spv.v1.1", false, true, true }, { "glyphory.spv.v1", false, false, false },
        { "glyphory.spv.v1", true, true, false },
        { "glyphory.spv.v1.0", false, true, true }, // only the exact reduced schema drops them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema);
        SPVDocument d = emptyDocument(c.schema);
        if (c.withPage)
            d.pages.push_back(SPVPage { "a", 0.75, std::nullopt, std::nullopt });
        const std::string bytes = encodeDocument(d);
        EXPECT_EQ(bytes.find("\"pages\":") != std::string::npos, c.hasPages);
        EXPECT_EQ(bytes.find("\"timeline\":") != std::string::npos, c.hasTimeline);
        // An empty strokes list is written under every schema here, the reduced one included.
        EXPECT_EQ(bytes.find("\"strokes\":[]") != std::string::npos, true);
    }
    // Compares the whole output, so key order, the absence of spaces and the number form are all
    // fixed: whole values such as 30 have no fraction, 2.5 keeps its own.
    EXPECT_EQ(encodeDocument(emptyDocument("glyphory.spv.v1.1")),
        R"({"canvas":{"aspect":"16:9","fps":30,"height":1080,"width":1920},"chapters":[],"duration_s":2.5,)"
        R"("narration":"narration.wav","pages":[],"schema":"glyphory.spv.v1.1","sources":[],"strokes":[],)"
        R"("timeline":[],"title":"Lesson"})");
}

TEST(SPVDocumentTest, NullAndLeftOutKeysOfEachPart)
{
    SPVDocument d = emptyDocument("glyphory.spv.v1.1");
    SPVSource source;
    source.id = "src1";
    source.kind = "photo";
    source.rect_pct = { 0, 0, 100, 100 };
    source.fit = "contain";
    d.sources.push_back(source);
    d.strokes.push_back(mediaStroke());
    d.pages.push_back(SPVPage { "p", 0.75, std::nullopt, std::nullopt });
    SPVTimelineEvent shown;
    shown.t = 1;
    shown.type = SPVTimelineEvent::Kind::sourceShown;
    SPVTimelineEvent notes;
    notes.t = 2;
    notes.type = SPVTimelineEvent::Kind::notesShown;
    d.timeline = { shown, notes };

    const std::string bytes = encodeDocument(d);
    // The pattern runs from brace to brace, so it also proves that the source's unset keys, such
    // as file and url, are left out rather than written as null. The empty shown list stays.
    EXPECT_NE(
        bytes.find(R"({"fit":"contain","id":"src1","kind":"photo","rect_pct":[0,0,100,100],"shown":[]})"),
        std::string::npos);
    // A stroke does the opposite: its unset optional values are written as null.
    EXPECT_NE(bytes.find(R"("fade_after_s":null,)"), std::string::npos);
    EXPECT_NE(bytes.find(R"("t_erased":null,)"), std::string::npos);
    EXPECT_NE(bytes.find(R"("page":null,)"), std::string::npos);
    // A page mixes both ways: an unset background is null, but an unset file is left out, as id
    // follows directly.
    EXPECT_NE(bytes.find(R"({"aspect":0.75,"background":null,"id":"p"})"), std::string::npos);
    // The kind of event decides: source_shown writes its unset source as null, while notes_shown
    // has no source key at all.
    EXPECT_NE(bytes.find(R"({"source":null,"t":1,"type":"source_shown"})"), std::string::npos);
    EXPECT_NE(bytes.find(R"({"t":2,"type":"notes_shown"})"), std::string::npos);
}

TEST(SPVDocumentTest, StringsEscapeSlashesAndControlCharacters)
{
    SPVDocument d = emptyDocument("glyphory.spv.v1.1");
    d.title = "a/b \"q\" \\ \n\x01 é";
    SPVPage page { "p", 0.5, NotesBackground { NotesImage { "media/bg.png" } },
        std::string("sources/notes-bg-p.png") };
    d.pages.push_back(page);
    const std::string bytes = encodeDocument(d);
    EXPECT_NE(bytes.find(R"("title":"a\/b \"q\" \\ \n\u0001 é")"), std::string::npos) << bytes;
    // background and file stand side by side because keys are sorted: aspect, background, file,
    // id.
    EXPECT_NE(
        bytes.find(R"("background":{"image":{"path":"media\/bg.png"}},"file":"sources\/notes-bg-p.png")"),
        std::string::npos)
        << bytes;
    EXPECT_EQ(encodeDocument(d), bytes); // the same bytes every time
}

TEST(SPVDocumentTest, NonFiniteNumberFailsNamingTheValue)
{
    SPVDocument d = emptyDocument("glyphory.spv.v1.1");
    d.strokes.push_back(mediaStroke());
    d.strokes.push_back(mediaStroke());
    // mediaStroke() already has a point, so this one is points[1], and the infinity is its second
    // number. Counting from zero in the second stroke, the path is strokes[1].points[1][1].
    d.strokes[1].points.push_back({ 1.0, std::numeric_limits<double>::infinity(), 0, 0 });
    try {
        encodeDocument(d);
        FAIL() << "expected a failure";
    } catch (const json::JsonError& e) {
        EXPECT_EQ(e.path(), "strokes[1].points[1][1]");
        EXPECT_NE(std::string(e.what()).find("not finite"), std::string::npos);
    }
    // Takes the bad stroke away, so the NaN duration alone can cause the second failure.
    d.strokes.pop_back();
    d.duration_s = std::nan("");
    EXPECT_THROW(encodeDocument(d), json::JsonError);
}

TEST(SPVDocumentTest, ReadsBackWhatItWrites)
{
    // Fills optional keys the earlier tests leave unset. The fractions used, such as 0.125 and
    // 2.25, are exact in binary, and the slashes in the URL must come back unescaped.
    SPVDocument d = emptyDocument("glyphory.spv.v1.1");
    SPVSource web;
    web.id = "src1";
    web.kind = "web";
    web.file = "sources/src1.json";
    web.rect_pct = { 0, 0, 100, 100 };
    web.fit = "contain";
    web.shown = { { 0, 2.5 } };
    web.url = "https://example.org/a?b=1";
    web.page_width = 400;
    web.page_height = 1200.5;
    d.sources.push_back(web);
    SPVStroke note = mediaStroke();
    note.source = "notes";
    note.pane = "notes";
    note.page = "pg";
    note.pointer = true;
    note.fade_after_s = 1.0;
    note.t_erased = 2.25;
    d.strokes.push_back(note);
    d.chapters.push_back({ 1.5, "Intro" });
    // Takes the pattern form of a background, where the escaping test used an image, and leaves
    // file unset, so a left-out key must read back as unset.
    d.pages.push_back(SPVPage {
        "pg", 0.75, NotesBackground { NotesPatternBackground { NotesPattern::grid, "#112233" } }, {} });
    SPVTimelineEvent video;
    video.t = 0.25;
    video.type = SPVTimelineEvent::Kind::videoPlay;
    video.source = "src1";
    video.media_time = -0.25;
    video.rate = 1;
    d.timeline.push_back(video);

    const auto back = json::decode<SPVDocument>(encodeDocument(d));
    EXPECT_EQ(back, d);
}

TEST(SPVDocumentTest, ReadingFillsTheDefaultsOfAShortStroke)
{
    // Leaves out layer, t_start, t_end, tool and pane, and stops right after the points key; each
    // use adds its own array and the closing brace.
    const std::string base = R"({"id":"s1","source":"src1","color":"#000000","width_px":1,"opacity":1,)"
                             R"("pen":"marker","pointer":false,"points":)";
    const auto full = json::decode<SPVStroke>(base + "[[2.5,0.1,0.2,0.5],[3.0,0.2,0.2,0.5]]}");
    EXPECT_EQ(full.layer, "ink");
    // The times come from the points: the first gives t_start 2.5 and the last gives t_end 3.0.
    // The tool is taken from pen, while layer and pane have fixed defaults.
    EXPECT_EQ(full.t_start, 2.5);
    EXPECT_EQ(full.t_end, 3.0);
    EXPECT_EQ(full.tool, "marker");
    EXPECT_EQ(full.pane, "media");
    // These three have no default and stay unset, so a reader can tell that nothing was given.
    EXPECT_FALSE(full.fade_after_s || full.t_erased || full.page);
    const auto empty = json::decode<SPVStroke>(base + "[]}");
    // With no points to take times from, both fall back to 0.
    EXPECT_EQ(empty.t_start, 0);
    EXPECT_EQ(empty.t_end, 0);

    EXPECT_THROW(json::decode<SPVTimelineEvent>(R"({"t":1,"type":"stroke_begin"})"), json::JsonError);
    // The defaults reach only so far: a stroke with nothing but an id is refused.
    EXPECT_THROW(json::decode<SPVStroke>(R"({"id":"s1"})"), json::JsonError);
    // A reduced document may leave pages and timeline out, or write them as null.
    const auto reduced = json::decode<SPVDocument>(
        R"({"schema":"glyphory.spv.v1","title":"t","canvas":{"aspect":"1:1","width":1080,"height":1080,"fps":30},)"
        R"("duration_s":0,"narration":"narration.wav","sources":[],"strokes":[],"chapters":[],"pages":null})");
    // The input has pages as null and no timeline key, so it covers both forms at once; each must
    // become an empty list.
    EXPECT_TRUE(reduced.pages.empty() && reduced.timeline.empty());
}

} // namespace
} // namespace glyphory
