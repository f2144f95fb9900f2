/*
 * Converts recording changes, journal entries and checkpoints to and from JSON, and applies
 * changes to a lesson held in memory. Reading finds the change's tag among the variant's
 * alternatives and calls the matching reader; writing visits the variant and lets overloads shape
 * the payload. RecordingState then puts each change into the project, the strokes or the events.
 * Strokes are found through a map from id to position, which stays valid because no stroke is
 * erased or moved while changes are applied; sorting is done on a copy.
 */
#include "core/lesson/RecordingChange.h"

#include <algorithm>
#include <array>
#include <utility>

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

namespace {

// Payloads: "_0" holds the value; an optional value may be absent (or null) and is then left out.
template<class Change> void readPayload(const In& payload, Change& out)
{
    using Value = decltype(out.value);
    out.value = payload.get<Value>("_0");
}
void readPayload(const In& payload, BackgroundChange& out)
{
    out.value = payload.opt<NotesBackground>("_0");
}
void readPayload(const In& payload, TitleChange& out)
{
    out.value = payload.opt<std::string>("_0");
}
// This kind has no `value` member, so the template cannot serve it. Overload resolution prefers a
// plain function to an equally good template, which is also why the two optional kinds above get
// their own readers.
void readPayload(const In& payload, RemovedChange& out)
{
    out.strokeID = payload.get<Uuid>("_0");
    out.time = payload.get<double>("_1");
}

template<class Change> Json writePayload(const Change& c)
{
    return Out().set("_0", c.value).take();
}
Json writePayload(const BackgroundChange& c)
{
    return Out().opt("_0", c.value).take();
}
Json writePayload(const TitleChange& c)
{
    return Out().opt("_0", c.value).take();
}
Json writePayload(const RemovedChange& c)
{
    return Out().set("_0", c.strokeID).set("_1", c.time).take();
}

template<class Change> RecordingChange readCase(const In& payload)
{
    Change c;
    readPayload(payload, c);
    return c;
}

template<std::size_t... I> RecordingChange readChange(const In& in, std::index_sequence<I...>)
{
    // The kinds here and the readers below expand from the same index pack, so a found index
    // selects the reader of the same alternative. For example, the key "removed" has index 2, and
    // readers[2] is the reader of RemovedChange.
    const auto found = json::taggedCase(in, { std::variant_alternative_t<I, RecordingChange>::kind... });
    using Reader = RecordingChange (*)(const In&);
    static constexpr std::array<Reader, sizeof...(I)> readers {
        &readCase<std::variant_alternative_t<I, RecordingChange>>...
    };
    return readers[found.index](In(*found.value, in, found.key));
}

// The raising rule of strokes and durations: the current value gives way when it is less than
// or equal to the new one (false for a value that is not a number, which then stays).
void raise(double& current, double candidate)
{
    // A candidate that is not a number is ignored too, since the comparison is then false. From
    // 10, a candidate of 8 leaves 10 and one of 12.5 gives 12.5.
    if (current <= candidate)
        current = candidate;
}

template<class T> void appendSample(std::optional<std::vector<T>>& list, const T& sample)
{
    // The list comes into being with its first sample, so a lesson without samples keeps an absent
    // list, not an empty one.
    if (!list)
        list.emplace();
    list->push_back(sample);
}

} // namespace

void fromJson(const In& in, RecordingChange& out)
{
    out = readChange(in, std::make_index_sequence<std::variant_size_v<RecordingChange>> {});
}

Json toJson(const RecordingChange& v)
{
    return std::visit([](const auto& c) { return json::tagged(c.kind, writePayload(c)); }, v);
}

void fromJson(const In& in, RecordingJournalEntry& out)
{
    out.sequence = in.get<std::uint64_t>("sequence");
    out.change = in.get<RecordingChange>("change");
}

Json toJson(const RecordingJournalEntry& v)
{
    return Out().set("sequence", v.sequence).set("change", v.change).take();
}

void fromJson(const In& in, RecordingCheckpoint& out)
{
    out.sequence = in.get<std::uint64_t>("sequence");
    out.project = in.get<Project>("project");
    out.strokes = in.get<std::vector<Stroke>>("strokes");
    out.events = in.get<std::vector<InputEvent>>("events");
}

Json toJson(const RecordingCheckpoint& v)
{
    return Out()
        .set("sequence", v.sequence)
        .set("project", v.project)
        .set("strokes", v.strokes)
        .set("events", v.events)
        .take();
}

RecordingState::RecordingState(LessonContents contents)
    : m_project(std::move(contents.project))
    , m_events(std::move(contents.events))
{
    // Each stroke goes through putStroke, so the index is built along with the list and a repeated
    // id takes the place of its earlier stroke.
    m_strokes.reserve(contents.strokes.size());
    for (auto& s : contents.strokes)
        putStroke(s);
}

