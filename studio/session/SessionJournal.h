#pragma once
// The crash journal of a live session: every change the session makes to the open lesson between
// two saves, one line each (JournalEntry.h), appended to the bundle's "journal.jsonl". Appends
// only buffer; flush() writes the buffer in one write and forces it to disk with fdatasync.
//
// Positions: every appended line has a place in the journal's stream of bytes. mark() names the
// end of what has been appended so far; a save that holds everything up to a mark gives it back
// to discardThrough(), which removes exactly those lines: lines appended after the mark, flushed
// or not, stay. So a save that ran while new lines arrived never takes them away.
//
// The file is opened for appending: no write ever lands anywhere but at its end, so a failed
// truncation leaves older lines (which replay again harmlessly) but is never overwritten. A write
// that fails part-way is cut back to where it began; where even that fails, the retried block
// starts on a fresh line so that only the damaged fragment is lost.
//
// Main thread only (one owner); no lock. The file descriptor is closed on destruction; lines
// still buffered then are lost, so owners flush or close first.

#include "studio/session/JournalEntry.h"

#include "core/support/AtomicFile.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace glyphory {

class SessionJournal {
public:
    // Opens (creating it empty when missing) the journal at `file`; lines already there stay and
    // new ones follow. Throws FileError.
    explicit SessionJournal(std::filesystem::path file);
    ~SessionJournal() = default;
    SessionJournal(const SessionJournal&) = delete;
    SessionJournal& operator=(const SessionJournal&) = delete;

    // Buffers one line; an entry that cannot be written (a NaN) is dropped without a word.
    void append(const JournalEntry& entry);
    // Writes the buffer and syncs it; nothing to do when it is empty. On failure the bytes stay
    // buffered, ahead of later appends, and the next flush writes them again. Returns whether
    // everything buffered is now on disk.
    bool flush();
    // Empties the buffer and the file.
    void reset();
    // Flushes, then closes; the journal is not used afterwards.
    void close();

    using Mark = std::uint64_t;
    Mark mark() const { return m_appended; }
    // Removes the lines up to `mark` (a value of mark() taken earlier), buffered or on disk. Lines
    // after it stay, rewritten atomically as the whole file when some were already on disk.
    void discardThrough(Mark mark);

    const std::filesystem::path& file() const { return m_file; }
    std::size_t bufferedBytes() const { return m_buffer.size(); }

    // The entries of a journal file in file order; damaged lines and a torn last line are
    // skipped; a missing or unreadable file gives none. Never throws.
    static std::vector<JournalEntry> read(const std::filesystem::path& file);

private:
    // Cuts the file to `length`; false when that fails (logged once per journal).
    bool truncateTo(std::uint64_t length);
    void reopen();

    std::filesystem::path m_file;
    FileDescriptor m_fd;
    std::string m_buffer; // bytes appended and not yet on disk
    // The stream: the file holds [m_fileStart, m_fileEnd), the buffer [m_fileEnd, m_appended).
    std::uint64_t m_fileStart = 0;
    std::uint64_t m_fileEnd = 0;
    std::uint64_t m_appended = 0;
    std::uint64_t m_staleBytes = 0; // old lines ahead of the stream that a truncation failed to remove
    bool m_damagedTail = false; // a cut-off write may have left a fragment at the file's end
    bool m_truncateFailureLogged = false;
};

} // namespace glyphory
