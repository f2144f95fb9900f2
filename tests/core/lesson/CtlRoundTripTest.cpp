// glyphoryctl's round trip: a person's first check of a lesson file.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace glyphory {
namespace {

TEST(CtlRoundTrip, WritesTheSameDocumentBack)
{
    test::TempDir dir;
    for (const std::string name : {"project.json", "strokes.json", "events.json"}) {
        const auto in = test::sourcePath("samples/lesson.glyphory/" + name);
        const auto out = dir / name;
        const auto r = test::runCtl({"roundtrip", in.string(), "-o", out.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(test::readFile(out)), nlohmann::json::parse(test::readFile(in))) << name;
    }
}

TEST(CtlRoundTrip, BadInputExitsNonZeroWithTheSentence)
{
    const auto r = test::runCtl({"roundtrip", "-", "--kind", "strokes"}, R"([{"pane":{}}])");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "glyphoryctl: standard input: Missing required key \"id\". (at [0])\n");
    EXPECT_TRUE(r.out.empty());

    const auto missing = test::runCtl({"roundtrip", "/nonexistent/project.json"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Cannot open /nonexistent/project.json"), std::string::npos);

    const auto unknownKind = test::runCtl({"roundtrip", "lesson.txt"});
    EXPECT_EQ(unknownKind.exitCode, 2);
}

}  // namespace
}  // namespace glyphory
