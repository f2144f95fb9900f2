/*
 * Sends lesson files and videos in chunks and appends received chunks to a file. Both senders open
 * the file, seek to the start position and loop: ask whether to go on, read, hand the chunk over,
 * and advance by the bytes really read. sendFile leaves delivery to the caller's function, while
 * sendVideo uses the link and finishes with a completion message once its chunks are acknowledged.
 * append takes a chunk only at the file's present end, so chunks must arrive in order.
 */
#include "core/wire/LinkFileTransfer.h"

#include "core/support/AtomicFile.h"

#include <QCoroTimer>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace glyphory {

namespace {

Q_LOGGING_CATEGORY(lcTransfer, "app.glyphory.studio.transfer")

FileDescriptor openForReading(const std::filesystem::path& file)
{
    // O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
    FileDescriptor f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0)
        throw FileError("Could not open", file, errno);
    return f;
}

void seekTo(const FileDescriptor& f, std::int64_t position, const std::filesystem::path& file)
{
    if (::lseek(f.fd, static_cast<off_t>(position), SEEK_SET) < 0)
        throw FileError("Could not seek in", file, errno);
}

// Up to `count` bytes from the current position into `to`; fewer only at the end of the file.
std::size_t readInto(
    const FileDescriptor& f, std::uint8_t* to, std::size_t count, const std::filesystem::path& file)
{
    std::size_t got = 0;
    // A single read may return less than asked before the end of the file, so it is repeated until
    // the buffer is full or a read gives 0.
    while (got < count) {
        const ssize_t n = ::read(f.fd, to + got, count - got);
        if (n < 0) {
            // A signal interrupted the call before it read anything, so trying again loses
            // nothing.
            if (errno == EINTR)
                continue;
            throw FileError("Could not read", file, errno);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Bytes readUpTo(const FileDescriptor& f, std::int64_t count, const std::filesystem::path& file)
{
    // `count` must not be negative, since the cast would make it enormous. The buffer is cut to
    // what was read: 1000 asked with 300 left gives 300 bytes.
    Bytes out(static_cast<std::size_t>(count));
    out.resize(readInto(f, out.data(), out.size(), file));
    return out;
}

constexpr std::chrono::milliseconds kYield { 0 };

void throwIfStopped(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw TransferCancelledError();
}

} // namespace

FileTransferError::FileTransferError(Code code, const std::filesystem::path& file)
    : Error(code == Code::fileReadCorruptFile
            ? "The file " + file.string()
                + " cannot be sent: it is empty or the start position is outside it."
            : "The file " + file.string() + " ended before all of its announced bytes were read.")
    , m_code(code)
{ }

// The parameters are taken by value so that they live in the coroutine's frame; references could
// dangle once it suspends.
QCoro::Task<void> LinkFileTransfer::sendFile(LessonFile file, LessonChunkSend send, std::stop_token stop)
{
    if (file.start < 0 || file.start > file.totalBytes)
        throw FileTransferError(FileTransferError::Code::fileReadCorruptFile, file.file);
    // The first condition lets an empty file through, whose start and total are both 0, so that
    // its one empty chunk is still sent.
    if (file.totalBytes > 0 && file.start == file.totalBytes)
        co_return;

    const FileDescriptor f = openForReading(file.file);
    seekTo(f, file.start, file.file);
    std::int64_t p = file.start;
    // Tests at the end so that an empty file gets its single pass.
    do {
        throwIfStopped(stop);
        // With 2,500,000 bytes from 0, the chunks end at 1,048,576, 2,097,152 and 2,500,000.
        const std::int64_t end = file.totalBytes - p > chunkSize ? p + chunkSize : file.totalBytes;
        Bytes chunk;
        if (file.data) {
            // Memory shorter than announced reads as a file that ended early.
            const auto have = static_cast<std::int64_t>(file.data->size());
            // Both ends are held to what memory has, so the range never runs backwards or past the
            // end: with 100 bytes held, 0 to 200 becomes 0 to 100, and the next pass is empty.
            const std::int64_t from = std::min(p, have);
            const std::int64_t to = std::min(end, have);
            chunk.assign(file.data->begin() + from, file.data->begin() + to);
        } else {
            chunk = readUpTo(f, end - p, file.file);
        }
        // Without this, a file that ended early would leave `p` standing still and the loop would
        // never finish.
        if (chunk.empty() && file.totalBytes > 0)
            throw FileTransferError(FileTransferError::Code::fileReadUnknown, file.file);

        // Taken before the chunk is moved into the payload, after which its size can no longer be
        // relied on.
        const auto size = static_cast<std::int64_t>(chunk.size());
        // Named rather than temporary: g++ 12 mishandles temporaries inside co_await expressions.
        LessonChunkPayload payload { file.lessonID, file.lessonName, file.path, p, file.totalBytes,
            std::move(chunk) };
        QCoro::Task<void> sending = send(std::move(payload));
        co_await std::move(sending);
        p += size;
        // Let the event loop breathe between chunks: a big lesson is hundreds of them.
        QCoro::Task<void> yield = QCoro::sleepFor(kYield);
        co_await std::move(yield);
    } while (p < file.totalBytes);
}

// The size is measured once, at the start, and goes into every chunk and the completion. Bytes
// added to the file later are not sent; a file that shrinks ends in fileReadUnknown.
QCoro::Task<bool> LinkFileTransfer::sendVideo(
    Video video, LinkServices& link, ShouldContinue shouldContinue, Progress progress, std::stop_token stop)
{
    const FileDescriptor f = openForReading(video.file);
    const off_t end = ::lseek(f.fd, 0, SEEK_END);
    if (end < 0)
        throw FileError("Could not seek in", video.file, errno);
    const std::int64_t size = end;
    if (size < 1)
        throw FileTransferError(FileTransferError::Code::fileReadCorruptFile, video.file);

    // An offset at or past the end skips the loop and goes on to the completion: 9000 in a file of
    // 5000 bytes starts at 5000.
    std::int64_t p = std::clamp<std::int64_t>(video.resumeOffset, 0, size);
    // Needed even for position 0, because measuring the size left the descriptor at the end of the
    // file.
    seekTo(f, p, video.file);
    progress(p, size);

    // One read buffer for the whole stream; each chunk's body is written from it once, straight
    // as its JSON text, and handed to the link, which keeps it until the tablet acknowledges.
    Bytes buffer(static_cast<std::size_t>(std::min(size - p, chunkSize)));
    while (p < size) {
        QCoro::Task<bool> asking = shouldContinue();
        if (!co_await std::move(asking))
            co_return false;
        const std::size_t read
            = readInto(f, buffer.data(), static_cast<std::size_t>(std::min(size - p, chunkSize)), video.file);
        if (read == 0)
            throw FileTransferError(FileTransferError::Code::fileReadUnknown, video.file);
        // The body holds its own encoded copy of the bytes, so the buffer can be refilled while
        // the link still keeps the body.
        Bytes body = videoChunkBody(video.lessonID, p, size, buffer.data(), read);
        QCoro::Task<void> sending = link.sendWindowedBody(MessageType::videoChunk, std::move(body), stop);
        co_await std::move(sending);
        p += static_cast<std::int64_t>(read);
        progress(p, size);
    }

    QCoro::Task<void> draining = link.waitForAcknowledgements(stop);
    co_await std::move(draining);
    if (video.beforeCompletion) {
        QCoro::Task<void> waiting = video.beforeCompletion();
        co_await std::move(waiting);
    }
    // Asked again because the waits above may have lasted long enough for the answer to change.
    QCoro::Task<bool> asking = shouldContinue();
    if (!co_await std::move(asking))
        co_return false;
    const VideoCompletePayload complete { video.lessonID, size, video.outputHeight };
    QCoro::Task<void> completing = link.sendWindowed(MessageType::videoComplete, complete, stop);
    co_await std::move(completing);
    // Without this second wait, true would mean only that the completion was handed to the link.
    QCoro::Task<void> confirming = link.waitForAcknowledgements(stop);
    co_await std::move(confirming);
    co_return true;
}

bool LinkFileTransfer::append(
    const Bytes& data, const std::filesystem::path& file, std::int64_t offset, std::int64_t totalBytes)
{
    const auto size = static_cast<std::int64_t>(data.size());
    // Compares by subtraction because offset + size could overflow; the earlier tests keep
    // totalBytes - offset from going negative. At offset 90 of 100, 10 bytes fit and 11 are
    // refused.
    if (offset < 0 || offset > totalBytes || size > totalBytes - offset) {
        qCWarning(lcTransfer, "Refused a chunk of %lld bytes at %lld for a file of %lld bytes: %s",
            static_cast<long long>(size), static_cast<long long>(offset), static_cast<long long>(totalBytes),
            file.c_str());
        return false;
    }
    const FileDescriptor f(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    if (f.fd < 0)
        throw FileError("Could not open", file, errno);
    // Gives the current size and also places the descriptor where the writes below must start.
    const off_t oldSize = ::lseek(f.fd, 0, SEEK_END);
    if (oldSize < 0)
        throw FileError("Could not seek in", file, errno);
    // A larger file means the chunk, or part of it, is already there; a smaller one means an
    // earlier chunk is missing. Writing in either case would corrupt the file.
    if (oldSize != offset)
        return false;

    const std::uint8_t* next = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(f.fd, next, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because ftruncate and the logging may overwrite errno.
            const int writeErrno = errno;
            // Left in place, the partial bytes would make the file longer than `offset`, and the
            // retry would be refused.
            if (::ftruncate(f.fd, oldSize) != 0)
                qCWarning(lcTransfer, "Could not cut %s back to %lld bytes after a failed write",
                    file.c_str(), static_cast<long long>(oldSize));
            throw FileError("Could not write", file, writeErrno);
        }
        next += n;
        left -= static_cast<std::size_t>(n);
    }
    // Start writing back each whole stretch the file grows past, without waiting for it: the
    // sync that makes the file durable at completion then finds little left to write, and a
    // large upload does not pile up dirty pages. A stretch at a time, not a call per chunk. A
    // failure here only loses the head start.
    constexpr std::int64_t stretch = 8 << 20;
    // Integer division rounds both sizes down to a multiple of 8,388,608. Growing from 8,000,000
    // to 9,000,000 bytes gives 0 and 8,388,608, so that stretch is started; growing from 1,000,000
    // to 2,000,000 gives 0 twice and starts nothing.
    if (const std::int64_t from = oldSize / stretch * stretch, to = (oldSize + size) / stretch * stretch;
        to > from)
        ::sync_file_range(f.fd, from, to - from, SYNC_FILE_RANGE_WRITE);
    return true;
}

} // namespace glyphory
