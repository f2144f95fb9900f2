// The intake over a real loopback link: glyphoryctl host and glyphory-pad upload as separate
// processes on 127.0.0.1 (an ephemeral port), pairing by code, sealed frames.

#include "HostProcess.h"
#include "IntakeFixtures.h"

#include "core/intake/IncomingPaths.h"
#include "core/storage/LessonMoveLock.h"
#include "core/support/Base64.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <random>
#include <regex>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

struct Rig {
    TempDir dir;
    fs::path lessons = dir / "Lessons";
    fs::path keys = dir / "host-keys";
    fs::path padKeys = dir / "pad-keys";
    fs::path pad = dir / "pad";
    int hosts = 0;
    // A log of its own for every host run, so that each finds its own port line.
    fs::path log() { return dir / ("host-" + std::to_string(++hosts) + ".log"); }

    std::vector<std::string> padArgs(
        const Host& host, const fs::path& bundle, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args { "upload", bundle.string() };
        const auto link = padLinkArgs(host, padKeys, "60");
        args.insert(args.end(), link.begin(), link.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    ProcessResult upload(const Host& host, const fs::path& bundle, std::vector<std::string> extra = {})
    {
        return runProcess(padPath(), padArgs(host, bundle, std::move(extra)));
    }
};

// The library copy holds exactly the pad's files plus an empty cache folder.
void expectLanded(const fs::path& landed, const fs::path& sent)
{
    ASSERT_TRUE(fs::is_directory(landed)) << landed;
    EXPECT_EQ(readTree(landed), readTree(sent));
    auto entries = listTree(landed);
    auto expected = listTree(sent);
    expected.push_back("cache");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
}

// A lesson move run by another process on the same lessons folder (it holds the folder's move
// lock) holds the host's uploads back as its own move would: the tablet's resume query gets no
// answer until the move ends; then the lesson lands.
TEST(IntakeEndToEnd, AMoveInAnotherProcessHoldsUploadsUntilItEnds)
{
    Rig rig;
    Host host(rig.lessons, rig.keys, rig.log());
    ASSERT_FALSE(host.port().empty());
    const auto lesson = PadLesson::make(rig.pad / "a", "Held", 200'000);
    {
        auto move = LessonMoveLock::forMove(rig.lessons);
        ASSERT_TRUE(move);
        std::vector<std::string> args { "upload", lesson.bundle.string() };
        const auto link = padLinkArgs(host, rig.padKeys, "5");
        args.insert(args.end(), link.begin(), link.end());
        const auto held = runProcess(padPath(), args);
        EXPECT_NE(held.exitCode, 0) << held.out << held.err;
        const std::string log = host.log();
        EXPECT_NE(log.find("intake Resume query id=" + lesson.project.id.toString()), std::string::npos)
            << log;
        EXPECT_EQ(log.find("Resume state id=" + lesson.project.id.toString()), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(rig.lessons / "Held.glyphory"));
    }
    const auto landed = rig.upload(host, lesson.bundle);
    ASSERT_EQ(landed.exitCode, 0) << landed.out << landed.err << host.log();
    expectLanded(rig.lessons / "Held.glyphory", lesson.bundle);
}

TEST(IntakeEndToEnd, UploadLandsResumesAfterAStopAndAsksAgainForABrokenNarration)
{
    Rig rig;
    Host host(rig.lessons, rig.keys, rig.log());
    ASSERT_FALSE(host.port().empty());

    const auto whole = PadLesson::make(rig.pad / "a", "Whole", 600'000);
    const auto first = rig.upload(host, whole.bundle);
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err << host.log();
    expectLanded(rig.lessons / "Whole.glyphory", whole.bundle);

    // Stopped at 40% and run again: the second run starts from what the host staged.
    const auto resumed = PadLesson::make(rig.pad / "b", "Resumed", 3'500'000);
    const auto stopped = rig.upload(host, resumed.bundle, { "--stop-after", "40%" });
    ASSERT_EQ(stopped.exitCode, 5) << stopped.out << stopped.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stopped.out, m, std::regex(R"(stopped bytes=(\d+) total=(\d+))")))
        << stopped.out;
    const long long sentBefore = std::stoll(m[1].str());
    EXPECT_FALSE(fs::exists(rig.lessons / "Resumed.glyphory"));
    const auto again = rig.upload(host, resumed.bundle);
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err << host.log();
    ASSERT_TRUE(std::regex_search(again.out, m, std::regex(R"(resume have=(\d+))"))) << again.out;
    // Everything but the JSON documents (always sent again) is taken from the staging.
    EXPECT_GT(std::stoll(m[1].str()), sentBefore - 10'000);
    expectLanded(rig.lessons / "Resumed.glyphory", resumed.bundle);

    // The first copy of the narration is cut short: the host asks for it again, then it lands.
    const auto narrated = PadLesson::make(rig.pad / "c", "Narrated");
    const std::string good = readFile(narrated.bundle / "audio/narration.m4a");
    writeFile(rig.dir / "cut.m4a", good.substr(0, good.size() / 2));
    const auto repaired = rig.upload(
        host, narrated.bundle, { "--first-copy", "audio/narration.m4a=" + (rig.dir / "cut.m4a").string() });
    ASSERT_EQ(repaired.exitCode, 0) << repaired.out << repaired.err << host.log();
    EXPECT_NE(repaired.out.find("resend path=audio/narration.m4a from=0"), std::string::npos) << repaired.out;
    expectLanded(rig.lessons / "Narrated.glyphory", narrated.bundle);
    EXPECT_FALSE(fs::exists(rig.lessons / ".incoming" / narrated.project.id.toString()));
}

// A host stopped between the pad's pin and its own keeps no pin of the pad: the pad, which kept
// its pin, is refused once and pairs again with the code.
TEST(IntakeEndToEnd, APadWhosePinOutlivedTheHostsPairsAgainWithTheCode)
{
    Rig rig;
    {
        Host host(rig.lessons, rig.keys, rig.log());
        const auto paired = rig.upload(host, PadLesson::make(rig.pad, "Paired").bundle);
        ASSERT_EQ(paired.exitCode, 0) << paired.out << paired.err << host.log();
    }
    fs::remove_all(rig.keys / "app.glyphory.studio.pins");
    Host host(rig.lessons, rig.keys, rig.log());
    const auto lesson = PadLesson::make(rig.pad, "Pinned");
    const auto again = rig.upload(host, lesson.bundle);
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err << host.log();
    EXPECT_NE(again.out.find("rejected not paired: give the pairing code; pairing again with the code"),
        std::string::npos)
        << again.out;
    expectLanded(rig.lessons / "Pinned.glyphory", lesson.bundle);
}

TEST(IntakeEndToEnd, HostilePathsSizesAndNamesWriteNothingOutside)
{
    Rig rig;
    Host host(rig.lessons, rig.keys, rig.log());
    ASSERT_FALSE(host.port().empty());
    const std::string id = Uuid::random().toString();
    const auto chunk = [&](const std::string& path, long long offset, long long total) {
        return "lessonChunk:{\"lessonID\":\"" + id + "\",\"lessonName\":\"x\",\"path\":\"" + path
            + "\",\"offset\":" + std::to_string(offset) + ",\"totalBytes\":" + std::to_string(total)
            + ",\"data\":\"" + base64Encode(Bytes { 'e', 'v', 'i', 'l' }) + "\"}";
    };
    std::vector<std::string> args = padLinkArgs(host, rig.padKeys, "30");
    args.insert(args.end(), { "--count", "2" });
    for (const auto& message : {
             chunk("../escaped", 0, 4),
             chunk("../../escaped", 0, 4),
             chunk((rig.dir / "absolute").string(), 0, 4),
             chunk(".recording", 0, 4),
             chunk("media/.media-resend", 0, 4),
             chunk("neg.bin", -4, 4),
             chunk("past.bin", 0, 3),
             chunk("huge.bin", 0, maxLessonBytes + 1),
             "lessonResumeQuery:{\"lessonID\":\"" + id
                 + "\",\"files\":[{\"path\":\"a.bin\",\"bytes\":68719476737}]}",
             // A completion whose name climbs out of the lessons folder.
             "lessonComplete:{\"lessonID\":\"" + id + "\",\"lessonName\":\"../../Outside\",\"files\":[]}",
             "lessonResumeQuery:{\"lessonID\":\"" + id + "\",\"files\":[]}",
         }) {
        args.push_back("--send");
        args.push_back(message);
    }
    const auto r = runProcess(padPath(), args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << host.log();
    // Two answers: the paused oversize query, then the plain one.
    const std::string log = host.log();
    EXPECT_NE(log.find("Lesson upload paused " + id + ": Lesson exceeds 64 GB or has an invalid size."),
        std::string::npos)
        << log;
    EXPECT_EQ(listTree(rig.lessons), std::vector<std::string> {}) << "nothing staged, nothing landed";
    for (const char* name : { "escaped", "absolute", "Outside.glyphory" }) {
        EXPECT_FALSE(fs::exists(rig.dir / name)) << name;
        EXPECT_FALSE(fs::exists(rig.dir.path().parent_path() / name)) << name;
    }
}

TEST(IntakeEndToEnd, KillingTheHostNeverLeavesAHalfLessonAndAReuploadCompletes)
{
    Rig rig;
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<PadLesson> lessons;
    const int rounds = std::getenv("KILL_ROUNDS") ? std::atoi(std::getenv("KILL_ROUNDS")) : 12;
    for (int round = 0; round < rounds; ++round) {
        lessons.push_back(
            PadLesson::make(rig.pad / std::to_string(round), "Killed " + std::to_string(round), 6'000'000));
        Host host(rig.lessons, rig.keys, rig.log());
        ASSERT_FALSE(host.port().empty());
        QProcess pad;
        QStringList args;
        for (const auto& a : rig.padArgs(host, lessons.back().bundle, { "--timeout", "20" }))
            args << QString::fromStdString(a);
        pad.start(QString::fromStdString(padPath()), args);
        ASSERT_TRUE(pad.waitForStarted(10'000));
        QThread::msleep(std::uniform_int_distribution<int>(0, 450)(random));
        host.stop(SIGKILL);
        // The tablet's side does not matter here: end it rather than wait for its time-out.
        pad.kill();
        pad.waitForFinished(30'000);
        const fs::path staged = rig.lessons / ".incoming" / lessons.back().project.id.toString();
        std::cout << "round " << round << ": "
                  << (fs::exists(rig.lessons / (lessons.back().project.name + ".glyphory")) ? "landed"
                             : fs::exists(staged)                                           ? "staged part"
                                                  : "nothing staged")
                  << std::endl;
        // Whatever is in the library now is whole.
        for (const auto& lesson : lessons) {
            const fs::path landed = rig.lessons / (lesson.project.name + ".glyphory");
            if (fs::exists(landed))
                expectLanded(landed, lesson.bundle);
        }
        for (const auto& entry : fs::directory_iterator(rig.lessons)) {
            const auto name = entry.path().filename().string();
            EXPECT_TRUE(name == ".incoming" || name.starts_with("Killed ")) << name;
        }
    }
    Host host(rig.lessons, rig.keys, rig.log());
    for (const auto& lesson : lessons) {
        const auto r = rig.upload(host, lesson.bundle);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err << host.log();
        expectLanded(rig.lessons / (lesson.project.name + ".glyphory"), lesson.bundle);
    }
    EXPECT_EQ(listTree(rig.lessons / ".incoming"), std::vector<std::string> {});
}

} // namespace
} // namespace glyphory::test
