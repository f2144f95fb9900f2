/*
 * Rebuilds a lesson from a starting state and the recording's journal. The journal is read in
 * pieces and cut at line feeds; each complete line is decoded, then applied if its sequence number
 * is above the starting point's. A complete line that cannot be used ends the replay with an error
 * carrying its number, while an unfinished last line is dropped.
 */
#include "core/lesson/RecordingReplay.h"

#include "core/support/AtomicFile.h"
#include "core/support/SafeRead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace glyphory {

RecordingJournalError::RecordingJournalError(
    const std::filesystem::path& file, std::uint64_t line, const std::string& reason)
    : Error("The recording journal " + file.string() + " cannot be read at line " + std::to_string(line)
        + ": " + reason)
    , m_line(line)
{ }

RecordingCheckpoint readRecordingCheckpoint(const std::filesystem::path& file)
{
    const std::string text = readWholeFile(file);
    try {
        return json::decode<RecordingCheckpoint>(text);
    } catch (const json::JsonError& e) {
        throw Error("The recording checkpoint " + file.string() + " cannot be read: " + e.what());
    }
}

LessonContents replayRecording(const ProjectBundle& bundle, const LessonContents& base,
    const std::optional<RecordingCheckpoint>& checkpoint, const ReplayLimits& limits)
{
    std::optional<RecordingCheckpoint> start = checkpoint;
    std::error_code ec;
    // The status is that of the link itself, so a link whose target is gone still counts as
    // present and goes on to the read instead of being passed over for `base`.
    if (!start && std::filesystem::exists(std::filesystem::symlink_status(bundle.snapshotURL(), ec)))
        start = readRecordingCheckpoint(bundle.snapshotURL());
    std::uint64_t threshold = 0;
    RecordingState state;
    if (start) {
        threshold = start->sequence;
        state = RecordingState(LessonContents { start->project, start->strokes, start->events });
    } else {
        state = RecordingState(base);
    }

    const auto journal = bundle.journalURL();
    FileDescriptor in;
    try {
        in = openForReading(journal);
    } catch (const FileError& e) {
        // No journal means no changes, so the starting state is the result; other failures to open
        // it are passed on.
        if (e.errnoValue() == ENOENT)
            return state.contents();
        throw;
    }

    // A read of 0 bytes returns 0, which the loop would take for the end of the file.
    const std::size_t readSize = std::max<std::size_t>(limits.readSize, 1);
    std::string buffer; // the unfinished line so far, then the piece just read
    bool overlong = false; // the current line passed the limit: skip to its end, then fail
    std::uint64_t lineNumber = 1;
    std::string piece(readSize, '\0');
    while (true) {
        const ssize_t n = ::read(in.fd, piece.data(), readSize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("Cannot read", journal, errno);
        }
        if (n == 0)
            break; // a last line without its line feed was cut off while being written: ignored
        std::string_view chunk(piece.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const std::size_t feed = chunk.find('\n');
            const std::string_view head = chunk.substr(0, feed);
            // Checked before appending, so the buffer never outgrows the limit: with a limit of
            // 10, a line of 10 bytes passes and one of 11 does not. The error waits for the line
            // feed, since an unfinished last line is ignored at any length.
            if (!overlong && buffer.size() + head.size() > limits.maxLineBytes) {
                overlong = true;
                buffer.clear();
                buffer.shrink_to_fit();
            }
            if (!overlong)
                buffer.append(head);
            if (feed == std::string_view::npos)
                break;
            chunk.remove_prefix(feed + 1);
            if (overlong) {
                throw RecordingJournalError(journal, lineNumber,
                    "the line is longer than " + std::to_string(limits.maxLineBytes) + " bytes.");
            }
            // Empty lines are skipped but still counted, so the number in an error matches the
            // file.
            if (!buffer.empty()) {
                RecordingJournalEntry entry;
                try {
                    entry = json::decode<RecordingJournalEntry>(buffer);
                } catch (const json::JsonError& e) {
                    throw RecordingJournalError(journal, lineNumber, e.what());
                }
                if (entry.sequence > threshold)
                    state.apply(entry.change);
            }
            buffer.clear();
            ++lineNumber;
        }
    }
    return state.contents();
}

} // namespace glyphory
