// Feeds arbitrary bytes to the readers of the three lesson documents. The first byte picks the
// document (project, strokes, events). Besides not crashing: every refusal is our own JsonError
// (never the JSON library's exception), what is read writes back to text that reads as the
// same value, and strokes read directly are the strokes the kit reads.

#include "core/lesson/LessonFiles.h"
#include "core/lesson/StrokesText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

using namespace glyphory;

namespace {

template<class T>
void roundTrip(std::string_view text, T (*decode)(std::string_view), std::string (*encode)(const T&))
{
    T value;
    try {
        value = decode(text);
    } catch (const json::JsonError&) {
        return;
    }
    const std::string written = encode(value);
    if (!(decode(written) == value)) {
        std::fprintf(stderr, "a document read back differently after writing:\n%s\n", written.c_str());
        std::abort();
    }
}

// The direct strokes reader reads only what the kit reads, to the same values.
void sameAsKit(std::string_view text)
{
    const auto direct = readStrokesDirectly(text);
    if (!direct)
        return;
    try {
        const auto kit = json::In(json::parse(text)).as<std::vector<Stroke>>();
        if (json::encodePretty(kit) == json::encodePretty(*direct))
            return;
        std::fprintf(stderr, "the direct reader read strokes differently\n");
    } catch (const json::JsonError& e) {
        std::fprintf(stderr, "the direct reader read strokes the kit refuses: %s\n", e.what());
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 3) {
        case 0:
            roundTrip<Project>(text, &decodeProject, &encodeProject);
            break;
        case 1:
            sameAsKit(text);
            roundTrip<std::vector<Stroke>>(text, &decodeStrokes, &encodeStrokes);
            break;
        default:
            roundTrip<std::vector<InputEvent>>(text, &decodeEvents, &encodeEvents);
            break;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "not our own refusal: %s\n", e.what());
        std::abort();
    }
    return 0;
}
