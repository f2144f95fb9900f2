/*
 * Holds the project's own readers, parse, parsePlainJson and parseSinking, to what nlohmann's
 * library does with the same text. For whole documents, expectSameAsLibrary runs the library first
 * to get a tree or an error, then runs parse and compares the two with sameTree or by the error's
 * wording. It is fed a fixed list of edge cases and then thousands of generated documents, both
 * intact and damaged by one byte. For streaming, sinkAll logs what the callbacks were offered, and
 * a quick run is compared with one forced onto the library.
 */
#include "core/json/FastParse.h"
#include "core/json/JsonKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace glyphory::json {
namespace {

// Same JSON types all the way down (the library's == would call 1 and 1.0 equal).
bool sameTree(const Json& a, const Json& b)
{
    // From here on both sides are known to hold the same type, which get_ref needs: it throws when
    // asked for a type the value does not hold.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json::value_t::object: {
        const auto& x = a.get_ref<const Json::object_t&>();
        const auto& y = b.get_ref<const Json::object_t&>();
        if (x.size() != y.size())
            return false;
        // The two maps are walked in step, and only the end of x is tested. The size check above
        // is what keeps j from running past the end of y.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !sameTree(i->second, j->second))
                return false;
        return true;
    }
    case Json::value_t::array: {
        const auto& x = a.get_ref<const Json::array_t&>();
        const auto& y = b.get_ref<const Json::array_t&>();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!sameTree(x[i], y[i]))
                return false;
        return true;
    }
    case Json::value_t::number_float: {
        const double x = a.get<double>();
        const double y = b.get<double>();
        // 0.0 == -0.0 is true, so the sign bit is compared as well; otherwise a reader that lost
        // the minus of "-0.0" would pass.
        return x == y && std::signbit(x) == std::signbit(y);
    }
    default:
        return a == b;
    }
}

// What json::parse must do with `text`: give the library's tree, or fail where the library fails.
void expectSameAsLibrary(const std::string& text)
{
    Json expected;
    std::string expectedError;
    try {
        // The library goes first, and its outcome is kept as a sentence: an empty expectedError
        // means it read the text. Its exceptions are caught here so that a refusal becomes
        // something to compare and does not end the test.
        expected = Json::parse(text);
    } catch (const Json::parse_error& e) {
        // Syntax errors must match to the byte, so this sentence has to stay in step with the one
        // JsonError carries.
        expectedError = "The data is not valid JSON (byte " + std::to_string(e.byte) + ").";
    } catch (const Json::out_of_range&) {
        // The library throws this for a number too large for a double, such as 1e400. Our sentence
        // quotes the number, so only its beginning is checked below.
        expectedError = "out of range";
    }
    try {
        const Json got = parse(text);
        EXPECT_TRUE(expectedError.empty()) << text << " read, but the library says " << expectedError;
        EXPECT_TRUE(sameTree(got, expected))
            << text << "\n got " << got.dump() << "\nwant " << expected.dump();
    } catch (const JsonError& e) {
        // The sentence names the key; a number the library cannot hold, or a NaN, says so.
        const std::string& m = e.message();
        // NaN and Infinity are plain syntax errors to the library, while parse words them as
        // numbers that are not finite. Both openings are therefore accepted in place of the
        // library's sentence.
        const bool number = m.rfind("The number ", 0) == 0 || m.rfind("A number must be finite", 0) == 0;
        if (expectedError == "out of range")
            EXPECT_TRUE(m.rfind("The number ", 0) == 0) << text << ": " << m;
        else
            EXPECT_TRUE(m == expectedError || number) << text << ": " << m << " want " << expectedError;
    }
}

