// strokes.json read and written without a tree must be the kit's reading and writing exactly:
// the same bytes out, the same values in, and every document the kit refuses left to the kit.

#include "core/lesson/StrokesText.h"
#include "core/lesson/LessonFiles.h"
#include "core/lesson/StrokesEncoder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <functional>
#include <random>

namespace glyphory {
namespace {

using json::Json;
using json::JsonError;

const Uuid kID = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// The text the kit's own writer gives (tree, then pretty dump).
std::string kitText(const std::vector<Stroke>& strokes)
{
    return json::dumpPretty(json::toJson(strokes));
}

// Stroke::make takes tStart and tEnd from the first and last point, so a number put in a point's t
// reaches those two members as well.
Stroke strokeWith(
    std::vector<StrokePoint> points, InkStyle style = { "pk.pen", 0.5, 1, {} }, Pane pane = PhotoPane {})
{
    return Stroke::make(kID, kID, std::move(points), ColourRole::pose, std::move(style),
        StrokeOrigin::iPadApp, false, std::move(pane));
}

TEST(StrokesText, WritesTheKitsBytes)
{
    // The list holds both signs of zero, the smallest subnormal (4.9e-324) and the largest finite
    // double. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it is stored as
    // 9007199254740992.
    const std::vector<double> numbers { 0.0, -0.0, 1.0, -1.5, 0.1, 1e-7, 1e21, 123456.789, 4.9e-324, DBL_MAX,
        -DBL_MIN, 1.0 / 3, 100, 1e16, 9007199254740993.0 };
    std::vector<Stroke> strokes;
    strokes.reserve(numbers.size());
    for (const double n : numbers)
        strokes.push_back(
            strokeWith({ { n, n, n, n, n, n }, { n, -n, 0.25, n, {}, {} } }, { "pk.pen", n, n, {} }));

    // The first point lacks its fifth number and the second its sixth, so each optional is tested
    // absent beside a present one. The pen name mixes a quote, a backslash, a slash, a newline, a
    // control character and UTF-8 sequences of two and three bytes. The random page id does no
    // harm, since both texts come from the same stroke.
    Stroke everything = strokeWith({ { 1, 2, 3, 4, {}, 6 }, { 1, 2, 3, 4, 5, {} } },
        { "pen \"a\\b/c\"\n\x01 \xC3\xA9 \xE2\x9C\x8F", 0.5, 0.25, "#FF00AA/" }, NotePane { Uuid::random() });
    everything.tRemoved = 9.5;
    everything.isPointer = true;
    everything.origin = StrokeOrigin::sidecar;
    everything.colourRole = ColourRole::lightDirection;
    // FB FF BF gives "+/+/", 00 3E 3F gives "AD4/", and the single byte left over gives "/w==", so
    // padding is covered too.
    everything.pkDrawing = Bytes { 0xFB, 0xFF, 0xBF, 0x00, 0x3E, 0x3F, 0xFF }; // Base64 with "+" and "/"
    strokes.push_back(everything);
    strokes.push_back(strokeWith({}));
    strokes.push_back(strokeWith({}, { "", 0, 0, "" }, NotePane { kID }));

    // Numbers of every magnitude, from random bit patterns.
    std::mt19937_64 random(20);
    for (int i = 0; i < 200; ++i) {
        // A pattern whose exponent bits are all ones is an infinity or a NaN, about one in 2048.
        // It is drawn again because the writers refuse such numbers.
        const auto number = [&] {
            double d;
            do
                d = std::bit_cast<double>(random());
            while (!std::isfinite(d));
            return d;
        };
        strokes.push_back(strokeWith({ { number(), number(), number(), number(), number(), number() } },
            { "pen", number(), number(), {} }));
        strokes.back().tRemoved = number();
    }

    // Strokes are compared one at a time first, so a mismatch names its stroke. The whole list
    // then covers what lies between elements, and the empty list has no element at all.
    for (std::size_t i = 0; i < strokes.size(); ++i)
        ASSERT_EQ(encodeStrokes({ strokes[i] }), kitText({ strokes[i] })) << "stroke " << i;
    EXPECT_EQ(encodeStrokes(strokes), kitText(strokes));
    EXPECT_EQ(encodeStrokes({}), "[]");
    StrokesEncoder encoder;
    EXPECT_EQ(encoder.encode(strokes), kitText(strokes));
}

// What the kit's writer refuses is refused with the kit's sentence and place, by both writers.
TEST(StrokesText, UnwritableStrokesFailAsTheKitFails)
{
    // spoil damages one member of a good stroke, and path is the place that the thrown error must
    // name.
    struct Case {
        const char* what;
        std::function<void(Stroke&)> spoil;
        const char* path;
    };
    // JSON has no form for NaN or infinity. The two texts are not UTF-8: C3 opens a two-byte
    // sequence that 28 cannot continue, and FF occurs in no sequence.
    const Case cases[] = {
        { "a point's number", [](Stroke& s) { s.points[1].y = INFINITY; }, "[1].points[1].y" },
        { "an optional number", [](Stroke& s) { s.points[0].azimuth = NAN; }, "[1].points[0].azimuth" },
        { "a stroke's time", [](Stroke& s) { s.tRemoved = -INFINITY; }, "[1].tRemoved" },
        { "a style number", [](Stroke& s) { s.style.opacity = NAN; }, "[1].style.opacity" },
        { "the pen's name", [](Stroke& s) { s.style.penID = "\xC3\x28"; }, "[1].style.penID" },
        { "the colour text", [](Stroke& s) { s.style.colorHex = "\xFF"; }, "[1].style.colorHex" },
    };
    for (const Case& c : cases) {
        // Only the second of two equal strokes is spoiled, so the path has to carry index 1. A
        // writer that reported index 0 for whatever it refused would fail here.
        std::vector<Stroke> strokes(2, strokeWith({ { 1, 2, 3, 4, {}, {} }, { 1, 2, 3, 4, {}, {} } }));
        c.spoil(strokes[1]);
        EXPECT_FALSE(writeStrokesDirectly(strokes)) << c.what;
        // A refused stroke must leave no half-written text in the caller's string, or a caller
        // that falls back to another writer would keep the fragment.
        std::string element;
        EXPECT_FALSE(appendStrokeElement(element, strokes[1])) << c.what;
        EXPECT_TRUE(element.empty()) << c.what;
        // Both entry points must end in the JsonError, although the direct writer reports the same
        // strokes only by returning a false result.
        for (const auto& write : std::vector<std::function<void()>> {
                 [&] { encodeStrokes(strokes); }, [&] { StrokesEncoder().encode(strokes); } }) {
            try {
                write();
                ADD_FAILURE() << c.what << " was written";
            } catch (const JsonError& e) {
                EXPECT_EQ(e.path(), c.path) << c.what;
            }
        }
    }
}

// Stroke documents made of good and bad member values, shuffled, repeated, null, unknown.
class StrokeDocuments {
public:
    // The same seed repeats the same documents with one standard library. std::shuffle may draw
    // from the generator differently in another, so the documents can differ there.
    explicit StrokeDocuments(unsigned seed)
        : m_random(seed)
    { }

