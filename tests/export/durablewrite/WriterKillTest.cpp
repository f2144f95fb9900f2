// Every durable writer killed (SIGKILL) at random moments of its write: the target is always the
// old file or the whole new one, and the writer's next run leaves no temporary file behind.
//
// The writer runs in a child: this program started again with only the victim test selected.
// GLYPHORY_KILL_LOOPS sets the kills per writer (3 here; bench/kill_durable_writers.sh runs 100),
// GLYPHORY_KILL_ONLY picks one writer by name.

#include "core/support/AtomicFile.h"
#include "core/tabletexport/SavedExport.h"
#include "export/structured/NarrationJoiner.h"
#include "export/structured/SourceCopy.h"
#include "render/media/AudioMixer.h"
#include "render/narration/NarrationNormalizer.h"
#include "render/narration/SampleFile.h"
#include "render/narration/WritingNoiseSuppressor.h"
#include "render/video/MovieStitch.h"
#include "render/video/VideoWriter.h"
#include "render/video/WriterHalf.h"
#include "tests/support/FixtureLesson.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace glyphory {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The inputs every writer reads, made once by the parent in `folder`.
struct Inputs {
    fs::path folder;
    fs::path bytes() const { return folder / "bytes.bin"; } // also "video A" of a saved export
    fs::path otherBytes() const { return folder / "other.bin"; } // "video B"
    fs::path tone() const { return folder / "lesson" / "tone.wav"; }
    fs::path samples() const { return folder / "samples.f32"; }
    fs::path partA() const { return folder / "a.mp4"; }
    fs::path partB() const { return folder / "b.mp4"; }
    fs::path lesson() const { return folder / "lesson"; }
    fs::path exportLesson() const { return folder / "Fixture.glyphory"; }
};

void writeMovie(const fs::path& path, int frames, int shade)
{
    const WriterCanvas canvas { 320, 240, 30, 1 };
    VideoWriter writer(canvas, WriterHalf::make(path, canvas, WriterKind::h264, false), nullptr);
    writer.pass(false).start();
    for (int f = 0; f < frames; ++f) {
        PixelBufferRef buffer = writer.pixelBuffer(false);
        for (int y = 0; y < buffer->height(); ++y)
            for (int x = 0; x < buffer->width() * 4; ++x)
                buffer->row(y)[x] = x % 4 == 3 ? 0xff : std::uint8_t((x * 7 + y * 3 + f * 11 + shade) & 0xff);
        writer.append(buffer, false, f);
    }
    writer.finishVideoInputs();
    writer.finish();
}

void writeTone(const fs::path& path, double seconds)
{
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    std::vector<float> block(2 * 4800);
    for (std::int64_t at = 0; at < std::int64_t(seconds * 48000); at += 4800) {
        for (int i = 0; i < 4800; ++i) {
            const double t = double(at + i) / 48000;
            block[2 * i] = block[2 * i + 1] = float(0.1 * std::sin(2 * M_PI * 440 * t) * (1 + std::sin(t)));
        }
        sf_writef_float(file, block.data(), 4800);
    }
    sf_close(file);
}

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const auto v = random();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    return bytes;
}

Inputs makeInputs(const fs::path& folder)
{
    Inputs in { folder };
    fs::create_directories(in.lesson());
    test::writeFile(in.bytes(), randomBytes(24 << 20, 1));
    test::writeFile(in.otherBytes(), randomBytes(24 << 20, 2));
    writeTone(in.tone(), 60);
    test::writeFile(in.samples(), std::string(std::size_t(48000) * 60 * 4, '\0'));
    writeMovie(in.partA(), 60, 0);
    writeMovie(in.partB(), 60, 90);
    test::FixtureLesson::make(folder, { .video = false });
    return in;
}

// The samples of a sound file, read through libsndfile: the float WAV writer stamps the time
// into its peak chunk, so two whole writes differ in those bytes alone.
std::vector<float> samplesOf(const fs::path& file)
{
    SF_INFO info {};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound)
        return {};
    std::vector<float> samples(std::size_t(info.frames * info.channels));
    samples.resize(std::size_t(sf_readf_float(sound, samples.data(), info.frames) * info.channels));
    sf_close(sound);
    return samples;
}

