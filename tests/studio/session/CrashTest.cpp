// A live session killed at random moments (kill -9) while strokes and removals arrive, then
// restored from the marker: the lesson holds exactly the strokes of some moment no earlier than
// the last flush the session reported, none twice, and nothing of the crash is left behind.

#include "studio/session/JournalEntry.h"

#include "tests/studio/session/SessionFixture.h"

#include <QProcess>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kStrokes = 2000;

// 2,000 strokes; after every 10th, one earlier stroke is removed; a chapter now and then.
std::vector<JournalEntry> makeFeed(std::mt19937& random)
{
    std::vector<JournalEntry> feed;
    // Holds the numbers of the strokes not yet removed, so each removal names a stroke that exists
    // at that point.
    std::vector<std::uint32_t> present;
    for (std::uint32_t n = 0; n < kStrokes; ++n) {
        feed.push_back(numberedStroke(n, 24));
        present.push_back(n);
        // The first removal follows stroke 9 and picks among strokes 0 to 9, so it can also hit
        // the one just added.
        if (n % 10 == 9) {
            const std::size_t at = random() % present.size();
            feed.push_back(JournalStrokeRemoved { numberedID(present[at]) });
            present.erase(present.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (n % 250 == 0)
            feed.push_back(Chapter { Uuid::random(), static_cast<double>(n), "Part" });
    }
    return feed;
}

// The stroke ids after the first `k` lines, in order.
std::vector<std::string> strokesAfter(const std::vector<JournalEntry>& feed, std::size_t k)
{
    // Replays the feed in memory as the expected result. k must not exceed feed.size(). A chapter
    // counts as a line but leaves the strokes as they are.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < k; ++i) {
        if (const auto* s = std::get_if<Stroke>(&feed[i]))
            ids.push_back(s->id.toString());
        else if (const auto* r = std::get_if<JournalStrokeRemoved>(&feed[i]))
            std::erase(ids, r->strokeID.toString());
    }
    return ids;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

fs::path markerFile()
{
    // The path is built from XDG_DATA_HOME, which the child processes inherit from this one.
    return fs::path(qEnvironmentVariable("XDG_DATA_HOME").toStdString()) / "GlyphoryStudio"
        / "active-session.json";
}

} // namespace

TEST(SessionCrash, KilledSessionRestoresUpToItsLastFlush)
{
    std::random_device device;
    // The seed differs on each run and is put in the failure message. It repeats the feed and the
    // kill delays, though not the exact point the killed process had reached.
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    TempDir dir;
    const auto feed = makeFeed(random);
    std::string feedText;
    // One line per entry, so a count of lines is also a count of feed entries.
    for (const auto& entry : feed)
        feedText += *encodeJournalEntry(entry) + "\n";
    writeFile(dir / "feed.jsonl", feedText);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round gets its own lessons folder, so nothing restored earlier can satisfy a later
        // check.
        const fs::path lessons = dir / ("Lessons" + std::to_string(round));
        QProcess session;
        session.start(QStringLiteral(GLYPHORY_CTL_PATH),
            { QStringLiteral("session"), QStringLiteral("--lessons"),
                QString::fromStdString(lessons.string()), QStringLiteral("--feed"),
                QString::fromStdString((dir / "feed.jsonl").string()), QStringLiteral("--rate"),
                QStringLiteral("320") });
        ASSERT_TRUE(session.waitForStarted(10000));
        // The feed has 2,000 strokes, 200 removals and 8 chapters. At a rate of 320 a second,
        // 2,208 lines take about 6.9 seconds. The delay lies between 300 and 6,799 ms.
        const int killAfter = 300 + static_cast<int>(random() % 6500); // ms; the feed takes ~7 s
        // Serves as the delay before the kill, and returns early if the session ends by itself.
        session.waitForFinished(killAfter);
        if (session.state() != QProcess::NotRunning) {
            session.kill(); // SIGKILL
            ASSERT_TRUE(session.waitForFinished(10000));
        }
        const auto out = linesOf(session.readAllStandardOutput().toStdString());
        std::optional<fs::path> bundle;
        std::size_t durable = 0;
        for (const auto& line : out) {
            // Takes the greatest line count that the session reported as flushed or saved. For
            // "flushed 120" the space is at index 7, so the number is read from index 8.
            if (line.starts_with("bundle "))
                bundle = line.substr(7);
            else if (line.starts_with("flushed ") || line.starts_with("saved "))
                durable = std::max<std::size_t>(durable, std::stoul(line.substr(line.find(' ') + 1)));
        }
        if (!bundle)
            continue; // killed before the lesson was made: nothing to restore

        // A second process plays the new launch, so it has nothing but the files on disk to
        // restore from.
        const auto restore
            = runCtl({ "session", "--lessons", lessons.string(), "--check-marker", "--restore" });
        const bool finished = session.exitStatus() == QProcess::NormalExit;
        if (finished) {
            // It ran to the end: no marker, nothing offered.
            EXPECT_EQ(restore.out, "check none\n");
            // A session that ended normally must have saved the whole feed, which leaves only the
            // full length as a match.
            durable = feed.size();
        } else {
            ASSERT_EQ(restore.exitCode, 0) << restore.out << restore.err;
            EXPECT_NE(restore.out.find("check available"), std::string::npos) << restore.out;
            EXPECT_NE(restore.out.find("restored bundle=" + bundle->string()), std::string::npos)
                << restore.out;
        }
        const auto restored = linesOf(jq(".[].id", *bundle / "strokes.json"));
        EXPECT_EQ(std::set<std::string>(restored.begin(), restored.end()).size(), restored.size())
            << "a stroke is there twice";
        bool matched = false;
        // Lines written after the last report may or may not have reached the disk. With 120
        // reported, the state after 120 lines or any later one is accepted, while an earlier one
        // means that reported strokes were lost. The comparison includes the order of the strokes.
        for (std::size_t k = durable; k <= feed.size() && !matched; ++k)
            matched = strokesAfter(feed, k) == restored;
        EXPECT_TRUE(matched) << restored.size() << " strokes restored, last flush held " << durable
                             << " lines";
        EXPECT_EQ(fs::file_size(*bundle / "journal.jsonl"), 0u);
        // The marker's path is the same for all rounds, so one left behind would also disturb the
        // next round.
        EXPECT_FALSE(fs::exists(markerFile()));
    }
}

} // namespace glyphory::test
