#pragma once
// Rebuilding a lesson whose recording did not end in order: start from the checkpoint (or a base
// read from the ordinary files), then apply every line of "journal.jsonl" whose sequence number
// is above the starting point's.
//
// Reads files only; never writes, truncates or removes anything. Any thread may call.

#include "core/lesson/ProjectBundle.h"
#include "core/lesson/RecordingChange.h"

#include <cstddef>
#include <optional>

namespace glyphory {

// A journal line that cannot be used; what() names the file and the line number.
class RecordingJournalError : public Error {
public:
    RecordingJournalError(const std::filesystem::path& file, std::uint64_t line, const std::string& reason);
    std::uint64_t line() const { return m_line; }

private:
    std::uint64_t m_line;
};

struct ReplayLimits {
    // The journal is read in pieces of this size.
    std::size_t readSize = 65536;
    // A line longer than this fails the replay (a last line without its line feed is ignored
    // whatever its length), so a file without line feeds cannot fill memory.
    std::size_t maxLineBytes = std::size_t { 64 } << 20;
};

// Reads and decodes a checkpoint file whole.
RecordingCheckpoint readRecordingCheckpoint(const std::filesystem::path& file);

// The replay. With `checkpoint`, it is the starting point; otherwise the bundle's checkpoint file
// when present, else `base` with sequence 0. Strokes come back by tStart ascending.
LessonContents replayRecording(const ProjectBundle& bundle, const LessonContents& base,
    const std::optional<RecordingCheckpoint>& checkpoint, const ReplayLimits& limits = {});

} // namespace glyphory