TEST(FastParse, GivesTheLibrarysValueOrLeavesTheDocumentToIt)
{
    // The integers sit on both sides of the 64-bit limits: -9223372036854775808 and
    // 18446744073709551615 still fit, and the next number out in each direction is read by the
    // library as a floating number. sameTree sees that change of type.
    const char* const documents[] = {
        "{}",
        "[]",
        " \t\r\n{ } ",
        "0",
        "-0",
        "-0.0",
        "1",
        "-1",
        "1.5",
        "1e5",
        "1E+5",
        "2.5e-07",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "1e400",
        "1e-400",
        "123456789012345678901234",
        "true",
        "false",
        "null",
        R"("")",
        R"("plain")",
        R"({"a":1,"a":2})",
        R"({"k":[1,[2,[3]],{"x":null}]})",
        R"({"data":"QUJD+/==","offset":1048576,"t":0.1})",
        // Escapes, UTF-8 and bad input.
        R"("tab\t")",
        R"("\u00e9")",
        "\"\xC3\xA9\"",
        "\"\xC3\x28\"",
        "\"a\x01\"",
        "\xEF\xBB\xBF{}",
        "",
        " ",
        "01",
        "1.",
        ".5",
        "+1",
        "-",
        "1e",
        "--1",
        "[1,]",
        "{,}",
        R"({"a" 1})",
        R"({"a":1,})",
        "[1 2]",
        "tru",
        "nul",
        "[",
        "{",
        R"({"a")",
        "{} {}",
        "[1]x",
        "\"unterminated",
        "NaN",
        "Infinity",
    };
    for (const char* text : documents)
        expectSameAsLibrary(text);

    // From here parsePlainJson is called directly, because parse gives the same answer whichever
    // reader did the work. Its result tells whether the quick path took the document; false covers
    // bad text as well as good text that is left to the library.
    Json plain;
    EXPECT_TRUE(parsePlainJson(R"({"data":"QUJD","n":[1,-2,0.5]})", plain))
        << "plain bodies take the quick path";
    EXPECT_TRUE(parsePlainJson(R"({"t":"a\nb\/c"})", plain)) << "and so do the usual escapes";
    EXPECT_EQ(plain["t"], "a\nb/c");
    EXPECT_FALSE(parsePlainJson(R"({"t":"\u00e9"})", plain)) << "\\u escapes are the library's";
    EXPECT_FALSE(parsePlainJson("[-0]", plain)) << "-0 is the library's signed zero";
    EXPECT_TRUE(parsePlainJson(R"(["6A1F4B2C-0D4E"])", plain)) << "a -0 inside text is no number";
    EXPECT_FALSE(parsePlainJson("\"a\x01\"", plain)) << "unescaped control characters are refused";
    EXPECT_FALSE(parsePlainJson("\"\xC3\x28\"", plain)) << "invalid UTF-8 is refused";

    // Deep nesting is handed to the library, whose parser does not recurse.
    expectSameAsLibrary(std::string(5000, '[') + std::string(5000, ']'));
}

TEST(FastParse, AgreesWithTheLibraryOnGeneratedAndDamagedDocuments)
{
    // The seed is fixed, so a document that fails comes back on the next run of the same build.
    std::mt19937 random(20261216);
    // Gives 0 to n - 1. n must not be 0, as the remainder would then divide by zero.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // The literal counts in pick(10) and pick(6) below are the lengths of these two arrays and
    // must change with them.
    const char* const numbers[]
        = { "0", "-0", "7", "-12", "3.25", "-0.5", "1e3", "6.02E23", "4e-9", "99999999999999999999" };
    const char* const words[] = { "a", "data", "QUJDRA==", "lesson ID", "x/y+z", "" };
    // A std::function, because the lambda calls itself by name, which one declared with auto could
    // not do.
    std::function<std::string(int)> generate = [&](int depth) -> std::string {
        // Kinds 4 and 5 are the array and the object. Beyond depth 3 only the four scalar kinds
        // can be drawn, so the recursion ends with scalars at depth 4.
        const int kind = depth > 3 ? pick(4) : pick(6);
        const std::string space = pick(3) == 0 ? " " : "";
        switch (kind) {
        case 0:
            return numbers[pick(10)];
        case 1:
            return std::string("\"") + words[pick(6)] + "\"";
        case 2:
            return pick(2) ? "true" : "null";
        case 3:
            return "false";
        case 4: {
            std::string s = "[" + space;
            for (int i = 0, n = pick(4); i < n; ++i)
                s += (i ? "," + space : "") + generate(depth + 1);
            return s + space + "]";
        }
        default: {
            std::string s = "{" + space;
            // Up to three members draw their keys from six words, so the same key can turn up
            // twice in one object and the handling of repeated keys is compared too.
            for (int i = 0, n = pick(4); i < n; ++i)
                s += (i ? "," : "") + std::string("\"") + words[pick(6)] + "\"" + space + ":"
                    + generate(depth + 1);
            return s + "}";
        }
        }
    };
    // An array of single characters, not a string literal: it has no closing zero byte, so sizeof
    // is exactly the number of choices.
    const char damage[]
        = { '"', ',', ':', '[', ']', '{', '}', '-', '.', 'e', '0', ' ', '\\', '\x01', '\xC3' };
    for (int round = 0; round < 3000; ++round) {
        std::string text = generate(0);
        expectSameAsLibrary(text);
        if (!text.empty()) {
            // The position is always that of an existing byte, so an insertion lands before some
            // byte and never after the last one.
            const auto at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
            switch (pick(3)) {
            case 0:
                text[at] = damage[pick(sizeof damage)];
                break;
            case 1:
                text.erase(at, 1);
                break;
            default:
                text.insert(at, 1, damage[pick(sizeof damage)]);
            }
            // Damage does not have to break the text: a 7 replaced by 0 is still a number. The
            // library decides again what is right for the new text.
            expectSameAsLibrary(text);
        }
    }
}

} // namespace
} // namespace glyphory::json

