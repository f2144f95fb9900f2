/*
 * Reads and writes the JSON text of strokes directly, without building the json kit's own tree of
 * values. Reading walks a simdjson tree from the array down to strokes, panes, styles and points,
 * and the first mismatch gives up the whole read with no result. Writing first checks that every
 * number and text can be written, then reserves an upper bound and sends the pieces through
 * PrettyWriter. A refusal is reported by the return value, so the caller can turn to the general
 * route. The order of keys and the indentation are fixed by hand and must stay as the pretty
 * printer has them.
 */
#include "core/lesson/StrokesText.h"

#include "core/json/FastParse.h"
#include "core/json/PlainElement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>

namespace glyphory {

namespace {

namespace plain = json::plain;
using plain::Element;

// --- reading ------------------------------------------------------------------------------

bool readStyle(const Element& e, InkStyle& out)
{
    // A key's place in this list is both its case below and its bit in the mask of required
    // members. 0b1110 leaves out bit 0, so colorHex may be absent while opacity, penID and width
    // must be there.
    static constexpr std::array<std::string_view, 4> keys { "colorHex", "opacity", "penID", "width" };
    return plain::readMembers(e, keys, 0b1110, [&](std::size_t key, const Element& value) {
        switch (key) {
        case 0:
            return plain::read(value, out.colorHex);
        case 1:
            return plain::read(value, out.opacity);
        case 2:
            return plain::read(value, out.penID);
        default:
            return plain::read(value, out.width);
        }
    });
}

// {"photo": {…}} or {"note": {"pageID": …}}: exactly one of the two, its payload an object.
bool readPane(const Element& e, Pane& out)
{
    // Other keys are skipped, but a second match fails, whether it is the other case or the same
    // key again: {"photo": {}, "note": {…}} is refused.
    simdjson::dom::object object;
    if (e.get_object().get(object) != simdjson::SUCCESS)
        return false;
    int found = -1;
    Element payload;
    for (const auto field : object) {
        const int index = field.key == "photo" ? 0 : field.key == "note" ? 1 : -1;
        if (index < 0)
            continue;
        if (found >= 0)
            return false;
        found = index;
        payload = field.value;
    }
    if (found < 0 || !payload.is_object())
        return false;
    // The content of a photo payload is not looked at; being an object is enough.
    if (found == 0) {
        out = PhotoPane {};
        return true;
    }
    static constexpr std::array<std::string_view, 1> keys { "pageID" };
    NotePane note;
    if (!plain::readMembers(payload, keys, 0b1,
            [&](std::size_t, const Element& value) { return plain::read(value, note.pageID); }))
        return false;
    out = note;
    return true;
}

bool readPoint(const Element& e, StrokePoint& out)
{
    // Bits 2 to 5 of the mask are set, so pressure, t, x and y are required, while altitude and
    // azimuth may be absent. Reordering the keys means changing both the mask and the cases.
    static constexpr std::array<std::string_view, 6> keys { "altitude", "azimuth", "pressure", "t", "x",
        "y" };
    return plain::readMembers(e, keys, 0b111100, [&](std::size_t key, const Element& value) {
        switch (key) {
        case 0:
            return plain::read(value, out.altitude);
        case 1:
            return plain::read(value, out.azimuth);
        case 2:
            return plain::read(value, out.pressure);
        case 3:
            return plain::read(value, out.t);
        case 4:
            return plain::read(value, out.x);
        default:
            return plain::read(value, out.y);
        }
    });
}

bool readPoints(const Element& e, std::vector<StrokePoint>& out)
{
    simdjson::dom::array array;
    if (e.get_array().get(array) != simdjson::SUCCESS)
        return false;
    // simdjson caps this size at 0xFFFFFF, so it serves only as a hint; the vector still grows
    // past it if needed.
    out.reserve(array.size());
    for (const auto item : array) {
        // Each point is read in place in the vector. After a failure a half-filled last point
        // remains, which does no harm because the caller drops the whole result.
        if (!readPoint(item, out.emplace_back()))
            return false;
    }
    return true;
}

bool readStroke(const Element& e, Stroke& out)
{
    static constexpr std::array<std::string_view, 12> keys { "colourRole", "id", "isPointer", "origin",
        "pane", "pkDrawing", "points", "sourceID", "style", "tEnd", "tRemoved", "tStart" };
    // Gives 0xBDF: twelve bits for the twelve keys, less bit 5 (pkDrawing) and bit 10 (tRemoved).
    constexpr std::uint32_t required = 0xFFF & ~((1u << 5) | (1u << 10)); // all but pkDrawing and tRemoved
    return plain::readMembers(e, keys, required, [&](std::size_t key, const Element& value) {
        switch (key) {
        case 0:
            return plain::read(value, out.colourRole);
        case 1:
            return plain::read(value, out.id);
        case 2:
            return plain::read(value, out.isPointer);
        case 3:
            return plain::read(value, out.origin);
        case 4:
            return readPane(value, out.pane);
        case 5:
            return plain::read(value, out.pkDrawing);
        case 6:
            return readPoints(value, out.points);
        case 7:
            return plain::read(value, out.sourceID);
        case 8:
            return readStyle(value, out.style);
        case 9:
            return plain::read(value, out.tEnd);
        case 10:
            return plain::read(value, out.tRemoved);
        default:
            return plain::read(value, out.tStart);
        }
    });
}

// --- writing ------------------------------------------------------------------------------

bool writable(const std::optional<double>& v)
{
    // An absent value is left out of the text, so only a given one has to be finite.
    return !v || std::isfinite(*v);
}

// JSON has no text for NaN or infinity, and a string must be valid UTF-8. The other texts need no
// check: the drawing is written as base64, and ids and enumeration values as plain ASCII. Running
// this before any output means a refused stroke leaves no partial text behind.
bool writable(const Stroke& s)
{
    if (!std::isfinite(s.tStart) || !std::isfinite(s.tEnd) || !writable(s.tRemoved)
        || !std::isfinite(s.style.width) || !std::isfinite(s.style.opacity)
        || !json::isValidUtf8(s.style.penID) || (s.style.colorHex && !json::isValidUtf8(*s.style.colorHex)))
        return false;
    for (const StrokePoint& p : s.points) {
        if (!(std::isfinite(p.t) && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.pressure)
                && writable(p.altitude) && writable(p.azimuth)))
            return false;
    }
    return true;
}

// The most one point takes: its line and brace, six members of the longest key and number.
constexpr std::size_t kPointBound = 8 + 6 * (2 + 8 + 12 + json::kNumberTextRoom) + 8;

// Writes through a block on the stack and appends whole blocks to the text, so the hot loop
// over the points neither checks the text's capacity per piece nor fills it with zeros first.
class PrettyWriter {
public:
    // Holds a reference to the text, which must outlive the writer. Until flush() or the
    // destructor runs, the text lacks whatever is still in the block.
    explicit PrettyWriter(std::string& out)
        : m_out(out)
    { }
    ~PrettyWriter() { flush(); }
    // A copy's m_at would point into the other writer's block, and both would flush the same
    // characters.
    PrettyWriter(const PrettyWriter&) = delete;
    PrettyWriter& operator=(const PrettyWriter&) = delete;

