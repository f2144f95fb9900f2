#include "core/json/JsonKit.h"

#include <gtest/gtest.h>

namespace glyphory::json {
namespace {

// The compact writer copies plain strings whole; its text must stay exactly nlohmann's.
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
    };
    for (const char* text : documents) {
        const Json j = Json::parse(text);
        EXPECT_EQ(dumpCompact(j), j.dump()) << text;
    }
    // Text that is not UTF-8 still fails the write, as before.
    EXPECT_THROW(dumpCompact(Json(std::string("\xC3\x28"))), Json::type_error);
}

}  // namespace
}  // namespace glyphory::json
