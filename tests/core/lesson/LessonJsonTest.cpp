// The lesson files read and write exactly as the tablet writes them.

#include "core/lesson/LessonFiles.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

using json::Json;
using json::JsonError;

std::string sampleFile(const std::string& name)
{
    return test::readFile(test::sourcePath("samples/lesson.glyphory/" + name));
}

// The sample lesson uses every key of every record; reading and writing it must give the
// same JSON back (compared parsed, so spacing and number spelling do not matter).
TEST(LessonJson, SampleFilesUsingEveryKeyRoundTrip)
{
    const auto project = sampleFile("project.json");
    EXPECT_EQ(Json::parse(encodeProject(decodeProject(project))), Json::parse(project));
    const auto strokes = sampleFile("strokes.json");
    EXPECT_EQ(Json::parse(encodeStrokes(decodeStrokes(strokes))), Json::parse(strokes));
    const auto events = sampleFile("events.json");
    EXPECT_EQ(Json::parse(encodeEvents(decodeEvents(events))), Json::parse(events));

    // Every one of the 42 project keys is present in the sample, so the round trip covers them.
    EXPECT_EQ(Json::parse(project).size(), 42u);
}

// The 21 characters compared are the opening brace, the line break, the indent of two and the
// whole first member with its comma, so a change of spacing or of the first key shows here.
TEST(LessonJson, LessonFilesArePrettyWithSortedKeys)
{
    const auto text = encodeProject(decodeProject(sampleFile("project.json")));
    EXPECT_EQ(text.substr(0, 21), "{\n  \"aspect\": \"tall\",");
    EXPECT_LT(text.find("\"audioSegments\""), text.find("\"cameraRotation\""));
}

// Nine keys with values, one null optional and one unknown key. Later tests use it as a base,
// either by setting members on the parsed tree or by inserting text before its last brace, so it
// has to remain one object that ends in a member without a trailing comma.
const char* kMinimalProject = R"({
  "id": "6a1f4b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b", "name": "L", "createdAt": 10,
  "captureMode": "sidecar", "sources": [], "audioSegments": [], "chapters": [],
  "duration": 0, "primaryTarget": "square1x1", "title": null, "futureKey": [1, 2]
})";

TEST(LessonJson, AbsentOptionalsStayAbsentAndUnknownKeysAreDropped)
{
    const Project p = decodeProject(kMinimalProject);
    EXPECT_FALSE(p.title);
    EXPECT_FALSE(p.sourceTimeline);
    EXPECT_FALSE(p.notesBackground);
    EXPECT_EQ(p.id.toString(), "6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B");
    const Json written = Json::parse(encodeProject(p));
    // Eleven keys went in; the null title and the unknown futureKey do not come out.
    EXPECT_EQ(written.size(), 9u);
    EXPECT_FALSE(written.contains("title"));
    EXPECT_FALSE(written.contains("futureKey"));
    EXPECT_EQ(written["id"], "6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B");

    const auto source
        = json::decode<MediaSource>(R"({"id":"A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D","path":"media/a.jpg"})");
    // A source read from just id and path writes just those two: its absent optionals are not
    // written as null.
    EXPECT_EQ(Json::parse(json::encodeCompact(source)).size(), 2u);
    EXPECT_TRUE(json::decode<ExifInfo>("{}").isEmpty());
    EXPECT_EQ(
        json::encodeCompact(json::decode<SourceShow>(R"({"t":12.5,"sourceID":null})")), R"({"t":12.5})");
}