    // Room for `n` more characters in the block.
    void room(std::size_t n)
    {
        // One flush frees the entire block, and the size is not checked again, so `n` must be at
        // most 32768.
        if (std::size_t(m_end - m_at) < n)
            flush();
    }
    void flush()
    {
        m_out.append(m_block, m_at);
        m_at = m_block;
    }
    // Pieces known to fit (after room()).
    template<std::size_t N> void put(const char (&literal)[N])
    {
        // N counts the literal's closing NUL, which must not reach the text.
        std::memcpy(m_at, literal, N - 1);
        m_at += N - 1;
    }
    void put(std::string_view text)
    {
        std::memcpy(m_at, text.data(), text.size());
        m_at += text.size();
    }
    // Needs json::kNumberTextRoom characters free beforehand; the kit's writer returns the
    // position after the number.
    void number(double v) { m_at = json::writeNumberText(m_at, v); }

    // Members of an object whose own line is indented by `indent`: the first opens it.
    void key(bool& first, std::size_t indent, std::string_view key)
    {
        // Exactly what follows: two characters to open or separate, indent + 2 spaces, a quote,
        // the key and three closing characters. For "id" at indent 2 that is 2 + 4 + 1 + 2 + 3 =
        // 12.
        room(indent + key.size() + 8);
        put(first ? "{\n" : ",\n");
        first = false;
        std::memset(m_at, ' ', indent + 2);
        m_at += indent + 2;
        *m_at++ = '"';
        put(key);
        put("\": ");
    }
    void close(std::size_t indent)
    {
        // One line feed, the spaces and the brace.
        room(indent + 2);
        *m_at++ = '\n';
        std::memset(m_at, ' ', indent);
        m_at += indent;
        *m_at++ = '}';
    }
    void numberMember(bool& first, std::size_t indent, std::string_view name, double v)
    {
        key(first, indent, name);
        room(json::kNumberTextRoom);
        number(v);
    }
    // Text that needs checking and escaping goes through the kit's own string writer.
    void textMember(bool& first, std::size_t indent, std::string_view name, std::string_view text)
    {
        key(first, indent, name);
        // The kit appends straight to m_out, so the key waiting in the block has to go there
        // first, or the value would land ahead of it.
        flush();
        json::appendStringText(m_out, text);
    }
    // Ids and enumeration texts: plain ASCII without "/", written as they stand.
    void plainMember(bool& first, std::size_t indent, std::string_view name, std::string_view text)
    {
        key(first, indent, name);
        room(text.size() + 2);
        *m_at++ = '"';
        put(text);
        *m_at++ = '"';
    }