    // `clean`: only values the kit reads, each key once, in any order, with unknown keys.
    std::string document(bool clean)
    {
        // One unclean document in twenty has the wrong outer shape: an object instead of an array,
        // or an array that holds a number instead of a stroke.
        if (!clean && pick(20) == 0)
            return pick(2) ? "{}" : "[1]";
        std::string s = "[";
        // n is drawn once, in the initialiser, and gives 0 to 2 strokes. About a third of the
        // documents that get here are therefore "[]".
        for (int i = 0, n = pick(3); i < n; ++i)
            s += (i ? "," : "") + stroke(clean);
        return s + "]";
    }

private:
    using Choices = std::vector<const char*>;
    // Gives 0 to n - 1. n must be above zero, since the remainder by zero is undefined.
    int pick(int n) { return static_cast<int>(m_random() % static_cast<unsigned>(n)); }
    // The first `good` choices are values the kit reads.
    const char* choose(const Choices& choices, std::size_t good, bool clean)
    {
        // A bad draw picks from the whole list, so it can still land on a good value. For
        // number(), with 11 good choices of 17, a value past the good ones comes up in 1/6 × 6/17
        // = 1/17 of unclean draws.
        const bool bad = !clean && pick(6) == 0;
        const std::size_t n = bad ? choices.size() : good;
        return choices[static_cast<std::size_t>(pick(static_cast<int>(n)))];
    }

    // value is finished JSON text, quotes included, and is pasted in as it stands. optional marks
    // members that even a clean document may omit or set to null.
    struct Member {
        std::string key;
        std::string value;
        bool optional;
    };

