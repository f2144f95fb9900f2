/*
 * Runs the frame-encode and frame-decode commands through runCtl, feeding them text or a file and
 * checking exit code, output and error text. The two fixtures describe the same pair of messages,
 * so encoding messagesJson must give framesHex exactly. The decoder adds a kind key to its lines,
 * which the encoder has to tolerate when those lines are fed back. Failures are matched by a
 * fragment of the error text.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace glyphory::test {
namespace {

// strokeBegin #258 at 1.5 s with "hi", then a ping (seq 0, t = -0, empty body).
const std::string framesHex = "00000014010a00000000000001023ff80000000000006869\n"
                              "00000012010200000000000000008000000000000000\n";
const std::string messagesJson = R"({"payload":"aGk=","seq":258,"tSender":1.5,"type":10})"
                                 "\n"
                                 R"({"payload":"","seq":0,"tSender":-0.0,"type":2})"
                                 "\n";

TEST(FramesCommand, EncodesAndDecodesHexAndBinary)
{
    const auto encoded = runCtl({ "frame-encode", "--hex" }, messagesJson);
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
    EXPECT_EQ(encoded.out, framesHex);

    const auto decoded = runCtl({ "frame-decode", "--hex" }, framesHex);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(decoded.out,
        R"({"kind":"strokeBegin","payload":"aGk=","seq":258,"tSender":1.5,"type":10})"
        "\n"
        R"({"kind":"ping","payload":"","seq":0,"tSender":-0.0,"type":2})"
        "\n");

    // Binary through a file and back: the decoder's lines are valid encoder input.
    TempDir dir;
    const auto binary = runCtl({ "frame-encode", "-", "-o", (dir / "frames.bin").string() }, messagesJson);
    ASSERT_EQ(binary.exitCode, 0) << binary.err;
    // A frame is a 4-byte length, one byte each for version and type, 8 for seq and 8 for the
    // time: 22 bytes plus payload, so 24 with two payload bytes and 22 for the ping.
    EXPECT_EQ(readFile(dir / "frames.bin").size(), 24u + 22u);
    const auto again = runCtl({ "frame-decode", (dir / "frames.bin").string() });
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const auto reencoded = runCtl({ "frame-encode", "--hex" }, again.out);
    EXPECT_EQ(reencoded.out, framesHex);
}

TEST(FramesCommand, ReportsBadInput)
{
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string errorPart;
    };
    const Case cases[] = {
        { { "frame-decode", "--hex" }, "00800000", "oversize(8388608)" },
        { { "frame-decode", "--hex" }, "00000011", "malformedLength(17)" },
        { { "frame-decode", "--hex" }, "00000012020200", "ends inside a frame (7 bytes left over)" },
        { { "frame-decode", "--hex" }, "0000001202020000000000000000000000000000000000", "badVersion(2)" },
        { { "frame-decode", "--hex" }, "0g", "not hex" },
        { { "frame-decode", "--hex" }, "000", "odd number" },
        { { "frame-encode" }, "\n{\"payload\":\"\",\"seq\":1,\"tSender\":0,\"type\":58}\n", "Line 2" },
        { { "frame-encode" }, R"({"payload":"","seq":1,"tSender":0,"type":0})", "kind unknown" },
    };
    for (const auto& c : cases) {
        const auto result = runCtl(c.args, c.input);
        EXPECT_EQ(result.exitCode, 1) << c.input;
        EXPECT_NE(result.err.find(c.errorPart), std::string::npos) << c.input << ": " << result.err;
    }
}

} // namespace
} // namespace glyphory::test