    // One point of a stroke at depth one: its brace on a line indented six spaces, members eight.
    void point(const StrokePoint& p)
    {
        using namespace std::string_view_literals;
        // One check covers the whole point, and nothing below asks for room again. A member added
        // here, or a longer key, must be counted in kPointBound as well.
        room(kPointBound);
        put("\n      {");
        bool first = true;
        if (p.altitude) {
            put("\n        \"altitude\": ");
            number(*p.altitude);
            first = false;
        }
        if (p.azimuth) {
            // The two texts differ in length; as string views they keep their lengths, where plain
            // literals would decay to pointers.
            put(first ? "\n        \"azimuth\": "sv : ",\n        \"azimuth\": "sv);
            number(*p.azimuth);
            first = false;
        }
        // Pressure is written for every point, so the members after it can start with a comma.
        // Without altitude and azimuth, pressure itself comes first and takes none.
        put(first ? "\n        \"pressure\": "sv : ",\n        \"pressure\": "sv);
        number(p.pressure);
        put(",\n        \"t\": ");
        number(p.t);
        put(",\n        \"x\": ");
        number(p.x);
        put(",\n        \"y\": ");
        number(p.y);
        put("\n      }");
    }

private:
    std::string& m_out;
    char m_block[1 << 15];
    // The characters from m_block to m_at are those not yet in m_out; m_at never passes m_end as
    // long as room() is asked first.
    char* m_at = m_block;
    char* const m_end = m_block + sizeof m_block;
};

// A stroke as the pretty printer writes it at depth one (members indented four spaces).
void writeStroke(PrettyWriter& w, const Stroke& s)
{
    // The indent of the stroke's own brace. Members stand at 4, those of pane and style at 6, and
    // a note's pageID at 8. The members follow in sorted key order, the same order as the list in
    // readStroke.
    constexpr std::size_t indent = 2;
    bool first = true;
    w.room(indent);
    w.put("  ");
    w.plainMember(first, indent, "colourRole", json::rawValue(s.colourRole));
    w.plainMember(first, indent, "id", s.id.toString());
    w.key(first, indent, "isPointer");
    w.room(5);
    w.put(s.isPointer ? std::string_view("true") : std::string_view("false"));
    w.plainMember(first, indent, "origin", json::rawValue(s.origin));
    w.key(first, indent, "pane");
    // Each object needs its own flag, because the first key written with it also writes the
    // opening brace.
    bool firstCase = true;
    if (const auto* note = std::get_if<NotePane>(&s.pane)) {
        w.key(firstCase, indent + 2, "note");
        bool firstID = true;
        w.plainMember(firstID, indent + 4, "pageID", note->pageID.toString());
        w.close(indent + 4);
    } else {
        // An empty object is written on one line, so key() and close(), which would spread it over
        // several, are not used for the payload.
        w.key(firstCase, indent + 2, "photo");
        w.room(2);
        w.put("{}");
    }
    w.close(indent + 2);
    if (s.pkDrawing)
        w.textMember(first, indent, "pkDrawing", base64Encode(*s.pkDrawing));
    w.key(first, indent, "points");
    // An empty list stays "[]" on the same line. Otherwise each point starts with its own line
    // feed, so only the commas are written between them.
    if (s.points.empty()) {
        w.room(2);
        w.put("[]");
    } else {
        w.room(1);
        w.put("[");
        for (std::size_t i = 0; i < s.points.size(); ++i) {
            if (i) {
                w.room(1);
                w.put(",");
            }
            w.point(s.points[i]);
        }
        w.room(8);
        w.put("\n    ]");
    }
    w.plainMember(first, indent, "sourceID", s.sourceID.toString());
    w.key(first, indent, "style");
    bool firstStyle = true;
    if (s.style.colorHex)
        w.textMember(firstStyle, indent + 2, "colorHex", *s.style.colorHex);
    w.numberMember(firstStyle, indent + 2, "opacity", s.style.opacity);
    w.textMember(firstStyle, indent + 2, "penID", s.style.penID);
    w.numberMember(firstStyle, indent + 2, "width", s.style.width);
    w.close(indent + 2);
    w.numberMember(first, indent, "tEnd", s.tEnd);
    if (s.tRemoved)
        w.numberMember(first, indent, "tRemoved", *s.tRemoved);
    w.numberMember(first, indent, "tStart", s.tStart);
    w.close(indent);
}

// An upper estimate used only for reserving. PrettyWriter appends to a string that can still grow,
// so too low a figure would cost a reallocation, not characters.
std::size_t textBound(const Stroke& s)
{
    // Members and ids take under 600 characters; texts at most six per byte escaped.
    std::size_t n = 600 + s.points.size() * kPointBound + 6 * s.style.penID.size();
    if (s.style.colorHex)
        n += 6 * s.style.colorHex->size();
    // Base64 gives four characters for three bytes, and this allows twice that for escaping: 300
    // bytes make 400 characters and count as 808.
    if (s.pkDrawing)
        n += s.pkDrawing->size() * 8 / 3 + 8;
    return n;
}

} // namespace

