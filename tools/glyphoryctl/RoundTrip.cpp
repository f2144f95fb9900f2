// roundtrip: read a lesson file and write it back, as the lesson bundle would.

#include "tools/glyphoryctl/Command.h"

#include "core/lesson/LessonFiles.h"

#include <filesystem>

namespace glyphory::ctl {
namespace {

// Decodes one lesson file into its typed form and encodes that straight back, so the output shows
// what the lesson's own reader and writer keep. The kind, taken from --kind or else from the file
// name, picks the matching pair of decoder and encoder. A file that cannot be decoded ends in an
// Error that names it.
int roundTrip(const Args& args)
{
    const auto files = positional(args, { "-o", "--kind" });
    if (files.size() != 1)
        throw UsageError { "expected one lesson file" };
    const std::string& path = files.front();
    std::optional<LessonFileKind> kind;
    // The word given is turned into a file name, strokes into strokes.json, so both branches share
    // one lookup.
    if (const auto k = option(args, "--kind"))
        kind = lessonFileKind(*k + ".json");
    else
        kind = lessonFileKind(std::filesystem::path(path).filename().string());
    if (!kind)
        throw UsageError { "cannot tell the kind of " + path
            + "; name it project.json, strokes.json or "
              "events.json, or pass --kind project|strokes|events" };
    const std::string text = readInput(path);
    std::string out;
    const std::string label = path == "-" ? std::string("standard input") : path;
    try {
        switch (*kind) {
        case LessonFileKind::project:
            out = encodeProject(decodeProject(text));
            break;
        case LessonFileKind::strokes:
            out = encodeStrokes(decodeStrokes(text));
            break;
        case LessonFileKind::events:
            out = encodeEvents(decodeEvents(text));
            break;
        }
    } catch (const Error& e) {
        throw Error(label + ": " + e.what());
    }
    // Reached only once the whole text is encoded, so input that fails to decode never touches the
    // -o file.
    writeOutput(option(args, "-o").value_or("-"), out);
    return 0;
}

GLYPHORY_CTL_COMMAND("roundtrip", "<file|-> [--kind project|strokes|events] [-o <out>]",
    "Read project.json, strokes.json or events.json and write it back (to standard output by default).",
    roundTrip);

} // namespace
} // namespace glyphory::ctl