// One writer: where it writes in `out`, and one whole write.
struct Writer {
    std::string name;
    std::function<fs::path(const fs::path& out)> target;
    std::function<void(const Inputs&, const fs::path& out)> write;
    bool replaces = true; // false: the write never replaces an existing target
    bool stamped = false; // whole writes differ in a time stamp: compared by their samples
};

const std::vector<Writer>& writers()
{
    static const std::vector<Writer> all {
        { "mix", [](const fs::path& out) { return out / "mix.wav"; },
            [](const Inputs& in, const fs::path& out) {
                media::AudioTimeline timeline;
                timeline.duration = 120;
                media::AudioTrack track;
                track.clips.push_back({ in.tone(), 0, 0, 60 });
                timeline.tracks.push_back(track);
                media::writeMixToWav(timeline, out / "mix.wav");
            } },
        { "tapReduced", [](const fs::path& out) { return out / "reduced.wav"; },
            [](const Inputs& in, const fs::path& out) {
                const SampleFile mix = SampleFile::open(in.samples(), 1);
                WritingNoiseSuppressor::writeReduced(mix, {}, out / "reduced.wav", 0, {});
            },
            false, true },
        { "joiner", [](const fs::path& out) { return out / "narration.wav"; },
            [](const Inputs& in, const fs::path& out) {
                NarrationJoiner::join(
                    { { "tone.wav", 0 }, { "tone.wav", 30 } }, in.lesson(), out / "narration.wav", 0, 120);
            } },
        { "sourceCopy", [](const fs::path& out) { return out / "copy.bin"; },
            [](const Inputs& in, const fs::path& out) {
                copyFileReplacing(in.otherBytes(), out / "copy.bin");
            } },
        { "normalizer", [](const fs::path& out) { return out / "normalized.caf"; },
            [](const Inputs& in, const fs::path& out) {
                NarrationNormalizer::normalize(in.tone(), out / "normalized.caf");
            },
            false },
        { "writerHalf", [](const fs::path& out) { return out / "movie.mp4"; },
            [](const Inputs&, const fs::path& out) { writeMovie(out / "movie.mp4", 90, 40); } },
        { "stitch", [](const fs::path& out) { return out / "joined.mp4"; },
            [](const Inputs& in, const fs::path& out) {
                stitchMovies({ in.partA(), in.partB() }, out / "joined.mp4");
            } },
        // Its target is named after the lesson: the test reads it from the first save.
        { "savedExport", [](const fs::path& out) { return out; },
            [](const Inputs& in, const fs::path& out) {
                saveExport(in.otherBytes(), in.exportLesson(), out);
            } },
    };
    return all;
}

// The child: one whole write, told to the parent by a byte on its pipe just before it begins.
TEST(DurableWriteVictim, WritesOnce)
{
    const char* name = std::getenv("GLYPHORY_KILL_VICTIM");
    if (!name)
        GTEST_SKIP() << "runs only as the child of the kill test";
    const Inputs in { std::getenv("GLYPHORY_KILL_INPUTS") };
    const fs::path out = std::getenv("GLYPHORY_KILL_OUT");
    const int ready = std::atoi(std::getenv("GLYPHORY_KILL_READY"));
    for (const Writer& w : writers())
        if (w.name == name) {
            ASSERT_EQ(::write(ready, "r", 1), 1);
            w.write(in, out);
            return;
        }
    FAIL() << "no writer " << name;
}

struct Child {
    pid_t pid = -1;
    int ready = -1; // read end of the pipe
};

