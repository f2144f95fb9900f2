#include "studio/session/SessionJournal.h"
#include "core/support/SafeRead.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory {

namespace {
Q_LOGGING_CATEGORY(lcJournal, "app.glyphory.studio.mac.export")

int openForAppend(const std::filesystem::path& file)
{
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Writes all of `bytes`; false on the first failure (short writes continue).
bool writeEverything(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::uint64_t sizeOf(int fd)
{
    struct stat st { };
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}
} // namespace

SessionJournal::SessionJournal(std::filesystem::path file)
    : m_file(std::move(file))
{
    m_fd.reset(openForAppend(m_file));
    if (m_fd.fd < 0)
        throw FileError("Cannot open the journal", m_file, errno);
    // What is already there is part of the stream, so that a mark covers it too.
    m_fileEnd = m_appended = sizeOf(m_fd.fd);
}

void SessionJournal::append(const JournalEntry& entry)
{
    const auto line = encodeJournalEntry(entry);
    if (!line)
        return;
    m_buffer += *line;
    m_buffer += '\n';
    m_appended += line->size() + 1;
}

bool SessionJournal::flush()
{
    if (m_buffer.empty() || m_fd.fd < 0)
        return m_buffer.empty();
    const std::uint64_t before = sizeOf(m_fd.fd);
    std::string_view block = m_buffer;
    std::string fresh;
    if (m_damagedTail) {
        fresh = "\n" + m_buffer;
        block = fresh;
    }
    if (writeEverything(m_fd.fd, block) && ::fdatasync(m_fd.fd) == 0) {
        if (m_damagedTail) {
            // The fragment stays in the file: from here on what lies before counts as old lines,
            // which a later save removes only as a whole.
            m_staleBytes = before + 1;
            m_fileStart = m_fileEnd;
        }
        m_fileEnd = m_appended;
        m_buffer.clear();
        m_damagedTail = false;
        return true;
    }
    // Whatever reached the file is cut away again; the block stays buffered for the next flush.
    if (sizeOf(m_fd.fd) != before && !truncateTo(before))
        m_damagedTail = true;
    return false;
}

void SessionJournal::reset()
{
    discardThrough(m_appended);
}

void SessionJournal::close()
{
    flush();
    m_fd.reset();
}

void SessionJournal::discardThrough(Mark mark)
{
    mark = std::min(mark, m_appended);
    if (mark < m_fileStart)
        return;
    if (mark >= m_fileEnd) {
        // Everything on disk is covered: drop the covered part of the buffer, empty the file.
        m_buffer.erase(0, static_cast<std::size_t>(mark - m_fileEnd));
        const bool fileHolds = m_fileEnd > m_fileStart || m_staleBytes > 0 || m_damagedTail;
        m_fileStart = m_fileEnd = mark;
        if (fileHolds) {
            if (truncateTo(0)) {
                m_staleBytes = 0;
                m_damagedTail = false;
            } else {
                // The old lines stay ahead of the stream; they replay harmlessly.
                m_staleBytes = m_fd.fd >= 0 ? sizeOf(m_fd.fd) : 0;
            }
        }
        return;
    }
    // Lines after the mark are already on disk: keep them as the whole new file, in one atomic
    // replacement, so a crash meanwhile finds either the old file or exactly the kept lines.
    try {
        const std::string text = readWholeFile(m_file);
        const std::uint64_t from = m_staleBytes + (mark - m_fileStart);
        const std::uint64_t to = m_staleBytes + (m_fileEnd - m_fileStart);
        if (to > text.size())
            return;
        writeFileAtomically(m_file,
            std::string_view(text).substr(
                static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
        reopen();
        m_fileStart = mark;
        m_staleBytes = 0;
        m_damagedTail = false;
    } catch (const std::exception& e) {
        qCWarning(lcJournal) << "Session journal kept its saved lines:" << e.what();
    }
}

bool SessionJournal::truncateTo(std::uint64_t length)
{
    if (m_fd.fd >= 0 && ::ftruncate(m_fd.fd, static_cast<off_t>(length)) == 0)
        return true;
    if (!m_truncateFailureLogged) {
        m_truncateFailureLogged = true;
        qCWarning(lcJournal) << "Session journal could not be truncated:" << std::strerror(errno);
    }
    return false;
}

void SessionJournal::reopen()
{
    const int fd = openForAppend(m_file);
    if (fd < 0)
        throw FileError("Cannot open the journal", m_file, errno);
    m_fd.reset(fd);
}

std::vector<JournalEntry> SessionJournal::read(const std::filesystem::path& file)
{
    std::string text;
    try {
        text = readWholeFile(file);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<JournalEntry> entries;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line(text.data() + start, end - start);
        try {
            entries.push_back(decodeJournalEntry(line));
        } catch (const std::exception&) {
            // A damaged line: skipped, as is the torn fragment after the last line feed.
        }
    }
    return entries;
}

} // namespace glyphory
