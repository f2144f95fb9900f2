/*
 * Keeps one file as a gapless prefix of a video, with m_end as both its length and the only place
 * the next write may land. The constructor cuts the file to the resume point, chunk checks each
 * piece and then extends the prefix, and complete compares the prefix with the final size. discard
 * gives the descriptor away, so it belongs at the end of the object's use.
 */
#include "VideoReceiver.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory::pad {

namespace {
std::string number(std::int64_t n)
{
    return std::to_string(n);
}
} // namespace

VideoReceiver::VideoReceiver(std::filesystem::path file, const Uuid& lessonID, std::int64_t resumeOffset)
    : m_file(std::move(file))
    , m_lessonID(lessonID)
{
    if (resumeOffset < 0)
        throw Error("The resume offset cannot be negative.");
    // A resume opens without O_CREAT, so a missing file fails here instead of starting out empty.
    m_fd.fd = ::open(m_file.c_str(), O_WRONLY | O_CLOEXEC | (resumeOffset == 0 ? O_CREAT : 0), 0644);
    if (m_fd.fd < 0)
        throw FileError("Cannot open", m_file, errno);
    struct stat st { };
    if (::fstat(m_fd.fd, &st) != 0)
        throw FileError("Cannot read", m_file, errno);
    // This must come before ftruncate, which would lengthen a shorter file with zeros that then
    // count as received.
    if (st.st_size < resumeOffset)
        throw Error("Cannot resume at " + number(resumeOffset) + ": " + m_file.string() + " holds only "
            + number(st.st_size) + " bytes.");
    if (::ftruncate(m_fd.fd, resumeOffset) != 0)
        throw FileError("Cannot cut", m_file, errno);
    m_end = resumeOffset;
}

std::optional<std::string> VideoReceiver::chunk(const VideoChunkPayload& c)
{
    const auto size = static_cast<std::int64_t>(c.data.size());
    if (c.lessonID != m_lessonID)
        return "chunk for another lesson " + c.lessonID.toString();
    if (c.totalBytes <= 0)
        return "chunk announces a total of " + number(c.totalBytes) + " bytes";
    if (m_total && *m_total != c.totalBytes)
        return "chunk changes the total from " + number(*m_total) + " to " + number(c.totalBytes) + " bytes";
    // Subtracting avoids the overflow that offset + size could cause. With a total of 100, 20
    // bytes at 90 are refused since only 10 remain, while an empty chunk at 100 passes.
    if (c.offset < 0 || c.offset > c.totalBytes || size > c.totalBytes - c.offset)
        return "chunk at " + number(c.offset) + " of " + number(size) + " bytes lies outside the total of "
            + number(c.totalBytes) + " bytes";
    // Reached only by the first accepted total after a resume, such as 400 announced when 500
    // bytes were kept.
    if (m_end > c.totalBytes)
        return "chunk announces a total of " + number(c.totalBytes) + " bytes below the " + number(m_end)
            + " already held";
    if (c.offset > m_end)
        return "chunk at " + number(c.offset) + " leaves a gap after byte " + number(m_end);
    // Set after every refusal, so a refused chunk cannot fix the total.
    m_total = c.totalBytes;
    // As the tablet appends: a chunk is written only where it continues the file. One that
    // starts inside what is held (a delivery restarted from an earlier point) is passed over.
    if (c.offset < m_end)
        return std::nullopt;
    // The offset equals m_end from here on. pwrite may take fewer bytes than asked, so the loop
    // continues from what was written.
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd.fd, c.data.data() + done, static_cast<std::size_t>(size - done),
            static_cast<off_t>(c.offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("Cannot write", m_file, errno);
        }
        done += n;
    }
    // Moved only after the whole chunk is written; if a write throws, the same chunk can be
    // written again over the partial bytes.
    m_end = c.offset + size;
    return std::nullopt;
}

std::optional<std::string> VideoReceiver::complete(const VideoCompletePayload& c) const
{
    if (c.lessonID != m_lessonID)
        return "completion for another lesson " + c.lessonID.toString();
    if (m_total && *m_total != c.totalBytes)
        return "completion of " + number(c.totalBytes) + " bytes after chunks of a total of "
            + number(*m_total);
    // Comparing lengths is enough because chunk never leaves a gap. With no chunk since a resume,
    // this is the only size check.
    if (m_end != c.totalBytes)
        return "completion of " + number(c.totalBytes) + " bytes while " + number(m_end) + " are held";
    return std::nullopt;
}

void VideoReceiver::sync()
{
    if (::fdatasync(m_fd.fd) != 0)
        throw FileError("Cannot write", m_file, errno);
}

void VideoReceiver::discard()
{
    {
        // The temporary takes over the descriptor and closes it at the end of this block, before
        // the file is removed.
        const FileDescriptor closing(std::move(m_fd));
    }
    std::error_code ignored;
    std::filesystem::remove(m_file, ignored);
    m_end = 0;
    m_total.reset();
}

} // namespace glyphory::pad