Child spawnVictim(const std::string& name, const Inputs& in, const fs::path& out)
{
    int pipeEnds[2];
    EXPECT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end survives the exec under a known number.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env { "GLYPHORY_KILL_VICTIM=" + name,
        "GLYPHORY_KILL_INPUTS=" + in.folder.string(), "GLYPHORY_KILL_OUT=" + out.string(),
        "GLYPHORY_KILL_READY=3", "QT_QPA_PLATFORM=offscreen" };
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("GLYPHORY_KILL_", 0) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=DurableWriteVictim.WritesOnce";
    char* argv[] = { self.data(), filter.data(), nullptr };
    Child child;
    EXPECT_EQ(::posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    child.ready = pipeEnds[0];
    return child;
}

// Waits (bounded) for the child's ready byte; false when it never came.
bool awaitReady(const Child& child)
{
    pollfd p { child.ready, POLLIN, 0 };
    char byte = 0;
    return ::poll(&p, 1, 60000) == 1 && ::read(child.ready, &byte, 1) == 1;
}

// Waits (bounded) for the child to end; its exit code, or -1 when it was killed or hung.
int reap(Child& child)
{
    int status = 0;
    for (int i = 0; i < 120000 && ::waitpid(child.pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (::waitpid(child.pid, &status, WNOHANG) == 0) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, &status, 0);
        ADD_FAILURE() << "the writer hung";
    }
    ::close(child.ready);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The temporary files of atomic writes anywhere under `folder`.
std::vector<std::string> temporariesUnder(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (atomicWriteTarget(entry.path().filename().string()))
            found.push_back(entry.path().string());
    return found;
}

int killLoops()
{
    const char* loops = std::getenv("GLYPHORY_KILL_LOOPS");
    return loops ? std::max(1, std::atoi(loops)) : 3;
}

TEST(DurableWriters, AKillAtAnyMomentLeavesTheOldOrTheNewFileAndTheNextRunNoTemporary)
{
    test::TempDir dir;
    const Inputs in = makeInputs(dir / "inputs");
    const std::string old = "the old content\n";
    const unsigned seed = std::random_device {}();
    std::mt19937 random(seed);
    const char* only = std::getenv("GLYPHORY_KILL_ONLY");
    for (const Writer& w : writers()) {
        if (only && w.name != only)
            continue;
        SCOPED_TRACE(w.name + " (seed " + std::to_string(seed) + ")");
        const fs::path out = dir / w.name;
        fs::create_directories(out);
        fs::path target = w.target(out);
        // The old file; a saved export's is the lesson's earlier save, with its sidecar.
        std::string before = old;
        if (w.name == "savedExport") {
            target = saveExport(in.bytes(), in.exportLesson(), out);
            before = test::readFile(target);
        }
        const auto placeOld = [&] {
            if (w.replaces)
                test::writeFile(target, before);
            else
                fs::remove(target);
        };

        // One whole write gives the new file and how long writing it takes.
        placeOld();
        Child whole = spawnVictim(w.name, in, out);
        ASSERT_TRUE(awaitReady(whole));
        const auto began = Clock::now();
        ASSERT_EQ(reap(whole), 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        const std::string fresh = test::readFile(target);
        ASSERT_NE(fresh, before);
        const fs::path freshCopy = dir / (w.name + "-whole" + target.extension().string());
        test::writeFile(freshCopy, fresh);

        int midWrite = 0;
        for (int kill = 0; kill < killLoops(); ++kill) {
            placeOld();
            Child child = spawnVictim(w.name, in, out);
            ASSERT_TRUE(awaitReady(child));
            std::this_thread::sleep_for(std::chrono::duration<double>(
                std::uniform_real_distribution<double>(0, seconds * 1.1)(random)));
            ::kill(child.pid, SIGKILL);
            reap(child);
            if (!temporariesUnder(out).empty())
                ++midWrite;
            if (!w.replaces && !fs::exists(target))
                continue;
            const std::string now = test::readFile(target);
            const bool whole = now == fresh
                || (w.stamped && now.size() == fresh.size() && samplesOf(target) == samplesOf(freshCopy));
            ASSERT_TRUE(now == before || whole) << "kill " << kill << ": " << now.size() << " bytes";
        }
        std::cout << w.name << ": " << killLoops() << " kills, " << midWrite << " mid-write, a write takes "
                  << seconds << " s" << std::endl;

        // The next run of the writer sweeps what the killed ones left.
        placeOld();
        Child next = spawnVictim(w.name, in, out);
        ASSERT_TRUE(awaitReady(next));
        ASSERT_EQ(reap(next), 0);
        if (w.stamped)
            EXPECT_EQ(samplesOf(target), samplesOf(freshCopy));
        else
            EXPECT_EQ(test::readFile(target), fresh);
        EXPECT_EQ(temporariesUnder(out), std::vector<std::string> {});
    }
}

} // namespace
} // namespace glyphory