void RecordingState::putStroke(const Stroke& stroke)
{
    // The size before the push is the position a new stroke will get. For a known id the map is
    // left alone and gives the old position: strokes A, B, A end with the second A at 0 and B at
    // 1.
    const auto [it, added] = m_strokeIndex.try_emplace(stroke.id, m_strokes.size());
    if (added)
        m_strokes.push_back(stroke);
    else
        m_strokes[it->second] = stroke;
}

// The pointer leads into the stroke vector, so it must not be kept across a change: adding a
// stroke may move the storage, and a resent stroke overwrites the pointed-to value.
const Stroke* RecordingState::stroke(const Uuid& id) const
{
    const auto it = m_strokeIndex.find(id);
    return it == m_strokeIndex.end() ? nullptr : &m_strokes[it->second];
}

void RecordingState::apply(const RecordingChange& change)
{
    Project& p = m_project;
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, ProjectChange>) {
                // Replaces the whole project, including its sample lists and duration, so this is
                // the one change that can lower the duration. Strokes and events stay.
                p = c.value;
            } else if constexpr (std::is_same_v<C, StrokeChange>) {
                // A stroke sent again replaces all of the earlier one, including a removal time
                // set meanwhile, unless the new value carries it.
                putStroke(c.value);
                raise(p.duration, c.value.tEnd);
            } else if constexpr (std::is_same_v<C, RemovedChange>) {
                // A removed stroke keeps its place and only gets a time, so the positions in the
                // index remain right.
                if (const auto it = m_strokeIndex.find(c.strokeID); it != m_strokeIndex.end())
                    m_strokes[it->second].tRemoved = c.time;
            } else if constexpr (std::is_same_v<C, SourceChange>) {
                const auto it = std::find_if(p.sources.begin(), p.sources.end(),
                    [&](const MediaSource& s) { return s.id == c.value.id; });
                if (it != p.sources.end())
                    *it = c.value;
                else
                    p.sources.push_back(c.value);
                // A new source was just put at the end, so an order received earlier is applied
                // again to place it.
                if (p.sourceOrder)
                    p.sources = orderedSources(p.sources, *p.sourceOrder);
            } else if constexpr (std::is_same_v<C, SourceShowChange>) {
                appendSample(p.sourceTimeline, c.value);
            } else if constexpr (std::is_same_v<C, SourceOrderChange>) {
                // The order is stored as well as applied, because sources that arrive later are
                // sorted by it.
                p.sourceOrder = c.value;
                p.sources = orderedSources(p.sources, c.value);
            } else if constexpr (std::is_same_v<C, ChapterChange>) {
                p.chapters.push_back(c.value);
            } else if constexpr (std::is_same_v<C, MagnifierChange>) {
                appendSample(p.magnifier, c.value);
            } else if constexpr (std::is_same_v<C, RotationChange>) {
                appendSample(p.cameraRotation, c.value);
            } else if constexpr (std::is_same_v<C, BackgroundChange>) {
                // Assigned even when empty, so this change can also take an earlier background
                // away; the title below works the same way.
                p.notesBackground = c.value;
            } else if constexpr (std::is_same_v<C, ViewportChange>) {
                appendSample(p.viewport, c.value);
            } else if constexpr (std::is_same_v<C, PlaybackChange>) {
                appendSample(p.videoPlayback, c.value);
            } else if constexpr (std::is_same_v<C, LayoutChange>) {
                appendSample(p.layout, c.value);
            } else if constexpr (std::is_same_v<C, ScrollChange>) {
                appendSample(p.webScroll, c.value);
            } else if constexpr (std::is_same_v<C, TitleChange>) {
                p.title = c.value;
            } else if constexpr (std::is_same_v<C, DurationChange>) {
                raise(p.duration, c.value);
            } else {
                // Makes the build fail when an alternative is added to the variant without a
                // branch here, instead of treating it as an event.
                static_assert(std::is_same_v<C, EventChange>);
                m_events.push_back(c.value);
            }
        },
        change);
}

LessonContents RecordingState::contents() const
{
    // Sorting works on this copy; sorting m_strokes itself would make the positions in
    // m_strokeIndex wrong. The stable sort leaves strokes with equal start times in
    // first-insertion order.
    LessonContents out { m_project, m_strokes, m_events };
    std::stable_sort(out.strokes.begin(), out.strokes.end(),
        [](const Stroke& a, const Stroke& b) { return a.tStart < b.tStart; });
    return out;
}

} // namespace glyphory
