// The segment writer on real files: numbering and roll-over, start times from frame counts,
// the level's pacing, failures, and a late buffer after finish.

#include "studio/capture/SegmentWriter.h"
#include "studio/capture/CafSegmentFile.h"

#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <vector>

#include <sys/resource.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFrames = 4096;
const std::string kId = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

struct Recorded {
    std::vector<float> levels;
    std::vector<AudioSegment> segments;
    std::vector<std::string> failures;
};

struct WriterFixture {
    test::TempDir dir;
    test::FakeClock clock;
    Recorded seen;
    std::unique_ptr<SegmentWriter> writer;
    std::vector<float> buffer = std::vector<float>(kFrames, 0.5f);

    explicit WriterFixture(double rate = 48000, double sessionStart = 100)
    {
        SegmentWriter::Callbacks callbacks {
            [this](float level) { seen.levels.push_back(level); },
            [this](const AudioSegment& s) { seen.segments.push_back(s); },
            [this](const std::string& e) { seen.failures.push_back(e); },
        };
        writer = std::make_unique<SegmentWriter>(
            SegmentWriter::Setup { dir.path(), rate, 1, sessionStart, kId }, clock, std::move(callbacks));
    }
    void append(double t) { writer->append(buffer.data(), kFrames, t); }
};

TEST(SegmentWriter, RollsOverAtTenSecondsRoundedUpToWholeBuffersWithStartsFromFrameCounts)
{
    WriterFixture f;
    EXPECT_EQ(f.writer->segmentFrames(), 480000u);
    // 250 buffers whose arrival estimates jitter by up to 9 ms around the true times.
    for (int i = 0; i < 250; ++i)
        f.append(100.5 + i * kFrames / 48000.0 + ((i % 3) - 1) * 0.009);
    EXPECT_FALSE(f.writer->finish());

    ASSERT_EQ(f.seen.segments.size(), 3u);
    const double bufferSeconds = kFrames / 48000.0;
    for (int k = 0; k < 3; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "audio/audio-%s-%04d.caf", kId.c_str(), k);
        EXPECT_EQ(f.seen.segments[k].path, name);
        // The jitter is under the 20 ms limit, so starts stay on the frame count of the first buffer.
        EXPECT_NEAR(f.seen.segments[k].startT, 0.5 - 0.009 + k * 118 * bufferSeconds, 1e-9) << k;
    }
    const auto size
        = [&](int k) { return fs::file_size(f.dir.path() / fs::path(f.seen.segments[k].path).filename()); };
    EXPECT_EQ(size(0), CafSegmentFile::kHeaderBytes + 483328u * 4);
    EXPECT_EQ(size(1), CafSegmentFile::kHeaderBytes + 483328u * 4);
    EXPECT_EQ(size(2), CafSegmentFile::kHeaderBytes + (250 - 236) * kFrames * 4);
}

TEST(SegmentWriter, ReanchorsWhenClockAndFrameCountPartByMoreThanTwentyMilliseconds)
{
    WriterFixture f(44100);
    EXPECT_EQ(f.writer->segmentFrames(), 441000u);
    const double b = kFrames / 44100.0;
    for (int i = 0; i < 108; ++i) // 108 buffers: 442,368 frames, just over one segment
        f.append(101 + i * b);
    // A dropout: the next buffer is dated 0.5 s later than its frame count says.
    f.append(101 + 108 * b + 0.5);
    ASSERT_EQ(f.seen.segments.size(), 2u);
    EXPECT_NEAR(f.seen.segments[0].startT, 1.0, 1e-9);
    EXPECT_NEAR(f.seen.segments[1].startT, 1.0 + 108 * b + 0.5, 1e-9);
}

TEST(SegmentWriter, PublishesTheFirstLevelAndThenAtMostEveryFiftyMilliseconds)
{
    WriterFixture f;
    f.buffer.assign(kFrames, 0);
    for (std::size_t i = 0; i < kFrames; i += 2)
        f.buffer[i] = 2.0f; // level sqrt(2) is capped at 1
    f.append(1);
    f.clock.advance(0.03);
    f.append(1.0853);
    f.clock.advance(0.025);
    f.buffer.assign(kFrames, 0);
    f.append(1.1706);
    EXPECT_EQ(f.seen.levels, (std::vector<float> { 1.0f, 0.0f }));

    const std::vector<float> sine = [] {
        std::vector<float> s(kFrames * 2);
        for (std::size_t i = 0; i < kFrames; ++i)
            s[2 * i] = 0.25f * static_cast<float>(std::sin(2 * M_PI * 1000 * i / 48000.0)),
                  s[2 * i + 1] = 0.9f;
        return s;
    }();
    EXPECT_NEAR(
        SegmentWriter::rmsLevel(sine.data(), kFrames, 2), 0.25 / std::sqrt(2.0), 1e-3); // channel 0 only
    EXPECT_EQ(SegmentWriter::rmsLevel(sine.data(), 0, 2), 0.0f);
}

TEST(SegmentWriter, ABufferArrivingAfterFinishOpensNothing)
{
    WriterFixture f;
    f.append(1);
    f.writer->finish();
    f.append(1.1);
    EXPECT_EQ(f.seen.segments.size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator {}), 1);
}

// Files may grow only so far while the guard lives: writes past the limit fail with EFBIG.
struct FileSizeLimit {
    rlimit previous {};
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &previous); }
};

TEST(SegmentWriter, AWriteFailureIsReportedOnceAtOnceAndTheNextBufferStartsANewSegment)
{
    WriterFixture f;
    {
        FileSizeLimit limit(100000); // six buffers fit, the seventh does not
        for (int i = 0; i < 8; ++i)
            f.append(1 + i * 0.0853);
    }
    ASSERT_EQ(f.seen.failures.size(), 1u);
    EXPECT_NE(f.seen.failures[0].find("File too large"), std::string::npos) << f.seen.failures[0];
    ASSERT_EQ(f.seen.segments.size(), 2u);
    EXPECT_NE(f.seen.segments[1].path.find("-0001.caf"), std::string::npos);
    EXPECT_NEAR(f.seen.segments[1].startT, 1 + 7 * kFrames / 48000.0 - 100, 1e-9);
    EXPECT_EQ(f.writer->finish(), f.seen.failures[0]);
    EXPECT_EQ(f.writer->finish(), std::nullopt);
}

TEST(SegmentWriter, ASegmentWhoseFirstWriteFailsIsNeverReported)
{
    WriterFixture f;
    {
        FileSizeLimit limit(1000); // the header fits, no buffer does
        for (int i = 0; i < 3; ++i)
            f.append(1 + i * 0.0853);
    }
    EXPECT_TRUE(f.seen.segments.empty());
    EXPECT_EQ(f.seen.failures.size(), 1u);
    EXPECT_TRUE(f.writer->finish().has_value());

    // A folder that cannot take files fails the creation, which also uses up the number.
    WriterFixture g;
    fs::remove_all(g.dir.path());
    g.append(1);
    fs::create_directories(g.dir.path());
    g.append(1.0853);
    ASSERT_EQ(g.seen.segments.size(), 1u);
    EXPECT_NE(g.seen.segments[0].path.find("-0001.caf"), std::string::npos);
    ASSERT_EQ(g.seen.failures.size(), 1u);
    EXPECT_NE(g.seen.failures[0].find("No such file or directory"), std::string::npos);
}

} // namespace
} // namespace glyphory
