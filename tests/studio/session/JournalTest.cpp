// The session journal on real files: what a reader takes from damaged files, when flushes write,
// a write failure retried in order, and saves that remove only the lines they hold.

#include "studio/session/SessionJournal.h"

#include "tests/studio/session/SessionFixture.h"

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {

std::string line(const JournalEntry& entry)
{
    return *encodeJournalEntry(entry) + "\n";
}

std::vector<Uuid> strokeIDs(const std::vector<JournalEntry>& entries)
{
    std::vector<Uuid> ids;
    for (const auto& e : entries)
        if (const auto* s = std::get_if<Stroke>(&e))
            ids.push_back(s->id);
    return ids;
}

std::uintmax_t sizeOf(const fs::path& file)
{
    return fs::file_size(file);
}

} // namespace

TEST(SessionJournal, ReadsWhatIsWholeAndSkipsTheRest)
{
    const Chapter chapter { numberedID(7), 1.5, "Intro" };
    const std::string event = R"({"t":1,"kind":"down","x":1,"y":2,"button":0,"pressure":0,"isTablet":false})";
    const std::string stroke = *encodeJournalEntry(numberedStroke(1));
    const std::string strokeObject = stroke.substr(10, stroke.size() - 11); // the value of "stroke"
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> kinds; // variant indices read
    };
    const std::vector<Case> cases = {
        { "empty", "", {} },
        { "torn last line", line(chapter) + line(chapter).substr(0, 12), { 2 } },
        { "blank line", "\n" + line(chapter), { 2 } },
        { "no known key", "{\"other\":1}\n" + line(chapter), { 2 } },
        { "known keys all null", "{\"event\":null,\"stroke\":null}\n", {} },
        { "event before stroke", "{\"stroke\":" + strokeObject + ",\"event\":" + event + "}\n", { 0 } },
        { "malformed event hides a good stroke",
            "{\"event\":{\"t\":\"x\"},\"stroke\":" + strokeObject + "}\n", {} },
        { "removal in upper case", "{\"strokeRemoved\":\"" + numberedID(3).toString() + "\"}\n", { 6 } },
    };
    TempDir dir;
    for (const auto& c : cases) {
        writeFile(dir / "journal.jsonl", c.text);
        std::vector<std::size_t> kinds;
        for (const auto& e : SessionJournal::read(dir / "journal.jsonl"))
            kinds.push_back(e.index());
        EXPECT_EQ(kinds, c.kinds) << c.name;
    }
    EXPECT_TRUE(SessionJournal::read(dir / "missing.jsonl").empty());
}

TEST(SessionJournal, OpensAtTheEndAndFlushesOnlyWhatIsBuffered)
{
    TempDir dir;
    const fs::path file = dir / "journal.jsonl";
    {
        SessionJournal fresh(file);
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(sizeOf(file), 0u);
    }
    writeFile(file, line(numberedStroke(1)));
    SessionJournal journal(file);
    const auto before = sizeOf(file);
    EXPECT_TRUE(journal.flush()); // nothing buffered: nothing written
    EXPECT_EQ(sizeOf(file), before);
    journal.append(numberedStroke(2));
    journal.append(JournalDuration { std::nan("") });
    journal.append(JournalDuration { INFINITY });
    EXPECT_EQ(sizeOf(file), before); // appends alone touch no disk
    EXPECT_TRUE(journal.flush());
    EXPECT_EQ(strokeIDs(SessionJournal::read(file)), (std::vector<Uuid> { numberedID(1), numberedID(2) }));
    EXPECT_EQ(SessionJournal::read(file).size(), 2u); // the non-finite durations were never written

    journal.reset();
    EXPECT_EQ(sizeOf(file), 0u);
    journal.append(numberedStroke(3));
    EXPECT_TRUE(journal.flush());
    EXPECT_EQ(readFile(file), line(numberedStroke(3)));
}

TEST(SessionJournal, FailedFlushIsWrittenAgainBeforeLaterLines)
{
    TempDir dir;
    const fs::path file = dir / "journal.jsonl";
    SessionJournal journal(file);
    journal.append(numberedStroke(1));
    ASSERT_TRUE(journal.flush());
    const auto written = sizeOf(file);

    // A real write failure: the file may not grow past a few bytes more (EFBIG, not a signal).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit tight = old;
    tight.rlim_cur = written + 40; // room for part of the next line only
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    journal.append(numberedStroke(2, 40));
    const bool flushed = journal.flush();
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(flushed);
    EXPECT_EQ(sizeOf(file), written) << "the part that reached the file is cut away again";

    journal.append(numberedStroke(3));
    EXPECT_TRUE(journal.flush());
    EXPECT_EQ(strokeIDs(SessionJournal::read(file)),
        (std::vector<Uuid> { numberedID(1), numberedID(2), numberedID(3) }));
}

TEST(SessionJournal, SaveRemovesOnlyTheLinesItHolds)
{
    TempDir dir;
    const fs::path file = dir / "journal.jsonl";
    {
        // Lines after the mark already on disk stay, and so do buffered ones.
        SessionJournal journal(file);
        journal.append(numberedStroke(1));
        journal.append(numberedStroke(2));
        ASSERT_TRUE(journal.flush());
        const auto mark = journal.mark();
        journal.append(numberedStroke(3));
        ASSERT_TRUE(journal.flush());
        journal.append(numberedStroke(4));
        journal.discardThrough(mark);
        EXPECT_EQ(strokeIDs(SessionJournal::read(file)), (std::vector<Uuid> { numberedID(3) }));
        ASSERT_TRUE(journal.flush());
        EXPECT_EQ(
            strokeIDs(SessionJournal::read(file)), (std::vector<Uuid> { numberedID(3), numberedID(4) }));
        journal.discardThrough(journal.mark());
        EXPECT_EQ(sizeOf(file), 0u);
    }
    {
        // A mark inside the buffer: the file empties, the buffer keeps what followed the mark.
        SessionJournal journal(file);
        journal.append(numberedStroke(5));
        ASSERT_TRUE(journal.flush());
        journal.append(numberedStroke(6));
        const auto mark = journal.mark();
        journal.append(numberedStroke(7));
        journal.discardThrough(mark);
        EXPECT_EQ(sizeOf(file), 0u);
        journal.close();
        EXPECT_EQ(strokeIDs(SessionJournal::read(file)), (std::vector<Uuid> { numberedID(7) }));
    }
}

} // namespace glyphory::test
