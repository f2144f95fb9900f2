#include "export/structured/SPVJson.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace glyphory {
namespace {

using json::JsonError;

// Writes JSON text straight into one string: a big lesson has a million points, and building a
// JSON tree first would cost more than the whole mapping. Each object's writer names its keys in
// ascending order; the writer checks that order, so a slip fails loudly instead of writing a
// document the editor may read differently.
class Writer {
public:
    explicit Writer(std::size_t reserve) { m_out.reserve(reserve); }

    std::string take() { return std::move(m_out); }

    void beginObject()
    {
        beforeValue();
        m_out += '{';
        m_stack.push_back(Level { true, true, {} });
    }
    void endObject()
    {
        m_stack.pop_back();
        m_out += '}';
    }
    void beginArray()
    {
        beforeValue();
        m_out += '[';
        m_stack.push_back(Level { false, true, {} });
    }
    void endArray()
    {
        m_stack.pop_back();
        m_out += ']';
    }

    // A member: its key, then whatever `value` writes. A failure inside names the key.
    template<class F> void member(std::string_view key, F&& value)
    {
        Level& level = m_stack.back();
        if (!level.first) {
            if (key <= level.lastKey)
                throw std::logic_error("structured export keys out of order: " + std::string(key));
            m_out += ',';
        }
        level.first = false;
        level.lastKey = key;
        appendString(key);
        m_out += ':';
        try {
            value();
        } catch (const JsonError& e) {
            throw e.within(key);
        }
    }

    // An array element; a failure inside names its index.
    template<class F> void element(std::size_t index, F&& value)
    {
        try {
            value();
        } catch (const JsonError& e) {
            throw e.withinIndex(index);
        }
    }

    void number(double v)
    {
        if (!std::isfinite(v))
            throw JsonError({},
                std::string("Cannot write a number that is not finite (")
                    + (std::isnan(v) ? "NaN" : "infinity") + ").");
        beforeValue();
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
        m_out.append(buffer, result.ptr);
    }
    void integer(std::int64_t v)
    {
        beforeValue();
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
        m_out.append(buffer, result.ptr);
    }
    void boolean(bool v)
    {
        beforeValue();
        m_out += v ? "true" : "false";
    }
    void null()
    {
        beforeValue();
        m_out += "null";
    }
    void string(std::string_view s)
    {
        beforeValue();
        appendString(s);
    }

    // A value already in the JSON kit's tree (the lesson's own form of a note background).
    void tree(const json::Json& j)
    {
        switch (j.type()) {
        case json::Json::value_t::object:
            beginObject();
            // The kit's object type is an ordered map: its keys come in ascending byte order.
            // A named pair, not a structured binding: clang 14 cannot capture one in a lambda.
            for (const auto& entry : j.get_ref<const json::Json::object_t&>())
                member(entry.first, [&] { tree(entry.second); });
            endObject();
            return;
        case json::Json::value_t::array: {
            beginArray();
            std::size_t i = 0;
            for (const auto& value : j.get_ref<const json::Json::array_t&>())
                element(i++, [&] { tree(value); });
            endArray();
            return;
        }
        case json::Json::value_t::string:
            string(j.get_ref<const std::string&>());
            return;
        case json::Json::value_t::boolean:
            boolean(j.get<bool>());
            return;
        case json::Json::value_t::number_integer:
            integer(j.get<std::int64_t>());
            return;
        case json::Json::value_t::number_unsigned:
            beforeValue();
            m_out += std::to_string(j.get<std::uint64_t>());
            return;
        case json::Json::value_t::number_float:
            number(j.get<double>());
            return;
        default:
            null();
            return;
        }
    }

private:
    struct Level {
        bool object;
        bool first;
        std::string_view lastKey;
    };

    void beforeValue()
    {
        if (m_stack.empty() || m_stack.back().object)
            return; // a member's key already placed the separator
        Level& level = m_stack.back();
        if (!level.first)
            m_out += ',';
        level.first = false;
    }