// Reads that must fail, with the sentence and the place a person would need to fix the file.
TEST(LessonJson, BadValuesFailWithTheirSentence)
{
    // read is a function so that nothing is decoded while the table is being built; the exception
    // has to come inside the try block of the loop. what only labels a failure.
    struct Case {
        const char* what;
        std::function<void()> read;
        const char* message;
        const char* path;
    };
    // A whole stroke that stops right after "pane":, so that each case supplies the pane and the
    // closing brace is added later.
    const std::string pane
        = R"({"colourRole":"neutral","id":"11111111-2222-4333-8444-555555555555","isPointer":false,
        "origin":"iPadApp","points":[],"sourceID":"11111111-2222-4333-8444-555555555555",
        "style":{"opacity":1,"penID":"pen","width":0.01},"tEnd":0,"tStart":0,"pane":)";
    // Returns a function that holds its own copies of the strings, since the temporary made from
    // the argument is gone by the time the loop calls it. The text given may also close the pane
    // and go on with another member, which is how the bad drawing case adds its pkDrawing.
    auto stroke
        = [&](const std::string& paneJson) { return [=] { decodeStrokes("[" + pane + paneJson + "}]"); }; };
    // Sets one key of the minimal project to the given JSON, replacing it if it is already there,
    // as with name. The rest stays valid, so the error can only come from that key.
    auto project = [](const std::string& key, const std::string& value) {
        return [=] {
            Json j = Json::parse(kMinimalProject);
            j[key] = Json::parse(value);
            decodeProject(j.dump());
        };
    };
    // The path is empty where a record or a single value is decoded on its own, and starts with an
    // index or a key where it sits in a file. A missing key is reported at the object that should
    // have held it, as in "[0].pane.note".
    const Case cases[] = {
        { "both panes", stroke(R"({"photo":{},"note":{"pageID":"11111111-2222-4333-8444-555555555555"}})"),
            "Invalid number of keys found, expected one.", "[0].pane" },
        { "no pane", stroke(R"({"other":{}})"), "Invalid number of keys found, expected one.", "[0].pane" },
        { "photo not an object", stroke(R"({"photo":true})"), "Expected an object but found a boolean.",
            "[0].pane.photo" },
        { "note without page", stroke(R"({"note":{}})"), "Missing required key \"pageID\".",
            "[0].pane.note" },
        { "role in wrong case", [] { json::decode<ColourRole>(R"("Neutral")"); },
            "\"Neutral\" is not a valid ColourRole.", "" },
        { "unknown placement", [] { json::decode<SelfiePlacement>(R"("EdgeTopLeft")"); },
            "Unknown webcam spot EdgeTopLeft", "" },
        { "unknown stage style", project("stageStyle", R"("cube")"), "\"cube\" is not a valid StageStyle.",
            "stageStyle" },
        { "unknown target", project("primaryTarget", R"("landscape")"),
            "\"landscape\" is not a valid AspectPreset.", "primaryTarget" },
        { "null name", project("name", "null"), "The required key \"name\" is null.", "name" },
        { "bad source id",
            project("sources",
                R"([{"id":"A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D","path":"a"},{"id":"nope","path":"b"}])"),
            "\"nope\" is not a valid UUID.", "sources[1].id" },
        { "fractional degrees", project("cameraRotation", R"([{"t":0,"degrees":90.5}])"),
            "Expected an integer but found 90.5.", "cameraRotation[0].degrees" },
        { "visible as number",
            project("magnifier", R"([{"t":0,"visible":1,"x":0,"y":0,"radius":1,"zoom":1}])"),
            "Expected a boolean but found a number.", "magnifier[0].visible" },
        { "two backgrounds",
            project("notesBackground", R"({"color":{"hex":"#FFF"},"preset":{"_0":"kraft"}})"),
            "Invalid number of keys found, expected one.", "notesBackground" },
        { "pattern without hex", project("notesBackground", R"({"pattern":{"_0":"dots"}})"),
            "Missing required key \"hex\".", "notesBackground.pattern" },
        { "fractional button",
            [] {
                // A button of 1.5 is refused and not rounded to a whole number.
                decodeEvents(
                    R"([{"t":0,"kind":"up","x":0,"y":0,"button":1.5,"pressure":0,"isTablet":false}])");
            },
            "Expected an integer but found 1.5.", "[0].button" },
        { "chapter without title",
            [] { json::decode<Chapter>(R"({"id":"A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D","t":1})"); },
            "Missing required key \"title\".", "" },
        { "bad drawing", stroke(R"({"photo":{}},"pkDrawing":"not base64!")"), "The text is not valid Base64.",
            "[0].pkDrawing" },
    };
    for (const auto& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const JsonError& e) {
            // Sentence and path are both compared whole, so rewording an error or moving the place
            // it is reported at has to be carried over to this table.
            EXPECT_EQ(e.message(), c.message) << c.what;
            EXPECT_EQ(e.path(), c.path) << c.what;
        }
    }
}