namespace glyphory::json {
namespace {

// What parseSinking offered and what it kept, for one document.
struct Sunk {
    std::vector<std::string> events; // "start key", "key#index=element"
    Json kept;
};

// Callers pass level 1 for documents whose lists are members of the outer object, and level 0
// where the document is itself the list. Both callbacks push into one vector, so comparing events
// also checks where each start falls among the elements.
Sunk sinkAll(const std::string& text, std::size_t level)
{
    Sunk s;
    s.kept = parseSinking(
        text, level,
        [&](std::string_view key, std::size_t index, Json& element) {
            // The element is turned into text at once, so the log does not depend on what becomes
            // of it after the callback returns. For "list":[1,2,3] the callback takes indexes 0
            // and 2 and leaves the 2 to be kept.
            s.events.push_back(std::string(key) + "#" + std::to_string(index) + "=" + element.dump());
            return index % 2 == 0; // takes every other element, keeps the rest
        },
        [&](std::string_view key) { s.events.push_back("start " + std::string(key)); });
    return s;
}

// The quick reader and the library's streaming reader offer the same elements in the same order
// and keep the same rest. A "\u0041" text sends a document to the library, so each document is
// read once as it is and once with such a member added (and that member left out again).
TEST(FastParse, SinkingAgreesWithTheLibrarysStreamingReader)
{
    const char* const objects[] = {
        R"({"strokes":[{"a":1},{"b":[2,3]},4,5],"name":"x","n":[]})",
        R"({"list":[1,2,3],"list":[4,5],"other":{"list":[6]}})",
        R"({"a":[[1],[2,[3]]],"b":"\/media\/x","c":-0.5})",
    };
    for (const char* text : objects) {
        const std::string doc = text;
        const Sunk quick = sinkAll(doc, 1);
        // Cuts off the closing brace and puts it back after the extra member. The leading comma
        // needs at least one member before it, which every document above has.
        Sunk library = sinkAll(doc.substr(0, doc.size() - 1) + R"(,"zz":"\u0041"})", 1);
        library.kept.erase("zz");
        EXPECT_EQ(quick.events, library.events) << text;
        EXPECT_EQ(quick.kept, library.kept) << text;
    }
    for (const char* text : { R"([{"a":1},[2],"s",4,{"b":[5]}])", "[]", R"([[1,2],[3]])" }) {
        const std::string doc = text;
        const Sunk quick = sinkAll(doc, 0);
        // "[]" gets its own text because a comma straight after the opening bracket would be a
        // syntax error.
        Sunk library
            = sinkAll(doc == "[]" ? R"(["\u0041"])" : doc.substr(0, doc.size() - 1) + R"(,"\u0041"])", 0);
        // The added string may have been taken or kept, depending on its index. After five
        // elements it has index 5 and is kept, so it must be removed below; after two, or in the
        // empty list, its index is even and it is already gone. The emptiness check comes before
        // back(), which needs an element.
        library.events.pop_back(); // the added element
        if (library.kept.is_array() && !library.kept.empty() && library.kept.back() == "A")
            library.kept.erase(library.kept.size() - 1);
        EXPECT_EQ(quick.events, library.events) << text;
        EXPECT_EQ(quick.kept, library.kept) << text;
    }
    // A syntax error is worded by the library either way.
    EXPECT_THROW(sinkAll(R"({"strokes":[1,2,]})", 1), JsonError);
}

} // namespace
} // namespace glyphory::json
