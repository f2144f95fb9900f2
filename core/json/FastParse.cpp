#include "core/json/FastParse.h"

#include <simdjson.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace glyphory::json {

namespace {

using Json = nlohmann::json;
namespace dom = simdjson::dom;

// Forms whose value simdjson's tree cannot give as the library does: "-0" (the library keeps
// it a signed integer, the tree cannot tell it from "0") and "\u" escapes (the library's rules
// for lone surrogates are its own). Strings may hold such text harmlessly; then the library
// simply reads the document.
bool hasFormsForTheLibrary(std::string_view text)
{
    if (text.find("\\u") != std::string_view::npos)
        return true;
    for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
        const char before = at == 0 ? ' ' : text[at - 1];
        const char after = at + 2 < text.size() ? text[at + 2] : ' ';
        const bool startsNumber = std::strchr(" \t\r\n[,:", before) != nullptr;
        const bool wholeZero
            = !(after >= '0' && after <= '9') && after != '.' && after != 'e' && after != 'E';
        if (startsNumber && wholeZero)
            return true;
    }
    return false;
}

// The library's number types: a whole number with a minus sign is signed, without one unsigned.
Json value(dom::element e)
{
    switch (e.type()) {
    case dom::element_type::OBJECT: {
        Json::object_t members;
        for (const auto field : dom::object(e)) {
            // A repeated key keeps its last value, as in the library.
            members[std::string(field.key)] = value(field.value);
        }
        return Json(std::move(members));
    }
    case dom::element_type::ARRAY: {
        const dom::array items(e);
        Json::array_t elements;
        elements.reserve(items.size());
        for (const auto item : items)
            elements.push_back(value(item));
        return Json(std::move(elements));
    }
    case dom::element_type::STRING:
        return Json(std::string(std::string_view(e)));
    case dom::element_type::INT64: {
        const std::int64_t v = std::int64_t(e);
        if (v >= 0)
            return Json(std::uint64_t(v));
        return Json(v);
    }
    case dom::element_type::UINT64:
        return Json(std::uint64_t(e));
    case dom::element_type::DOUBLE:
        return Json(double(e));
    case dom::element_type::BOOL:
        return Json(bool(e));
    case dom::element_type::NULL_VALUE:
        return Json(nullptr);
    }
    return Json();
}

// Parses into `parser`'s tree; false when simdjson refuses the text or it is for the library.
bool parseTree(std::string_view text, dom::parser& parser, dom::element& root)
{
    if (hasFormsForTheLibrary(text))
        return false;
    // simdjson reads a little past the end; the text is copied when its buffer has no room.
    return parser.parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS;
}

// Small documents (link payloads) reuse one parser per thread. Big ones (a long lesson's
// strokes) share one more parser, kept with its buffers: made afresh for every read, its
// hundreds of megabytes of new pages cost more time than the parse itself. What it keeps is
// the size of the biggest document read so far; a read while another thread holds it gets a
// parser of its own.
constexpr std::size_t kReusedParserBytes = std::size_t(4) << 20;

template<class F> bool withParser(std::string_view text, F&& use)
{
    if (text.size() <= kReusedParserBytes) {
        thread_local dom::parser reused;
        return use(reused);
    }
    static std::mutex bigLock;
    static dom::parser big;
    if (std::unique_lock lock(bigLock, std::try_to_lock); lock.owns_lock())
        return use(big);
    dom::parser own;
    return use(own);
}

} // namespace

bool parsePlainJson(std::string_view text, Json& out)
{
    return withParser(text, [&](dom::parser& parser) {
        dom::element root;
        if (!parseTree(text, parser, root))
            return false;
        out = value(root);
        return true;
    });
}

bool parsePlainJsonSinking(std::string_view text, std::size_t level,
    const std::function<bool(std::string_view, std::size_t, Json&)>& sink,
    const std::function<void(std::string_view)>& arrayStart, Json& out)
{
    return withParser(text, [&](dom::parser& parser) {
        dom::element root;
        if (!parseTree(text, parser, root))
            return false;
        const auto offer = [&](std::string_view key, dom::array items) {
            if (arrayStart)
                arrayStart(key);
            Json::array_t kept;
            std::size_t index = 0;
            for (const auto item : items) {
                Json element = value(item);
                if (!sink(key, index++, element))
                    kept.push_back(std::move(element));
            }
            return Json(std::move(kept));
        };
        if (level == 0 && root.is_array()) {
            out = offer({}, dom::array(root));
        } else if (level == 1 && root.is_object()) {
            Json::object_t members;
            for (const auto field : dom::object(root)) {
                members[std::string(field.key)]
                    = field.value.is_array() ? offer(field.key, dom::array(field.value)) : value(field.value);
            }
            out = Json(std::move(members));
        } else {
            out = value(root);
        }
        return true;
    });
}

bool readPlainTree(std::string_view text, const std::function<bool(const dom::element&)>& read)
{
    return withParser(text, [&](dom::parser& parser) {
        dom::element root;
        return parseTree(text, parser, root) && read(root);
    });
}

} // namespace glyphory::json
