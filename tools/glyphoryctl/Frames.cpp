// frame-encode / frame-decode: link frames to and from one JSON line per message, for looking
// at captured traffic and for making test streams by hand.

#include "tools/glyphoryctl/Command.h"

#include "core/json/JsonKit.h"
#include "core/support/Hex.h"
#include "core/wire/FrameCodec.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace glyphory::ctl {
namespace {

// Hex text with any white space between the digit pairs.
Bytes fromHex(const std::string& text)
{
    Bytes out;
    out.reserve(text.size() / 2);
    // Holds the first digit of a pair, or -1 when none is waiting; 0 cannot mark that because it
    // is a valid digit.
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The cast matters because isspace is undefined for negative values, which a plain char
        // above 0x7F can have.
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        const int digit = hexDigitValue(c);
        if (digit < 0)
            throw Error("The input is not hex: unexpected character at byte " + std::to_string(i) + ".");
        if (high < 0) {
            high = digit;
        } else {
            // Joins the two digits: "4f" gives 4 << 4 | 15, which is 79. White space was skipped
            // earlier, so "4 f" gives the same byte.
            out.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0)
        throw Error("The hex input has an odd number of digits.");
    return out;
}

// Writes two lower-case digits per byte, high half first, so 0x0a becomes "0a" and keeps its
// leading zero.
void appendHex(std::string& out, const Bytes& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
}

std::string inputPath(const Args& args)
{
    // Listing -o as a flag with a value keeps the output path from being counted as an input.
    const auto files = positional(args, { "-o" });
    if (files.size() > 1)
        throw UsageError { "expected at most one input" };
    return files.empty() ? std::string("-") : files.front();
}

// One LinkMessage per line in its keyed JSON form; blank lines are skipped.
int encodeFrames(const Args& args)
{
    const std::string text = readInput(inputPath(args));
    const bool hex = hasFlag(args, "--hex");
    std::string out;
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        // find returns npos when the last line has no newline, and min turns that into the end of
        // the text. The next start is then past the end, which stops the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        // Counted before the blank-line check, so the numbers in error messages match the lines of
        // the input.
        ++lineNumber;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        LinkMessage message;
        try {
            message = json::decode<LinkMessage>(line);
        } catch (const json::JsonError& e) {
            throw Error("Line " + std::to_string(lineNumber) + ": " + e.what());
        }
        if (message.type == MessageType::unknown)
            throw Error("Line " + std::to_string(lineNumber) + ": a message of kind unknown cannot be sent.");
        const Bytes frame = FrameCodec::encode(message);
        // Hex output puts each frame on its own line, while binary frames follow one another with
        // nothing between them.
        if (hex) {
            appendHex(out, frame);
            out.push_back('\n');
        } else {
            out.append(reinterpret_cast<const char*>(frame.data()), frame.size());
        }
    }
    // Everything is collected first and written once, so a bad line anywhere means no frames are
    // written.
    writeOutput(option(args, "-o").value_or("-"), out);
    return 0;
}

// One JSON line per message: the keyed form plus the kind's name under "kind".
int decodeFrames(const Args& args)
{
    const std::string input = readInput(inputPath(args));
    const Bytes bytes = hasFlag(args, "--hex") ? fromHex(input) : Bytes(input.begin(), input.end());
    FrameDecoder decoder;
    std::vector<LinkMessage> messages;
    try {
        // The whole input goes in at once and the complete messages come back. If the decoder
        // throws, nothing is printed, not even messages that came before the bad frame.
        messages = decoder.append(bytes);
    } catch (const FrameCodecError& e) {
        throw Error(std::string(e.what()) + " (" + e.text() + ")");
    }
    std::string out;
    for (const auto& message : messages) {
        json::Json line = toJson(message);
        // Added on top of the keyed form to make the line readable.
        line["kind"] = std::string(messageTypeName(message.type));
        out += json::dumpCompact(line);
        out.push_back('\n');
    }
    // Written before the leftover check, so a capture cut off mid-frame still yields its complete
    // messages, and the error that follows makes the command fail.
    writeOutput(option(args, "-o").value_or("-"), out);
    if (decoder.bufferedBytes() > 0)
        throw Error("The input ends inside a frame (" + std::to_string(decoder.bufferedBytes())
            + " bytes left over).");
    return 0;
}

GLYPHORY_CTL_COMMAND("frame-encode", "[<file|->] [--hex] [-o <out>]",
    "Turn link messages, one JSON object per line, into frames (binary, or hex one frame a line).",
    encodeFrames);
GLYPHORY_CTL_COMMAND("frame-decode", "[<file|->] [--hex] [-o <out>]",
    "Read a stream of link frames (binary or hex) and write one JSON line per message.", decodeFrames);

} // namespace
} // namespace glyphory::ctl