    void appendString(std::string_view s)
    {
        m_out += '"';
        std::size_t plainFrom = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\' && c != '/')
                continue;
            m_out.append(s.data() + plainFrom, i - plainFrom);
            plainFrom = i + 1;
            switch (c) {
            case '"':
                m_out += "\\\"";
                break;
            case '\\':
                m_out += "\\\\";
                break;
            case '/':
                m_out += "\\/";
                break; // as the tablet's own encoder writes it
            case '\b':
                m_out += "\\b";
                break;
            case '\f':
                m_out += "\\f";
                break;
            case '\n':
                m_out += "\\n";
                break;
            case '\r':
                m_out += "\\r";
                break;
            case '\t':
                m_out += "\\t";
                break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                m_out += "\\u00";
                m_out += hex[c >> 4];
                m_out += hex[c & 0xF];
            }
            }
        }
        m_out.append(s.data() + plainFrom, s.size() - plainFrom);
        m_out += '"';
    }

    std::string m_out;
    std::vector<Level> m_stack;
};

void numbers(Writer& w, const std::vector<double>& values)
{
    w.beginArray();
    for (std::size_t i = 0; i < values.size(); ++i)
        w.element(i, [&] { w.number(values[i]); });
    w.endArray();
}

void spans(Writer& w, const std::vector<std::vector<double>>& lists)
{
    w.beginArray();
    for (std::size_t i = 0; i < lists.size(); ++i)
        w.element(i, [&] { numbers(w, lists[i]); });
    w.endArray();
}

template<class T, class F> void list(Writer& w, const std::vector<T>& values, F&& writeOne)
{
    w.beginArray();
    for (std::size_t i = 0; i < values.size(); ++i)
        w.element(i, [&] { writeOne(w, values[i]); });
    w.endArray();
}

// Keys always written.
void writeCanvas(Writer& w, const SPVCanvas& c)
{
    w.beginObject();
    w.member("aspect", [&] { w.string(c.aspect); });
    w.member("fps", [&] { w.integer(c.fps); });
    w.member("height", [&] { w.integer(c.height); });
    w.member("width", [&] { w.integer(c.width); });
    w.endObject();
}

// Optional keys are left out when absent; `shown` is written also when empty.
void writeSource(Writer& w, const SPVSource& s)
{
    w.beginObject();
    if (s.file)
        w.member("file", [&] { w.string(*s.file); });
    w.member("fit", [&] { w.string(s.fit); });
    w.member("id", [&] { w.string(s.id); });
    w.member("kind", [&] { w.string(s.kind); });
    if (s.media_duration_s)
        w.member("media_duration_s", [&] { w.number(*s.media_duration_s); });
    if (s.page_height)
        w.member("page_height", [&] { w.number(*s.page_height); });
    if (s.page_width)
        w.member("page_width", [&] { w.number(*s.page_width); });
    w.member("rect_pct", [&] { numbers(w, s.rect_pct); });
    w.member("shown", [&] { spans(w, s.shown); });
    if (s.url)
        w.member("url", [&] { w.string(*s.url); });
    w.endObject();
}

template<class T, class F> void orNull(Writer& w, const std::optional<T>& value, F&& writeValue)
{
    if (value)
        writeValue(*value);
    else
        w.null();
}

// Every key is written; `fade_after_s`, `t_erased` and `page` are null when absent.
void writeStroke(Writer& w, const SPVStroke& s)
{
    w.beginObject();
    w.member("color", [&] { w.string(s.color); });
    w.member("fade_after_s", [&] { orNull(w, s.fade_after_s, [&](double v) { w.number(v); }); });
    w.member("id", [&] { w.string(s.id); });
    w.member("layer", [&] { w.string(s.layer); });
    w.member("opacity", [&] { w.number(s.opacity); });
    w.member("page", [&] { orNull(w, s.page, [&](const std::string& v) { w.string(v); }); });
    w.member("pane", [&] { w.string(s.pane); });
    w.member("pen", [&] { w.string(s.pen); });
    w.member("pointer", [&] { w.boolean(s.pointer); });
    w.member("points", [&] { spans(w, s.points); });
    w.member("source", [&] { w.string(s.source); });
    w.member("t_end", [&] { w.number(s.t_end); });
    w.member("t_erased", [&] { orNull(w, s.t_erased, [&](double v) { w.number(v); }); });
    w.member("t_start", [&] { w.number(s.t_start); });
    w.member("tool", [&] { w.string(s.tool); });
    w.member("width_px", [&] { w.number(s.width_px); });
    w.endObject();
}

