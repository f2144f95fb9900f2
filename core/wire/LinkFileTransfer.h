#pragma once
// Whole files over the link as chunk messages of at most 1 MiB, and the receiving side's
// append of a chunk to the file it continues.
//
// The senders are coroutines on the calling thread's Qt event loop; they hold no locks and
// suspend only in the caller's send, in a yield after each lesson chunk, and in the link's
// operations. Only one chunk is in memory at a time when reading from the file. A sender that
// fails has sent every chunk before the failure; nothing is rolled back, and the transfer is
// resumed by calling it again from the position the receiver holds. `append` is synchronous and
// may run on any thread (one writer per file). Every file opened here is closed on every way out.

#include "core/support/Error.h"
#include "core/wire/LessonTransferPayloads.h"
#include "core/wire/LinkServices.h"
#include "core/wire/MacExportPayloads.h"

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace glyphory {

// A file that cannot be sent as asked: a start position outside the file or an empty video
// (`fileReadCorruptFile`), or a file that ends before its announced size (`fileReadUnknown`).
class FileTransferError : public Error {
public:
    enum class Code { fileReadCorruptFile, fileReadUnknown };
    FileTransferError(Code code, const std::filesystem::path& file);
    Code code() const { return m_code; }

private:
    Code m_code;
};

struct LinkFileTransfer {
    LinkFileTransfer() = delete;

    static constexpr std::int64_t chunkSize = 1'048'576;

    // One lesson file to upload, from `start` (the byte count the receiver already holds).
    struct LessonFile {
        std::filesystem::path file;
        // The whole file already in memory; chunks are cut from it instead of read (the file
        // is still opened, so a missing file fails the same way).
        std::shared_ptr<const Bytes> data;
        std::string path; // inside the lesson, copied into every chunk
        std::int64_t totalBytes = 0;
        Uuid lessonID;
        std::string lessonName;
        std::int64_t start = 0;
    };
    using LessonChunkSend = std::function<QCoro::Task<void>(LessonChunkPayload)>;

    // Sends the file as LessonChunkPayloads through `send`, one at a time. An empty file goes
    // as one chunk with empty data; start = totalBytes > 0 sends nothing. Throws
    // FileTransferError, FileError, TransferCancelledError, or what `send` throws.
    static QCoro::Task<void> sendFile(LessonFile file, LessonChunkSend send, std::stop_token stop = {});

    // A rendered video to deliver, from `resumeOffset` (a position the tablet already holds;
    // clamped into the file).
    struct Video {
        std::filesystem::path file;
        Uuid lessonID;
        std::int64_t outputHeight = 0;
        std::int64_t resumeOffset = 0;
        // Awaited once every chunk is acknowledged and before the last `shouldContinue`, so the
        // completion can wait for something the caller still finishes beside the stream (none:
        // straight on). What it throws ends the stream without a completion.
        std::function<QCoro::Task<void>()> beforeCompletion;
    };
    using ShouldContinue = std::function<QCoro::Task<bool>()>;
    using Progress = std::function<void(std::int64_t sent, std::int64_t total)>;

    // Streams the video as videoChunk messages through the link's windowed send, so that at most
    // LinkServices::sendWindow chunks are in flight, then waits for every acknowledgement and
    // sends one videoComplete, acknowledged in turn. `shouldContinue` is asked before every
    // chunk and once before the completion (after the video's `beforeCompletion`, if any);
    // `progress` hears the start position and the position after every chunk. True when the
    // completion was sent and acknowledged; false when `shouldContinue` said stop. Throws
    // FileTransferError, FileError, TransferCancelledError, or what `shouldContinue` or
    // `beforeCompletion` throws. `link` must outlive the task.
    static QCoro::Task<bool> sendVideo(Video video, LinkServices& link, ShouldContinue shouldContinue,
        Progress progress, std::stop_token stop = {});

    // Writes `data` at the end of `file` when the file holds exactly `offset` bytes and the chunk
    // lies inside the announced file (0 <= offset, offset + size <= totalBytes); otherwise writes
    // nothing and returns false. The file must exist (FileError otherwise). A write that fails
    // part way is cut back to the old size before the error is thrown, so a torn chunk never
    // stays behind and the same chunk can simply be written again.
    static bool append(
        const Bytes& data, const std::filesystem::path& file, std::int64_t offset, std::int64_t totalBytes);
};

} // namespace glyphory