// An empty array gives an empty vector, which is not the same as no result. When any stroke fails,
// those already read are discarded with it.
std::optional<std::vector<Stroke>> readStrokesDirectly(std::string_view text)
{
    std::vector<Stroke> strokes;
    const bool read = json::readPlainTree(text, [&](const Element& root) {
        simdjson::dom::array array;
        if (root.get_array().get(array) != simdjson::SUCCESS)
            return false;
        strokes.reserve(array.size());
        for (const auto item : array) {
            if (!readStroke(item, strokes.emplace_back()))
                return false;
        }
        return true;
    });
    if (!read)
        return std::nullopt;
    return strokes;
}

bool appendStrokeElement(std::string& out, const Stroke& stroke)
{
    // Returns before `out` is touched, so the caller can append the stroke's text by another
    // route.
    if (!writable(stroke))
        return false;
    // Growing to at least double keeps repeated appends from reallocating each time. With capacity
    // 1000, size 900 and a bound of 700, the need is 1600 and 2000 is reserved.
    if (const std::size_t need = out.size() + textBound(stroke); out.capacity() < need)
        out.reserve(std::max(need, 2 * out.capacity()));
    PrettyWriter w(out);
    // The rest of the block reaches `out` when `w` is destroyed on return.
    writeStroke(w, stroke);
    return true;
}

std::optional<std::string> writeStrokesDirectly(const std::vector<Stroke>& strokes)
{
    // The general path below would put two line feeds between the brackets.
    if (strokes.empty())
        return std::string("[]");
    // Four characters for the opening and closing lines, and two per stroke for the separator. All
    // strokes are checked in this loop, before the first is written.
    std::size_t bound = 4;
    for (const Stroke& s : strokes) {
        if (!writable(s))
            return std::nullopt;
        bound += textBound(s) + 2;
    }
    std::string out;
    reserveBigText(out, bound);
    {
        // The inner scope ends the writer, and so flushes its block, before `out` is returned.
        PrettyWriter w(out);
        // No room() is needed, as the block is still empty.
        w.put("[\n");
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            if (i) {
                w.room(2);
                w.put(",\n");
            }
            writeStroke(w, strokes[i]);
        }
        w.room(2);
        w.put("\n]");
    }
    return out;
}

// Reserves the room and, from 8 MiB up, asks the kernel to back it with huge pages, so that
// filling it takes fewer page faults. Call it before writing the text, since pages already touched
// gain little.
void reserveBigText(std::string& text, std::size_t size)
{
    text.reserve(size);
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    if (size < 4 * kHugePage)
        return;
    // The whole huge pages inside the text's room (its start is rarely aligned).
    const auto start = (reinterpret_cast<std::uintptr_t>(text.data()) + kHugePage - 1) & ~(kHugePage - 1);
    // The start is rounded up and the end down, so memory outside the buffer is not included. A
    // buffer of 10 MiB at address 3 MiB gives 4 to 12 MiB, four pages of 2 MiB.
    const auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + size) & ~(kHugePage - 1);
    // Only a hint: the result is ignored because a refusal affects speed, not the contents.
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

} // namespace glyphory
