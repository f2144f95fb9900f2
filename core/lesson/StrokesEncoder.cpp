#include "core/lesson/StrokesEncoder.h"

#include "core/lesson/StrokesText.h"

#include <cmath>
#include <deque>

namespace glyphory {

namespace {

bool sameSign(double a, double b)
{
    return std::signbit(a) == std::signbit(b);
}
bool sameSign(const std::optional<double>& a, const std::optional<double>& b)
{
    return !a || !b || sameSign(*a, *b);
}

// Equal strokes that still encode differently: -0.0 and 0.0 compare equal but are written apart.
bool sameText(const Stroke& a, const Stroke& b)
{
    if (!(a == b))
        return false;
    if (!sameSign(a.tStart, b.tStart) || !sameSign(a.tEnd, b.tEnd) || !sameSign(a.tRemoved, b.tRemoved)
        || !sameSign(a.style.width, b.style.width) || !sameSign(a.style.opacity, b.style.opacity))
        return false;
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        const auto& p = a.points[i];
        const auto& q = b.points[i];
        if (!sameSign(p.t, q.t) || !sameSign(p.x, q.x) || !sameSign(p.y, q.y)
            || !sameSign(p.pressure, q.pressure) || !sameSign(p.altitude, q.altitude)
            || !sameSign(p.azimuth, q.azimuth))
            return false;
    }
    return true;
}

// One array element as the pretty printer writes it at depth one: every line indented two more
// spaces. Strings never hold a raw line feed (it is escaped), so each '\n' starts a line.
std::string elementText(const Stroke& stroke)
{
    std::string out;
    if (appendStrokeElement(out, stroke))
        return out;
    // The kit's writer refuses the stroke, with the place of the bad value.
    const std::string own = json::dumpPretty(toJson(stroke));
    out += "  ";
    for (const char c : own) {
        out.push_back(c);
        if (c == '\n')
            out += "  ";
    }
    return out;
}

} // namespace

std::string StrokesEncoder::encode(const std::vector<Stroke>& strokes)
{
    std::vector<const Stroke*> refs;
    refs.reserve(strokes.size());
    for (const Stroke& s : strokes)
        refs.push_back(&s);
    return encode(refs);
}

std::string StrokesEncoder::encode(std::span<const Stroke* const> strokes)
{
    // First pass: find each stroke's text, kept or new. Nothing kept is touched until every
    // stroke has been encoded, so a failure leaves the previous call's texts intact.
    struct Use {
        std::string* text;
        bool kept; // the text of an entry of m_entries
        bool first; // the first stroke with this id in this call
    };
    std::vector<Use> uses;
    uses.reserve(strokes.size());
    std::deque<std::string> fresh;
    std::unordered_map<Uuid, std::size_t> firstIndex;
    firstIndex.reserve(strokes.size());
    std::size_t total = 4;
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        const Stroke& s = *strokes[i];
        const auto [seen, first] = firstIndex.try_emplace(s.id, i);
        Use use { nullptr, false, first };
        if (!first && sameText(*strokes[seen->second], s)) {
            use.text = uses[seen->second].text;
        } else if (const auto old = m_entries.find(s.id);
                   first && old != m_entries.end() && sameText(old->second.stroke, s)) {
            use.text = &old->second.text;
            use.kept = true;
        } else {
            try {
                fresh.push_back(elementText(s));
            } catch (const json::JsonError& e) {
                throw e.withinIndex(i);
            }
            use.text = &fresh.back();
        }
        total += use.text->size() + 2;
        uses.push_back(use);
    }

    std::string out;
    if (strokes.empty()) {
        out = "[]";
    } else {
        reserveBigText(out, total);
        out += "[\n";
        for (std::size_t i = 0; i < uses.size(); ++i) {
            if (i)
                out += ",\n";
            out += *uses[i].text;
        }
        out += "\n]";
    }

    // Second pass: keep the first occurrence of each id for the next call.
    std::unordered_map<Uuid, Entry> next;
    next.reserve(firstIndex.size());
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        if (!uses[i].first)
            continue;
        if (uses[i].kept) {
            auto node = m_entries.extract(strokes[i]->id);
            next.insert(std::move(node));
        } else {
            next.emplace(strokes[i]->id, Entry { *strokes[i], std::move(*uses[i].text) });
        }
    }
    m_entries = std::move(next);
    return out;
}

} // namespace glyphory
