/*
 * Checks both ends of a chunked file transfer: the sender that cuts a lesson file into chunk
 * payloads, and the append step that puts a chunk's bytes at the end of a file. The sender is
 * driven to completion by the test task runner and hands each chunk to a coroutine callback, which
 * here records it, cancels or throws. Append is called directly on files in a temporary folder,
 * and its results are compared with the whole file content. Together the tests hold the two to one
 * contract: chunks go out in order from a start offset, and append takes only a chunk that begins
 * exactly where the file ends.
 */
#include "core/wire/LinkFileTransfer.h"
#include "core/support/AtomicFile.h"
#include "tests/core/payloads/TaskRunner.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <sys/resource.h>

namespace glyphory {
namespace {

using test::run;
using test::TempDir;

const Uuid kLesson = *Uuid::parse("6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B");
constexpr std::int64_t MiB = LinkFileTransfer::chunkSize;

// Makes test content in which misplaced pieces show up. Multiplying by 131 alone would repeat
// after 256 bytes, so chunks cut at multiples of 256 would look alike; adding i / 7 breaks that.
// For i = 7 the value is 917 + 1 = 918, which is 150 after the mask.
std::string pattern(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

struct Recorder {
    std::vector<LessonChunkPayload> chunks;
    // The callback keeps a pointer to this recorder, so the recorder has to outlive the transfer
    // that uses it.
    LinkFileTransfer::LessonChunkSend send()
    {
        return [this](LessonChunkPayload chunk) -> QCoro::Task<void> {
            chunks.push_back(std::move(chunk));
            co_return;
        };
    }
};

// The total is the announced size, not a measured one, so a test can make it disagree with the
// real file. The null data pointer means the bytes come from disk; a test that wants the memory
// source sets it afterwards.
LinkFileTransfer::LessonFile lessonFile(
    const std::filesystem::path& file, std::int64_t total, std::int64_t start = 0)
{
    return { file, nullptr, "media/photo.jpg", total, kLesson, "Evening light", start };
}

TEST(LinkFileTransfer, SendsAFileInChunksOfAtMostOneMebibyte)
{
    TempDir dir;
    const std::string content = pattern(static_cast<std::size_t>(2.5 * MiB));
    test::writeFile(dir / "f", content);
    const auto total = static_cast<std::int64_t>(content.size());

    // Both sources, disk and memory, must give identical chunks.
    for (const bool fromMemory : { false, true }) {
        auto file = lessonFile(dir / "f", total);
        if (fromMemory)
            file.data = std::make_shared<const Bytes>(bytesOf(content));
        Recorder r;
        run(LinkFileTransfer::sendFile(file, r.send()));
        // Stops the test here on a wrong count, since the loop below indexes three chunks.
        ASSERT_EQ(r.chunks.size(), 3u) << fromMemory;
        const std::int64_t offsets[] = { 0, MiB, 2 * MiB };
        const std::int64_t sizes[] = { MiB, MiB, MiB / 2 };
        std::string joined;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(r.chunks[i].offset, offsets[i]);
            EXPECT_EQ(static_cast<std::int64_t>(r.chunks[i].data.size()), sizes[i]);
            EXPECT_EQ(r.chunks[i].totalBytes, total);
            EXPECT_EQ(r.chunks[i].lessonID, kLesson);
            EXPECT_EQ(r.chunks[i].lessonName, "Evening light");
            EXPECT_EQ(r.chunks[i].path, "media/photo.jpg");
            joined.append(r.chunks[i].data.begin(), r.chunks[i].data.end());
        }
        EXPECT_EQ(joined, content);
    }

    // Resuming from the byte count the receiver holds.
    Recorder resumed;
    // A start need not lie on a chunk boundary: what remains is half a mebibyte less 10 bytes,
    // which fits in one chunk.
    run(LinkFileTransfer::sendFile(lessonFile(dir / "f", total, 2 * MiB + 10), resumed.send()));
    ASSERT_EQ(resumed.chunks.size(), 1u);
    EXPECT_EQ(resumed.chunks[0].offset, 2 * MiB + 10);
    EXPECT_EQ(resumed.chunks[0].data, bytesOf(content.substr(2 * MiB + 10)));
}

TEST(LinkFileTransfer, StartPositionsAndShortFiles)
{
    TempDir dir;
    test::writeFile(dir / "ten", pattern(10));
    test::writeFile(dir / "empty", "");

    Recorder done;
    run(LinkFileTransfer::sendFile(lessonFile(dir / "ten", 10, 10), done.send()));
    EXPECT_TRUE(done.chunks.empty()) << "a file the receiver already holds whole sends nothing";

    // Start equals total here too, yet one empty chunk is sent, unlike the ten-byte file above
    // that sends none. An empty file is still announced to the receiver.
    Recorder empty;
    run(LinkFileTransfer::sendFile(lessonFile(dir / "empty", 0), empty.send()));
    ASSERT_EQ(empty.chunks.size(), 1u);
    EXPECT_TRUE(empty.chunks[0].data.empty());
    EXPECT_EQ(empty.chunks[0].totalBytes, 0);

    struct Case {
        const char* name;
        std::filesystem::path file;
        std::int64_t total;
        std::int64_t start;
        FileTransferError::Code code;
        // A failure does not take back chunks already handed over. The short file is noticed only
        // after one chunk has gone out.
        std::size_t chunksBeforeFailure;
    };
    const Case cases[] = {
        // Refused before the (missing) file is opened.
        { "start -1", dir / "missing", 10, -1, FileTransferError::Code::fileReadCorruptFile, 0 },
        { "start past the end", dir / "missing", 10, 11, FileTransferError::Code::fileReadCorruptFile, 0 },
        { "file shorter than announced", dir / "ten", 2 * MiB, 0, FileTransferError::Code::fileReadUnknown,
            1 },
    };
    // Only FileTransferError is caught. Opening the missing file would raise FileError instead, so
    // the first two cases also prove that the range check comes first.
    for (const auto& c : cases) {
        Recorder r;
        try {
            run(LinkFileTransfer::sendFile(lessonFile(c.file, c.total, c.start), r.send()));
            ADD_FAILURE() << c.name << " was sent";
        } catch (const FileTransferError& e) {
            EXPECT_EQ(e.code(), c.code) << c.name;
        }
        EXPECT_EQ(r.chunks.size(), c.chunksBeforeFailure) << c.name;
    }

    // The file on disk does hold 10 bytes; only the 4 bytes in memory are short, so the memory
    // source must be the one measured.
    auto shortMemory = lessonFile(dir / "ten", 10);
    shortMemory.data = std::make_shared<const Bytes>(Bytes(4, 1));
    Recorder r;
    EXPECT_THROW(run(LinkFileTransfer::sendFile(shortMemory, r.send())), FileTransferError)
        << "memory shorter than announced must not be read past its end";
    EXPECT_THROW(run(LinkFileTransfer::sendFile(lessonFile(dir / "missing", 10), r.send())), FileError);
}

TEST(LinkFileTransfer, CancellationAndSendFailuresEndTheTransfer)
{
    TempDir dir;
    test::writeFile(dir / "f", pattern(3 * MiB));

    std::stop_source stop;
    Recorder r;
    // Asks for the stop from inside the first send. That chunk still counts as sent, and the stop
    // takes effect before the second of the three.
    auto cancelAfterFirst = [&](LessonChunkPayload chunk) -> QCoro::Task<void> {
        r.chunks.push_back(std::move(chunk));
        stop.request_stop();
        co_return;
    };
    EXPECT_THROW(
        run(LinkFileTransfer::sendFile(lessonFile(dir / "f", 3 * MiB), cancelAfterFirst, stop.get_token())),
        TransferCancelledError);
    EXPECT_EQ(r.chunks.size(), 1u);

    int calls = 0;
    // The throw happens inside a coroutine, so it reaches the sender when the task is awaited and
    // must come out of sendFile with its message intact.
    auto failing = [&](LessonChunkPayload) -> QCoro::Task<void> {
        if (++calls == 2)
            throw Error("The link went away.");
        co_return;
    };
    try {
        run(LinkFileTransfer::sendFile(lessonFile(dir / "f", 3 * MiB), failing));
        ADD_FAILURE() << "a failing send was not passed on";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The link went away.");
    }
    // Exactly two calls: the failed chunk is not tried again and the third is never offered.
    EXPECT_EQ(calls, 2);
}

TEST(LinkFileTransfer, AppendWritesOnlyAChunkThatContinuesTheFile)
{
    TempDir dir;
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::size_t existing;
        std::int64_t offset;
        std::size_t size;
        std::int64_t total;
        bool written;
    };
    // A chunk is written when its offset equals the current size and its end stays within the
    // total: 100 + 900 = 1000 passes, 100 + 901 does not. The last case would overflow a signed
    // 64-bit sum if offset and size were simply added.
    const Case cases[] = {
        { "continues the file", 100, 100, 20, 1000, true },
        { "ends exactly at the announced size", 100, 100, 900, 1000, true },
        { "first chunk of an empty file", 0, 0, 5, 5, true },
        { "empty file of an empty announced size", 0, 0, 0, 0, true },
        { "overlaps what is there", 100, 50, 20, 1000, false },
        { "leaves a gap", 100, 120, 20, 1000, false },
        { "reaches past the announced size", 100, 100, 901, 1000, false },
        { "starts past the announced size", 100, 1001, 1, 1000, false },
        { "negative offset", 100, -1, 1, 1000, false },
        { "sum beyond 64 bits", 100, big, 2, big, false },
    };
    for (const auto& c : cases) {
        const auto file = dir / "f";
        const std::string before = pattern(c.existing);
        test::writeFile(file, before);
        const Bytes chunk(c.size, 0xAB);
        // A chunk that does not fit is an ordinary answer of false, with the file left as it was;
        // exceptions are for file errors.
        EXPECT_EQ(LinkFileTransfer::append(chunk, file, c.offset, c.total), c.written) << c.name;
        const std::string after = test::readFile(file);
        EXPECT_EQ(after, c.written ? before + std::string(c.size, '\xAB') : before) << c.name;
    }
    EXPECT_THROW(LinkFileTransfer::append(Bytes(3, 1), dir / "missing", 0, 3), FileError);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing")) << "append never creates the file";
}

// Holds the process's file-size limit low for the duration of one test, the way a full disk
// or a quota would stop a write part way.
class FileSizeLimit {
public:
    // Lowers only the soft limit. The hard limit stays, so the destructor may raise the soft one
    // again without special rights.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error
        // instead, and this has to be in place before the limit drops.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first, so the low limit never meets the default signal action.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved {};
    void (*m_oldHandler)(int) = nullptr;
};

TEST(LinkFileTransfer, AFailedAppendLeavesNoTornChunk)
{
    TempDir dir;
    const auto file = dir / "f";
    const std::string before = pattern(1000);
    test::writeFile(file, before);
    {
        // Room for 300 of the chunk's 5000 bytes: the first write lands part of it, the next fails.
        FileSizeLimit limit(1300);
        EXPECT_THROW(LinkFileTransfer::append(Bytes(5000, 7), file, 1000, 10000), FileError);
    }
    // Left-over bytes would make the file 1300 long, and the retry at offset 1000 would then be
    // refused as an overlap.
    EXPECT_EQ(test::readFile(file), before);
    // The same chunk goes through once there is room again.
    EXPECT_TRUE(LinkFileTransfer::append(Bytes(5000, 7), file, 1000, 10000));
    EXPECT_EQ(std::filesystem::file_size(file), 6000u);
}

} // namespace
} // namespace glyphory
