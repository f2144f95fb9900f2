/*
 * Checks the typed layer over JSON: decode turns text into C++ values, encodeCompact turns them
 * back, and a JsonError carries a path and a sentence when either fails. A small Point record with
 * its own fromJson and toJson stands for any record, mostly inside a vector so that paths get an
 * index. The last test covers Uuid and Bytes, which are stored as strings in a strict form.
 */
#include "core/json/JsonKit.h"

#include <gtest/gtest.h>

namespace glyphory::json {
namespace {

struct Point {
    double x = 0;
    std::optional<std::int64_t> n;
    bool operator==(const Point&) const = default;
};
// get refuses a missing or null key, while opt reads both as absent. The cases below rest on that
// difference between x and n.
void fromJson(const In& in, Point& p)
{
    p.x = in.get<double>("x");
    p.n = in.opt<std::int64_t>("n");
}
Json toJson(const Point& p)
{
    return Out().set("x", p.x).opt("n", p.n).take();
}

TEST(JsonKit, ErrorsNameThePathAndTheProblem)
{
    struct Case {
        const char* text;
        const char* path;
        const char* message;
    };
    // A missing key is reported at the object that lacks it, "[1]", but a null one at the key
    // itself, "[0].x". The cut-off text is 7 bytes long, so its error is at byte 8, just past the
    // end.
    const Case cases[] = {
        { R"([{"x":1},{"y":2}])", "[1]", "Missing required key \"x\"." },
        { R"([{"x":null}])", "[0].x", "The required key \"x\" is null." },
        { R"([{"x":"1"}])", "[0].x", "Expected a number but found a string." },
        { R"([{"x":1,"n":1.5}])", "[0].n", "Expected an integer but found 1.5." },
        { R"([{"x":1,"n":1e30}])", "[0].n", "The number 1e+30 is out of range." },
        { R"({"x":1})", "", "Expected an array but found an object." },
        { R"([{"x":1)", "[0].x", "The data is not valid JSON (byte 8)." },
        // Numbers the strict reader refuses name their key like every other refusal.
        { R"([{"x":1e400}])", "[0].x", "The number 1e400 is out of range." },
        { R"([{"x":1},{"x":-1e999}])", "[1].x", "The number -1e999 is out of range." },
        { R"([{"x":NaN}])", "[0].x", "A number must be finite, not NaN." },
        { R"([{"x":2,"n":Infinity}])", "[0].n", "A number must be finite, not Infinity." },
        { R"([{"x":-Infinity}])", "[0].x", "A number must be finite, not -Infinity." },
    };
    for (const auto& c : cases) {
        try {
            decode<std::vector<Point>>(c.text);
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
            // test.
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const JsonError& e) {
            EXPECT_EQ(e.path(), c.path) << c.text;
            EXPECT_EQ(e.message(), c.message) << c.text;
        }
    }
}

TEST(JsonKit, NullAndMissingOptionalsReadAsAbsentAndAreLeftOut)
{
    const auto points
        = decode<std::vector<Point>>(R"([{"x":1,"n":null},{"x":2,"extra":true},{"x":3,"n":4}])");
    ASSERT_EQ(points.size(), 3u);
    EXPECT_FALSE(points[0].n);
    EXPECT_FALSE(points[1].n);
    EXPECT_EQ(points[2].n, 4);
    // The null n is left out, not written back as null. Doubles keep their ".0" while the integer
    // 4 has none, and n comes before x because keys are sorted.
    EXPECT_EQ(encodeCompact(points), R"([{"x":1.0},{"x":2.0},{"n":4,"x":3.0}])");
}

TEST(JsonKit, NonFiniteNumbersFailTheWriteWithTheirPath)
{
    const std::vector<Point> points { { 1, {} }, { std::nan(""), {} } };
    try {
        encodeCompact(points);
        FAIL() << "NaN was written";
    } catch (const JsonError& e) {
        EXPECT_EQ(e.path(), "[1].x");
        EXPECT_EQ(e.message(), "Cannot write a number that is not finite (NaN).");
    }
    EXPECT_THROW(encodeCompact(Point { INFINITY, {} }), JsonError);
}

TEST(JsonKit, UuidAndBase64AreStrict)
{
    EXPECT_EQ(decode<Uuid>(R"("6a1f4b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b")").toString(),
        "6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B");
    // In turn: no dashes, one digit short, wrapped in braces, and a G that is no hexadecimal
    // digit.
    for (const char* bad :
        { R"("6A1F4B2C3D4E4F508A6B7C8D9E0F1A2B")", R"("6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2")",
            R"("{6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B}")", R"("6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2G")" })
        EXPECT_THROW(decode<Uuid>(bad), JsonError) << bad;

    EXPECT_EQ(decode<Bytes>(R"("aGVsbG8=")"), (Bytes { 'h', 'e', 'l', 'l', 'o' }));
    EXPECT_EQ(decode<Bytes>(R"("")"), Bytes {});
    // In turn: padding missing, a space inside, data after the padding, too much padding, and a
    // character outside the alphabet.
    for (const char* bad :
        { R"("aGVsbG8")", R"("aGVs bG8=")", R"("aGVsbG8=aGVs")", R"("a===")", R"("aGVsbG8*")" })
        EXPECT_THROW(decode<Bytes>(bad), JsonError) << bad;
    // Lengths 0 to 6 meet each remainder of division by 3 at least twice, and so each amount of
    // padding. The cast wraps the values past 255: index 2 gives 254 and index 3 gives 5.
    for (std::size_t n = 0; n < 7; ++n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = static_cast<std::uint8_t>(0xF0 + i * 7);
        EXPECT_EQ(*base64Decode(base64Encode(b)), b) << n;
    }
}

} // namespace
} // namespace glyphory::json
