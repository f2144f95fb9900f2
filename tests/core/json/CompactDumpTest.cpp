#include "core/json/JsonKit.h"

#include <gtest/gtest.h>

namespace glyphory::json {
namespace {

// The compact and pretty writers copy plain strings whole and format numbers without a string
// each; their text must stay exactly nlohmann's, except that "/" is written "\/" as the tablet
// writes it.
TEST(CompactDump, WritesTheSameTextAsTheLibrary)
{
    const char* const documents[] = {
        R"({})",
        R"([])",
        R"({"a":[],"b":{},"c":[{}],"":""})",
        R"({"data":"QUJD+/==","n":-12,"u":18446744073709551615,"x":0.1,"y":1e300,"t":true,"f":false,"z":null})",
        R"(["quote \" back \\ slash / tab \t nl \n cr \r bs \b ff \f ctl \u0001 \u001f del \u007f"])",
        R"({"Évening":"light é 日本 🎨","k\"ey":"v","tab\tkey":1})",
        R"([[1,2,[3,[4]]],{"deep":{"er":{"est":[1.5,-0.0,2.5e-07]}}}])",
        R"([0.1,1e21,1e-7,123456789.125,-9223372036854775808,0,-1,4.9e-324,1.7976931348623157e308,100.0])",
    };
    for (const char* text : documents) {
        const Json j = Json::parse(text);
        std::string expected;
        for (const char c : j.dump())
            expected += c == '/' ? std::string("\\/") : std::string(1, c);
        EXPECT_EQ(dumpCompact(j), expected) << text;
        EXPECT_EQ(parse(dumpCompact(j)), j) << text;
        std::string expectedPretty;
        for (const char c : j.dump(2))
            expectedPretty += c == '/' ? std::string("\\/") : std::string(1, c);
        EXPECT_EQ(dumpPretty(j), expectedPretty) << text;
    }
    EXPECT_EQ(dumpCompact(Json::parse(R"({"a/b":"media/x.jpg"})")), R"({"a\/b":"media\/x.jpg"})");
    EXPECT_EQ(
        dumpPretty(Json::parse(R"({"path":"media//x.jpg"})")), "{\n  \"path\": \"media\\/\\/x.jpg\"\n}");
}

// Text that is not UTF-8 fails the write with our own sentence, never the library's exception,
// and names the key where it stands.
TEST(CompactDump, TextThatIsNotUtf8IsRefusedWithOurOwnError)
{
    for (const std::string& bad :
        { std::string("\xC3\x28"), std::string("a\xFF"), std::string("\xED\xA0\x80"), std::string("\xC0\xAF"),
            std::string("\xF4\x90\x80\x80"), std::string("\xE2\x82") }) {
        EXPECT_FALSE(isValidUtf8(bad));
        EXPECT_THROW(dumpCompact(Json(bad)), JsonError);
        EXPECT_THROW(dumpPretty(Json(bad)), JsonError);
        try {
            Out().set("title", bad).take();
            ADD_FAILURE() << "written";
        } catch (const JsonError& e) {
            EXPECT_EQ(e.path(), "title");
            EXPECT_EQ(e.message(), "The text is not valid UTF-8.");
        }
    }
    for (const std::string& good : { std::string("plain"), std::string("\xC3\xA9"),
             std::string("\xF0\x9F\x8E\xA8"), std::string("\xEF\xBF\xBD") })
        EXPECT_TRUE(isValidUtf8(good)) << good;
}

} // namespace
} // namespace glyphory::json
