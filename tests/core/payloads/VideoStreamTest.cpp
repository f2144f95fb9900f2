/*
 * Streams video files with LinkFileTransfer::sendVideo over an in-memory loopback link and checks
 * what reaches the other end. A Peer hooks into the link, appends incoming chunks to a file and
 * notes the order of messages. The sender may have only a limited number of unacknowledged
 * messages out, so each test steers it by choosing when acknowledgements come, if they come at
 * all. The coroutine is driven to its end by run, which also passes on its exceptions for the
 * failure cases.
 */
#include "core/support/AtomicFile.h"
#include "core/wire/LinkFileTransfer.h"
#include "testing/LoopbackLink.h"
#include "tests/core/payloads/TaskRunner.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace glyphory {
namespace {

using test::run;
using test::TempDir;

const Uuid kLesson = *Uuid::parse("6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B");
// Tied to the sender's own chunk size, so the expected offsets below follow if that size changes.
constexpr std::int64_t MiB = LinkFileTransfer::chunkSize;

// A xorshift generator with a fixed start value, so each run gets the same bytes. The start value
// must not be zero, since shifts and xors of zero stay zero. Varied bytes matter here: a chunk
// written at the wrong offset would go unnoticed in a file of equal bytes.
std::string noise(std::size_t size)
{
    std::string s(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// Comparing digests keeps a failure message down to 32 bytes a side instead of megabytes of video.
// The view does not copy, so the string only has to live through the call.
QByteArray sha256(const std::string& bytes)
{
    return QCryptographicHash::hash(
        QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Sha256);
}

// T cannot be deduced from the message, so callers name the payload type that matches its kind.
template<class T> T bodyOf(const LinkMessage& m)
{
    return json::decode<T>(
        std::string_view(reinterpret_cast<const char*>(m.payload.data()), m.payload.size()));
}

// The tablet's end: writes every chunk with append, remembers the completion, acknowledges as
// the test says.
struct Peer {
    // The tests create this file before streaming, holding whatever the tablet is supposed to have
    // already.
    std::filesystem::path file;
    std::vector<MessageType> kinds;
    std::vector<std::int64_t> offsets;
    // Stays empty until a completion arrives, which is how a stopped stream is told from a
    // finished one.
    std::optional<VideoCompletePayload> complete;
    // When false, the test itself must acknowledge, for instance from onStep, or the sender will
    // end up waiting.
    bool ackAtOnce = false;

    // The handler keeps this and a reference to the link, so the Peer must not move and both must
    // live for as long as messages can arrive.
    void attach(LoopbackLink& link)
    {
        link.onMessage = [this, &link](const LinkMessage& m) {
            kinds.push_back(m.type);
            if (m.type == MessageType::videoChunk) {
                const auto chunk = bodyOf<VideoChunkPayload>(m);
                offsets.push_back(chunk.offset);
                EXPECT_TRUE(LinkFileTransfer::append(chunk.data, file, chunk.offset, chunk.totalBytes))
                    << chunk.offset;
            } else if (m.type == MessageType::videoComplete) {
                complete = bodyOf<VideoCompletePayload>(m);
            }
            // Acknowledges after the chunk has been written, and covers the completion message as
            // well as chunks.
            if (ackAtOnce)
                link.acknowledge(m.seq);
        };
    }
};

LoopbackLink makeLink()
{
    return LoopbackLink([] { return 42.0; });
}

// A coroutine lambda reads its captures through the closure object, not from its own frame, so the
// returned function must outlive the tasks it makes. Passing it as a temporary works because run
// finishes before the full expression ends.
LinkFileTransfer::ShouldContinue always(bool answer)
{
    return [answer]() -> QCoro::Task<bool> { co_return answer; };
}

TEST(VideoStream, ArrivesByteIdenticalWithNoMoreThanTheWindowInFlight)
{
    TempDir dir;
    // 11.3 chunks means eleven full ones and a shorter last one: 12 chunks, and 13 messages with
    // the completion.
    const std::string video = noise(static_cast<std::size_t>(11.3 * MiB));
    test::writeFile(dir / "lesson.mp4", video);
    test::writeFile(dir / "received.mp4", "");

    LoopbackLink link = makeLink();
    Peer peer { dir / "received.mp4" };
    peer.attach(link);
    // Acknowledgements come late: the oldest message is acknowledged every third wait step.
    link.onStep = [&link](std::uint64_t step) {
        if (step % 3 == 0)
            link.acknowledgeOldest();
    };
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;

    const bool finished = run(LinkFileTransfer::sendVideo({ dir / "lesson.mp4", kLesson, 1080, 0 }, link,
        always(true), [&](std::int64_t sent, std::int64_t total) { progress.emplace_back(sent, total); }));
    EXPECT_TRUE(finished);
    EXPECT_EQ(sha256(test::readFile(dir / "received.mp4")), sha256(video));
    EXPECT_EQ(link.mostInFlight(), LinkServices::sendWindow) << "the window filled, and never overflowed";
    // sendVideo must not report success while messages are still out; it has to wait for the last
    // acknowledgement, even for the completion.
    EXPECT_EQ(link.unacknowledged(), 0u);

    ASSERT_EQ(peer.kinds.size(), 13u);
    EXPECT_EQ(peer.kinds.back(), MessageType::videoComplete);
    ASSERT_EQ(peer.offsets.size(), 12u);
    for (std::size_t i = 0; i < peer.offsets.size(); ++i)
        EXPECT_EQ(peer.offsets[i], static_cast<std::int64_t>(i) * MiB);
    ASSERT_TRUE(peer.complete);
    EXPECT_EQ(
        *peer.complete, (VideoCompletePayload { kLesson, static_cast<std::int64_t>(video.size()), 1080 }));

    const auto size = static_cast<std::int64_t>(video.size());
    // One report more than there are chunks: it opens at 0 before anything is sent and closes at
    // the full size.
    ASSERT_EQ(progress.size(), 13u);
    EXPECT_EQ(progress.front(), std::make_pair(std::int64_t(0), size));
    EXPECT_EQ(progress.back(), std::make_pair(size, size));
}

TEST(VideoStream, ResumePositionsAndStopping)
{
    TempDir dir;
    const std::string video = noise(static_cast<std::size_t>(2.5 * MiB));
    test::writeFile(dir / "lesson.mp4", video);
    const auto size = static_cast<std::int64_t>(video.size());

    struct Case {
        const char* name;
        std::int64_t resumeOffset;
        int continueAnswers; // how many times shouldContinue says yes before it says no
        bool finished;
        std::vector<std::int64_t> offsets;
        std::int64_t firstProgress;
    };
    // With a file of 2.5 chunks, resuming at MiB + 5 sends chunks at MiB + 5 and 2 * MiB + 5, so
    // steps count from the resume position and are not aligned to chunk boundaries. An offset past
    // the end is pulled back to the size and leaves no chunks. Three yes answers cover the three
    // chunks, and the fourth question, asked before the completion, gets the no.
    const Case cases[] = {
        { "from a held position", MiB + 5, 99, true, { MiB + 5, 2 * MiB + 5 }, MiB + 5 },
        { "negative offset starts at 0", -5, 99, true, { 0, MiB, 2 * MiB }, 0 },
        { "offset beyond the end sends only the completion", size + 100, 99, true, {}, size },
        { "stopped before the completion", 0, 3, false, { 0, MiB, 2 * MiB }, 0 },
        { "stopped before the first chunk", 0, 0, false, {}, 0 },
    };
    for (const auto& c : cases) {
        // Puts the part the tablet already holds in place, within the same limits the sender
        // applies: nothing for -5, the whole video for size + 100. Rewriting the file also clears
        // what the previous case left.
        test::writeFile(dir / "received.mp4",
            video.substr(0, static_cast<std::size_t>(std::clamp<std::int64_t>(c.resumeOffset, 0, size))));
        LoopbackLink link = makeLink();
        Peer peer { dir / "received.mp4" };
        peer.ackAtOnce = true;
        peer.attach(link);
        int answers = 0;
        // The old value is compared before the count goes up, so a limit of 3 answers yes for 0, 1
        // and 2, then no.
        auto shouldContinue = [&]() -> QCoro::Task<bool> { co_return answers++ < c.continueAnswers; };
        std::vector<std::int64_t> progress;
        const bool finished
            = run(LinkFileTransfer::sendVideo({ dir / "lesson.mp4", kLesson, 720, c.resumeOffset }, link,
                shouldContinue, [&](std::int64_t sent, std::int64_t) { progress.push_back(sent); }));

        EXPECT_EQ(finished, c.finished) << c.name;
        EXPECT_EQ(peer.offsets, c.offsets) << c.name;
        EXPECT_EQ(peer.complete.has_value(), c.finished) << c.name;
        // Must be an ASSERT, because front() on an empty vector is undefined.
        ASSERT_FALSE(progress.empty()) << c.name;
        EXPECT_EQ(progress.front(), c.firstProgress) << c.name;
        if (c.finished) {
            EXPECT_EQ(test::readFile(dir / "received.mp4"), video) << c.name;
        }
    }

    test::writeFile(dir / "empty.mp4", "");
    LoopbackLink link = makeLink();
    // A plain try block is used because the error code has to be checked as well as the type. The
    // ADD_FAILURE is reached only if nothing was thrown.
    try {
        run(LinkFileTransfer::sendVideo(
            { dir / "empty.mp4", kLesson, 720, 0 }, link, always(true), [](auto, auto) {}));
        ADD_FAILURE() << "an empty video was sent";
    } catch (const FileTransferError& e) {
        EXPECT_EQ(e.code(), FileTransferError::Code::fileReadCorruptFile);
    }
    EXPECT_THROW(run(LinkFileTransfer::sendVideo(
                     { dir / "missing.mp4", kLesson, 720, 0 }, link, always(true), [](auto, auto) {})),
        FileError);
}

TEST(VideoStream, ALostLinkOrACancelEndsTheStreamWhileItWaits)
{
    TempDir dir;
    // The video must need more messages than the send window holds, otherwise the sender would
    // never be left waiting for room.
    test::writeFile(dir / "lesson.mp4", noise(static_cast<std::size_t>(12 * MiB)));

    // The peer never acknowledges; the window fills and the sender waits until the link drops.
    LoopbackLink lost = makeLink();
    int sent = 0;
    lost.onMessage = [&](const LinkMessage&) { ++sent; };
    lost.onStep = [&](std::uint64_t step) {
        if (step == 5)
            lost.setConnected(false);
    };
    EXPECT_THROW(run(LinkFileTransfer::sendVideo(
                     { dir / "lesson.mp4", kLesson, 720, 0 }, lost, always(true), [](auto, auto) {})),
        TransferCancelledError);
    // Exactly one window's worth went out, so nothing was sent after the window filled or the link
    // dropped.
    EXPECT_EQ(sent, static_cast<int>(LinkServices::sendWindow));

    // Declared ahead of the link because the message handler refers to it.
    std::stop_source stop;
    LoopbackLink cancelled = makeLink();
    cancelled.onMessage = [&](const LinkMessage& m) {
        // Acknowledging first keeps the window open, so the stop request made at message 3 is what
        // ends this stream, not a lost link. Both endings surface as the same exception type.
        cancelled.acknowledge(m.seq);
        if (m.seq == 3)
            stop.request_stop();
    };
    EXPECT_THROW(run(LinkFileTransfer::sendVideo(
                     { dir / "lesson.mp4", kLesson, 720, 0 }, cancelled, always(true), [](auto, auto) {},
                     stop.get_token())),
        TransferCancelledError);
    EXPECT_EQ(cancelled.unacknowledged(), 0u);
}

} // namespace
} // namespace glyphory
