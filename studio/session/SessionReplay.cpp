/*
 * Brings a last-saved lesson forward by applying journal entries one after another. Keys of what
 * the lesson already holds are gathered first; std::visit then takes each entry to the branch for
 * its type, which adds, replaces, raises or removes. Order matters for strokes: one that is
 * written, removed and written again ends up present.
 */
#include "studio/session/SessionReplay.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <string>

namespace glyphory {

namespace {

// Shortest exact decimal text, so two keys meet exactly when the numbers are equal.
std::string numberKey(double value)
{
    // The shortest text of a double takes at most 24 characters, so 64 suffice and the error code
    // needs no check.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string eventKey(const InputEvent& e)
{
    return numberKey(e.t) + "|" + std::string(json::rawValue(e.kind));
}

std::string segmentKey(const AudioSegment& s)
{
    return s.path + "|" + numberKey(s.startT);
}

template<class T> void putByID(std::vector<T>& list, const T& value)
{
    // Overwriting in place keeps the list's order: a stroke written again stays at its old
    // position.
    const auto it = std::find_if(list.begin(), list.end(), [&](const T& v) { return v.id == value.id; });
    if (it != list.end())
        *it = value;
    else
        list.push_back(value);
}

} // namespace

void replaySessionJournal(LessonContents& lesson, const std::vector<JournalEntry>& entries)
{
    Project& project = lesson.project;
    // The sets also take the keys added during the replay, so a duplicate inside the journal is
    // dropped like one already saved.
    std::set<Uuid> chapters;
    std::set<std::string> segments;
    std::set<std::string> events;
    for (const Chapter& c : project.chapters)
        chapters.insert(c.id);
    for (const AudioSegment& s : project.audioSegments)
        segments.insert(segmentKey(s));
    for (const InputEvent& e : lesson.events)
        events.insert(eventKey(e));

    for (const JournalEntry& entry : entries) {
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, InputEvent>) {
                    if (events.insert(eventKey(value)).second)
                        lesson.events.push_back(value);
                } else if constexpr (std::is_same_v<T, Stroke>) {
                    putByID(lesson.strokes, value);
                } else if constexpr (std::is_same_v<T, Chapter>) {
                    if (chapters.insert(value.id).second)
                        project.chapters.push_back(value);
                } else if constexpr (std::is_same_v<T, AudioSegment>) {
                    if (segments.insert(segmentKey(value)).second)
                        project.audioSegments.push_back(value);
                } else if constexpr (std::is_same_v<T, JournalDuration>) {
                    // With 12.0 saved, an entry of 11.9 leaves 12.0 and a later 12.5 raises it.
                    if (value.seconds >= project.duration)
                        project.duration = value.seconds;
                } else if constexpr (std::is_same_v<T, MediaSource>) {
                    putByID(project.sources, value);
                } else {
                    // Stroke removal is what remains for this branch; a new entry type without a
                    // strokeID would fail to compile here.
                    std::erase_if(lesson.strokes, [&](const Stroke& s) { return s.id == value.strokeID; });
                }
            },
            entry);
    }
}

} // namespace glyphory