TEST(LessonJson, LenientReadsTheTabletRelies)
{
    // Older placement names read as today's placements and are written back as such.
    EXPECT_EQ(json::decode<SelfiePlacement>(R"("floatTop")"), SelfiePlacement::edgeBottomLeft);
    EXPECT_EQ(json::decode<SelfiePlacement>(R"("notesTopRight")"), SelfiePlacement::edgeTopRight);
    // Reading and writing again changes the old name into today's, so a file that still has old
    // names does not come back with the same text.
    EXPECT_EQ(json::encodeCompact(json::decode<SelfiePlacement>(R"("photoTopLeft")")), R"("edgeTopLeft")");
    // The raw lookup knows today's names alone. The older ones are understood by decode, and code
    // that calls enumFromRaw directly gets nothing for them.
    EXPECT_FALSE(json::enumFromRaw<SelfiePlacement>("photoTopLeft"));

    // Extra members next to a case are ignored; the payload of transparent is not looked into.
    EXPECT_EQ(json::decode<Pane>(R"({"photo":{},"unknown":1})"), Pane { PhotoPane {} });
    EXPECT_EQ(
        json::decode<NotesBackground>(R"({"transparent":{"x":1}})"), NotesBackground { NotesTransparent {} });
    EXPECT_EQ(json::decode<NotesBackground>(R"({"color":{"hex":"#abc"},"other":2})"),
        NotesBackground { NotesColor { "#abc" } });
    // Two backgrounds are equal only as stored values: the named white and a colour spelled
    // "#ffffff" stay different, and comparing them does not work out how they look.
    EXPECT_NE(notes_background::white, NotesBackground { NotesColor { "#ffffff" } });

    // A colour override of any shape is stored unchanged.
    const auto style = json::decode<InkStyle>(R"({"penID":"x","width":1,"opacity":1,"colorHex":"FF0000"})");
    // The text has no leading "#" and none is added.
    EXPECT_EQ(style.colorHex, "FF0000");
}

TEST(LessonJson, NonFiniteNumbersFailTheWholeWrite)
{
    Project p = decodeProject(kMinimalProject);
    p.duration = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encodeProject(p), JsonError);
    // The duration is made finite again so that the zoom below is the one value left that can
    // fail, and the path must then name it.
    p.duration = 1;
    p.viewport = std::vector<ViewportSample> { { 0, std::nullopt, std::nan(""), 0.5, 0.5 } };
    try {
        encodeProject(p);
        FAIL();
    } catch (const JsonError& e) {
        EXPECT_EQ(e.path(), "viewport[0].zoom");
    }
    // One point with a NaN in it is enough to refuse the whole list of strokes.
    Stroke s = Stroke::make(Uuid::random(), Uuid::random(), { { 0, 0, 0, 1, std::nan(""), {} } },
        ColourRole::pose, {}, StrokeOrigin::iPadApp, false, PhotoPane {});
    EXPECT_THROW(encodeStrokes({ s }), JsonError);
}

// Sample lists are decoded while the text streams in; presence must still follow the rules.
TEST(LessonJson, StreamedSampleListsKeepPresenceAndOrder)
{
    // Three forms of presence in one project: an empty list stays present and empty, a null one
    // counts as absent, and a filled one keeps its samples in the order of the text.
    Json j = Json::parse(kMinimalProject);
    j["viewport"] = Json::array();
    j["layout"] = nullptr;
    j["magnifier"] = Json::parse(R"([{"t":1,"visible":true,"x":0,"y":0,"radius":1,"zoom":2},
                                     {"t":2,"visible":false,"x":0,"y":0,"radius":1,"zoom":3}])");
    const Project p = decodeProject(j.dump());
    // The ASSERT checks come before the optional is dereferenced or indexed, because they leave
    // the test at once where an EXPECT would carry on into a missing value.
    ASSERT_TRUE(p.viewport);
    EXPECT_TRUE(p.viewport->empty());
    EXPECT_FALSE(p.layout);
    ASSERT_TRUE(p.magnifier);
    ASSERT_EQ(p.magnifier->size(), 2u);
    EXPECT_EQ((*p.magnifier)[1].zoom, 3);
    // Streaming must not make the reader lenient: a number in place of a sample list, an object in
    // place of the list of strokes and a text that breaks off are all still refused.
    j["magnifier"] = 5;
    EXPECT_THROW(decodeProject(j.dump()), JsonError);
    EXPECT_THROW(decodeStrokes("{}"), JsonError);
    EXPECT_THROW(decodeStrokes("[1, 2"), JsonError);
}