    // Takes the members by value because it shuffles them; readers must not depend on key order.
    std::string object(std::vector<Member> members, bool clean)
    {
        std::shuffle(members.begin(), members.end(), m_random);
        std::string s = "{";
        bool first = true;
        const auto add = [&](const std::string& key, const std::string& value) {
            // One key in three is preceded by a newline and a space, so whitespace between members
            // is covered too.
            s += (first ? "" : ",") + std::string(pick(3) ? "" : "\n ") + "\"" + key + "\":" + value;
            first = false;
        };
        for (const Member& m : members) {
            // An optional member is left out one time in three and is null in a quarter of the
            // rest: 1/3 absent, 1/6 null, 1/2 with a value. A required member is dropped only from
            // unclean documents, one time in 25.
            if (m.optional ? pick(3) == 0 : (!clean && pick(25) == 0))
                continue; // left out
            if (m.optional && pick(4) == 0) {
                add(m.key, "null");
                continue;
            }
            add(m.key, m.value);
            // The second copy has the same value or null. Clean documents never repeat a key,
            // because the direct reader leaves repeats to the kit.
            if (!clean && pick(30) == 0)
                add(m.key, pick(2) ? m.value : "null"); // repeated
        }
        // Clean documents get this unknown key too. Its value nests an object with a null inside
        // an array, so skipping it means skipping a whole value and not just one token.
        if (pick(4) == 0)
            add("futureKey", R"([1,{"t":null}])");
        return s + "}";
    }

    std::string number(bool clean)
    {
        // The first 11 are the good ones. "-0" comes after them although the kit accepts it: the
        // direct reader leaves that form to the kit, while it must read "-0.0" itself. 1e400 is
        // beyond the range of a double.
        static const Choices numbers { "0.5", "1", "-2", "1e3", "0", "-0.0", "2.5E-7", "18446744073709551615",
            "1.7976931348623157e308", "4.9e-324", "-9223372036854775808", "null", "\"1\"", "true", "[]", "-0",
            "1e400" };
        return choose(numbers, 11, clean);
    }
    std::string uuid(bool clean)
    {
        static const Choices uuids { "\"11111111-2222-4333-8444-555555555555\"",
            "\"6a1f4b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b\"", "\"not-a-uuid\"", "5", "{}", "\"\"" };
        return choose(uuids, 2, clean);
    }
    std::string text(bool clean)
    {
        static const Choices texts { "\"pk.pen\"", "\"a\\/b\\n\\\"c\\\"\"", "\"\"", "\"\xC3\xA9\"", "5",
            "\"\\u00e9\"", "[]" };
        return choose(texts, 4, clean);
    }
    std::string point(bool clean)
    {
        return object({ { "t", number(clean), false }, { "x", number(clean), false },
                          { "y", number(clean), false }, { "pressure", number(clean), false },
                          { "altitude", number(clean), true }, { "azimuth", number(clean), true } },
            clean);
    }
    std::string stroke(bool clean)
    {
        static const Choices roles { "\"pose\"", "\"neutral\"", "\"technical\"", "\"Pose\"", "1", "\"\"" };
        static const Choices origins { "\"iPadApp\"", "\"sidecar\"", "\"mac\"", "true" };
        static const Choices bools { "true", "false", "0", "\"true\"" };
        // The third choice counts as good, so extra keys inside "photo" and beside it must be
        // accepted. The later ones name no pane, both panes, the same pane twice, or give a pane
        // the wrong content.
        static const Choices panes { R"({"photo":{}})",
            R"({"note":{"pageID":"11111111-2222-4333-8444-555555555555"}})", R"({"photo":{"x":1},"other":2})",
            R"({"photo":null})", R"({"photo":{},"note":{"pageID":"x"}})", "{}", R"({"note":{}})",
            R"({"note":{"pageID":"bad"}})", R"({"photo":[]})", R"("photo")", R"({"photo":{},"photo":{}})" };
        // "QUJ" has three characters and no padding, so it is not a whole Base64 group, unlike
        // "QUJD".
        static const Choices drawings { "\"QUJD\"", "\"+/+/\"", "\"\"", "\"@@\"", "3", "\"QUJ\"" };
        std::string points = "[";
        for (int i = 0, n = pick(4); i < n; ++i)
            points += (i ? "," : "") + point(clean);
        points += "]";
        if (!clean && pick(25) == 0)
            points = pick(2) ? "{}" : "[1]";
        const std::string style
            = object({ { "penID", text(clean), false }, { "width", number(clean), false },
                         { "opacity", number(clean), false }, { "colorHex", text(clean), true } },
                clean);
        // tStart and tEnd are drawn apart from the points, so a document can hold times that its
        // points do not have. The reader must treat them as the kit does.
        return object(
            { { "id", uuid(clean), false }, { "sourceID", uuid(clean), false }, { "points", points, false },
                { "tStart", number(clean), false }, { "tEnd", number(clean), false },
                { "colourRole", choose(roles, 3, clean), false }, { "style", style, false },
                { "origin", choose(origins, 2, clean), false },
                { "isPointer", choose(bools, 2, clean), false }, { "pane", choose(panes, 3, clean), false },
                { "tRemoved", number(clean), true }, { "pkDrawing", choose(drawings, 3, clean), true } },
            clean);
    }