void writeChapter(Writer& w, const SPVChapter& c)
{
    w.beginObject();
    w.member("t", [&] { w.number(c.t); });
    w.member("title", [&] { w.string(c.title); });
    w.endObject();
}

// `background` in the lesson's own form, null when absent; `file` left out when absent.
void writePage(Writer& w, const SPVPage& p)
{
    w.beginObject();
    w.member("aspect", [&] { w.number(p.aspect); });
    w.member(
        "background", [&] { orNull(w, p.background, [&](const NotesBackground& b) { w.tree(toJson(b)); }); });
    if (p.file)
        w.member("file", [&] { w.string(*p.file); });
    w.member("id", [&] { w.string(p.id); });
    w.endObject();
}

// `t` and `type` always; `source` null when absent for the four kinds that name a source,
// left out for the others; every other field left out when absent.
void writeEvent(Writer& w, const SPVTimelineEvent& e)
{
    const auto opt = [&](std::string_view key, const std::optional<double>& v) {
        if (v)
            w.member(key, [&] { w.number(*v); });
    };
    w.beginObject();
    opt("cx", e.cx);
    opt("cy", e.cy);
    opt("media_time", e.media_time);
    if (e.page)
        w.member("page", [&] { w.string(*e.page); });
    opt("radius", e.radius);
    opt("rate", e.rate);
    opt("scroll_y", e.scroll_y);
    if (e.source)
        w.member("source", [&] { w.string(*e.source); });
    else if (SPVTimelineEvent::sourceIsNullable(e.type))
        w.member("source", [&] { w.null(); });
    if (e.stroke)
        w.member("stroke", [&] { w.string(*e.stroke); });
    w.member("t", [&] { w.number(e.t); });
    w.member("type", [&] { w.string(json::rawValue(e.type)); });
    opt("viewport_height", e.viewport_height);
    opt("x", e.x);
    opt("y", e.y);
    opt("zoom", e.zoom);
    w.endObject();
}

std::size_t estimatedSize(const SPVDocument& d)
{
    std::size_t points = 0;
    for (const auto& s : d.strokes)
        points += s.points.size();
    return 4096 + points * 40 + d.strokes.size() * 320 + d.timeline.size() * 64;
}

} // namespace

std::string encodeDocument(const SPVDocument& d)
{
    Writer w(estimatedSize(d));
    // The reduced schema leaves empty pages and timeline out; any other schema keeps them.
    const bool keepEmpty = d.schema != spvLegacySchema;
    w.beginObject();
    w.member("canvas", [&] { writeCanvas(w, d.canvas); });
    w.member("chapters", [&] { list(w, d.chapters, writeChapter); });
    w.member("duration_s", [&] { w.number(d.duration_s); });
    w.member("narration", [&] { w.string(d.narration); });
    if (!d.pages.empty() || keepEmpty)
        w.member("pages", [&] { list(w, d.pages, writePage); });
    w.member("schema", [&] { w.string(d.schema); });
    w.member("sources", [&] { list(w, d.sources, writeSource); });
    w.member("strokes", [&] { list(w, d.strokes, writeStroke); });
    if (!d.timeline.empty() || keepEmpty)
        w.member("timeline", [&] { list(w, d.timeline, writeEvent); });
    w.member("title", [&] { w.string(d.title); });
    w.endObject();
    return w.take();
}

} // namespace glyphory