// A key written twice keeps its last value, for the streamed sample lists as for every other key.
TEST(LessonJson, ARepeatedSampleListKeepsItsLastValue)
{
    // Builds the text of a list with n samples whose t counts up from 0 and which all share one
    // zoom. The zoom tells later which of several lists was kept. samples(2, 1) gives t 0 and 1,
    // each with zoom 1.000000.
    auto samples = [](int n, double zoom) {
        std::string text = "[";
        for (int i = 0; i < n; ++i)
            text += std::string(i ? "," : "") + R"({"t":)" + std::to_string(i)
                + R"(,"visible":true,"x":0,"y":0,"radius":1,"zoom":)" + std::to_string(zoom) + "}";
        return text + "]";
    };
    // The minimal project with the members added at its end, after its last key.
    auto withMembers = [](const std::string& members) {
        // Works on the text because a parsed tree cannot hold the same key twice. The last brace
        // closes the project, so the new members follow its last key, and the comma put before
        // them is needed there.
        std::string text = kMinimalProject;
        text.insert(text.rfind('}'), ", " + members);
        return text;
    };
    // The second list has to replace the first one completely: 3 samples, not 408, and the first
    // of them with zoom 2. The long first list leaves plenty of samples that could wrongly
    // survive. The title, which is not streamed, follows the same rule and ends as "b".
    const Project p = decodeProject(withMembers(R"("magnifier": )" + samples(405, 1)
        + R"(, "title": "a", "magnifier": )" + samples(3, 2) + R"(, "title": "b")"));
    ASSERT_TRUE(p.magnifier);
    EXPECT_EQ(p.magnifier->size(), 3u);
    EXPECT_EQ(p.magnifier->front().zoom, 2);
    EXPECT_EQ(p.title, "b");
    // An empty or null last value wins as well, and an earlier bad list is no error.
    EXPECT_EQ(
        decodeProject(withMembers(R"("magnifier": )" + samples(4, 1) + R"(, "magnifier": [])")).magnifier,
        std::vector<MagnifierSample> {});
    // A null at the end takes away the four samples read before it, so the member is absent and
    // not an empty list.
    EXPECT_FALSE(
        decodeProject(withMembers(R"("magnifier": )" + samples(4, 1) + R"(, "magnifier": null)")).magnifier);
    // The first list has a t that is no number. Since a later list replaces it, its error must not
    // stop the read, so a reader that decodes while streaming cannot simply report the first
    // failure it meets.
    EXPECT_EQ(decodeProject(withMembers(R"("magnifier": [{"t":"bad"}], "magnifier": )" + samples(2, 1)))
                  .magnifier->size(),
        2u);
    // The same two lists the other way round: now the bad one is last and its error counts. The
    // index in the path starts again with the last list, so it is magnifier[0] and not
    // magnifier[2].
    try {
        decodeProject(withMembers(R"("magnifier": )" + samples(2, 1) + R"(, "magnifier": [{"t":"bad"}])"));
        ADD_FAILURE() << "read";
    } catch (const JsonError& e) {
        EXPECT_EQ(e.path(), "magnifier[0].t");
    }
}

// The lesson writers put "/" as "\/", byte for byte as the tablet writes it.
TEST(LessonJson, SlashesAreWrittenEscaped)
{
    Project p = decodeProject(kMinimalProject);
    p.title = "a/b";
    p.videoPath = "media/camera.mov";
    const std::string text = encodeProject(p);
    EXPECT_NE(text.find(R"("title": "a\/b")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("videoPath": "media\/camera.mov")"), std::string::npos) << text;
    // The plain form must not appear at all, and reading the text back must turn "\/" into "/"
    // again, so that the project compares equal.
    EXPECT_EQ(text.find("a/b"), std::string::npos);
    EXPECT_EQ(decodeProject(text), p);
}

TEST(LessonJson, CreationDateKeepsSubSecondPrecision)
{
    Project p = decodeProject(kMinimalProject);
    // The comparison below is exact, with no tolerance. The writer therefore has to put out enough
    // digits to get the very same double back, and rounding to milliseconds, for example, would
    // fail here.
    p.createdAt = Date { 787654321.123456789 };
    EXPECT_EQ(decodeProject(encodeProject(p)).createdAt, p.createdAt);
}

} // namespace
} // namespace glyphory