    std::mt19937 m_random;
};

// The direct reader gives the kit's strokes or leaves the document to the kit: it never reads a
// document the kit refuses, never reads a value differently (compared as written text, so a
// sign of zero counts), and reads every clean document itself.
TEST(StrokesText, ReadsWhatTheKitReads)
{
    StrokeDocuments documents(20261216);
    // These counts keep the test from passing idly. A third of the 3000 rounds, 1000, are clean
    // and must be read directly, so a count above 1000 also proves that some unclean documents
    // were read.
    int readDirectly = 0, refusedByKit = 0;
    for (int round = 0; round < 3000; ++round) {
        const bool clean = round % 3 == 0;
        std::string text = documents.document(clean);
        // Removes one byte at a place that moves with the round: round 11 on a text of 100 bytes
        // loses byte 11. The result may still be valid JSON, for instance when a digit goes, so
        // the kit decides what is expected.
        if (!clean && round % 5 == 1 && !text.empty())
            text.erase(static_cast<std::size_t>(round) % text.size(), 1); // damaged syntax
        std::optional<std::vector<Stroke>> kit;
        try {
            // Parsing and conversion share one try block, since bad syntax and a bad value must
            // both count as a refusal by the kit.
            kit = json::In(json::parse(text)).as<std::vector<Stroke>>();
        } catch (const JsonError&) {
            ++refusedByKit;
        }
        const auto direct = readStrokesDirectly(text);
        if (clean) {
            ASSERT_TRUE(direct.has_value()) << text;
        }
        // Declining an unclean document is allowed even when the kit reads it. Only a wrong
        // reading is an error.
        if (!direct)
            continue;
        ++readDirectly;
        ASSERT_TRUE(kit.has_value()) << "read a document the kit refuses:\n" << text;
        ASSERT_EQ(kitText(*direct), kitText(*kit)) << text;
        // decodeStrokes has to give the same strokes as the direct reader on each text that the
        // reader accepts.
        ASSERT_EQ(decodeStrokes(text), *direct);
    }
    // Both sides of the comparison were exercised.
    EXPECT_GT(readDirectly, 1000);
    EXPECT_GT(refusedByKit, 500);
}

// The forms the direct reader leaves to the kit still read as the kit reads them.
TEST(StrokesText, FormsLeftToTheKitStillRead)
{
    // Builds a document with one otherwise valid stroke, so only the inserted piece can make the
    // direct reader decline. penID is pasted between quotes unescaped, so callers pass JSON
    // escapes themselves.
    const auto document = [](const std::string& penID, const std::string& point) {
        return R"([{"colourRole":"pose","id":"11111111-2222-4333-8444-555555555555","isPointer":false,
            "origin":"iPadApp","pane":{"photo":{}},"sourceID":"11111111-2222-4333-8444-555555555555","tEnd":0,
            "tStart":0,"style":{"opacity":1,"penID":")"
            + penID + R"(","width":0.5},"points":[)" + point + "]}]";
    };
    const std::string point = R"({"t":1,"x":1,"y":2,"pressure":3})";
    struct Case {
        const char* what;
        std::string text;
        std::function<void(const Stroke&)> check;
    };
    const Case cases[] = {
        { "a \\u escape", document("pk\\u00e9", point),
            [](const Stroke& s) { EXPECT_EQ(s.style.penID, "pk\xC3\xA9"); } },
        { "a -0", document("pk", R"({"t":-0,"x":1,"y":2,"pressure":3})"),
            [](const Stroke& s) {
                EXPECT_FALSE(std::signbit(s.points[0].t)) << "-0 is the whole number zero";
            } },
        { "a repeated key", document("pk", R"({"t":1,"x":1,"y":2,"pressure":3,"x":4})"),
            [](const Stroke& s) { EXPECT_EQ(s.points[0].x, 4) << "the last one wins"; } },
    };
    for (const Case& c : cases) {
        // The direct reader has to decline first; otherwise the values checked below would not
        // show that the fallback in decodeStrokes works.
        EXPECT_FALSE(readStrokesDirectly(c.text)) << c.what;
        const auto strokes = decodeStrokes(c.text);
        ASSERT_EQ(strokes.size(), 1u) << c.what;
        c.check(strokes[0]);
    }
}

} // namespace
} // namespace glyphory
