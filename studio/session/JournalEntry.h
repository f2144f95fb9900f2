#pragma once
// One line of the live session's journal: the change the session made to the open lesson
// between two saves. A line is a compact JSON object with exactly one member, named after the
// case, e.g. {"strokeRemoved":"6F1C…"}; the payloads use the lesson files' own codecs.
//
// The bundle's recording journal (core/lesson/RecordingJournal.h) shares the file name
// "journal.jsonl" but has another line form and is replayed only while ".recording" exists.

#include "core/lesson/Project.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace glyphory {

struct JournalDuration {
    double seconds = 0;
    bool operator==(const JournalDuration&) const = default;
};
struct JournalStrokeRemoved {
    Uuid strokeID;
    bool operator==(const JournalStrokeRemoved&) const = default;
};

// In the order the decoder tries the keys: event, stroke, chapter, audioSegment, duration,
// source, strokeRemoved.
using JournalEntry = std::variant<InputEvent, Stroke, Chapter, AudioSegment, JournalDuration, MediaSource,
    JournalStrokeRemoved>;

// The line's text without its line feed; none when the payload cannot be written (a NaN).
std::optional<std::string> encodeJournalEntry(const JournalEntry& entry);

// The entry of one line (without its line feed). The first of the seven keys that is present
// and not null decides; when its value does not decode the line fails. Throws json::JsonError
// ("Unknown journal entry" when none of the keys carries a value).
JournalEntry decodeJournalEntry(std::string_view line);

} // namespace glyphory
