#pragma once
// The restore's replay: the entries of a session journal applied in file order onto the lesson
// as last saved. Plain function over values; no file is touched.
//
//   event          added unless one with the same time and kind is there
//   stroke         replaces the stroke with its id in place, else is appended
//   chapter        added unless its id is there
//   audioSegment   added unless one with the same path and start is there
//   duration       the larger of the two (a NaN changes nothing)
//   source         replaces the source with its id in place, else is appended
//   strokeRemoved  removes the stroke with that id
//
// Strokes and sources keep one entry per id: a journal that outlived a save (its truncation
// failed) replays onto a lesson that already holds its lines without doubling them.

#include "studio/session/JournalEntry.h"

#include "core/lesson/RecordingChange.h"

#include <vector>

namespace glyphory {

void replaySessionJournal(LessonContents& lesson, const std::vector<JournalEntry>& entries);

} // namespace glyphory
