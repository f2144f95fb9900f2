// The tablet's diagnostics as files: names for both forms, no file replacing another, the
// folder kept under its size, and what the session's status line says.

#include "tests/studio/session/RecordingFixture.h"

#include "studio/session/IPadDiagnostics.h"

#include <fstream>
#include <regex>

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {
Bytes bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}
// Reads in binary so that the bytes come back exactly as they were written.
std::string read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

TEST(Diagnostics, NamesOfBothForms)
{
    struct Case {
        std::string payload;
        std::string name;
        // The index of the first byte to store: just after the heading line, or 0 when the whole
        // payload is kept.
        std::size_t offset;
    };
    // In the first case the 13-byte prefix, 18 bytes of name and the newline give offset 32. The
    // folder and last extension are dropped, and the space becomes an underscore. Offsets count
    // bytes, so accented letters count as two. A payload without the prefix, with an empty name or
    // with invalid UTF-8 gets the diagnostic form and is kept whole. The name with parent folders
    // is cut to its last part, so it cannot lead out of the folder.
    const std::vector<Case> cases {
        { "GLYPHORY-LOG logs/session 2.txt\nline one\n", "ipad-session_2-20261217-101500.log", 32 },
        { "GLYPHORY-LOG a.b.c\nx", "ipad-a_b-20261217-101500.log", 19 },
        { "GLYPHORY-LOG ünï-cödé_1.log\nx", "ipad-ünï-cödé_1-20261217-101500.log", 32 },
        { "{\"report\":1}", "ipad-diagnostic-20261217-101500-00ff.json", 0 },
        { "GLYPHORY-LOG ", "ipad-diagnostic-20261217-101500-00ff.json", 0 },
        { "GLYPHORY-LOG \xff\xfe\nx", "ipad-diagnostic-20261217-101500-00ff.json", 0 },
        { "GLYPHORY-LOG ../../../etc/passwd\nx", "ipad-passwd-20261217-101500.log", 33 },
    };
    for (const auto& c : cases) {
        // The last argument, 0xff, appears as "00ff" in the diagnostic form only; log names do not
        // use it.
        const auto plan = planDiagnostic(bytes(c.payload), "20261217-101500", 0xff);
        EXPECT_EQ(plan.fileName, c.name) << c.payload;
        EXPECT_EQ(plan.contentOffset, c.offset) << c.payload;
    }
}

TEST(Diagnostics, NeverReplacedAndPrunedOldestFirst)
{
    TempDir dir;
    const fs::path folder = dir / "Logs";
    const Bytes log = bytes("GLYPHORY-LOG pad.log\nhello\n");
    const auto plan = planDiagnostic(log, "20261217-101500", 1);
    // The same plan is written three times, so the wanted name is taken from the second write on
    // and a counter from 2 is added. The limit of 1 MiB is far above these files, so none is
    // pruned.
    const auto a = writeDiagnostic(folder, log, plan, 1 << 20);
    const auto b = writeDiagnostic(folder, log, plan, 1 << 20);
    const auto c = writeDiagnostic(folder, log, plan, 1 << 20);
    EXPECT_EQ(a.filename(), "ipad-pad-20261217-101500.log");
    EXPECT_EQ(b.filename(), "ipad-pad-20261217-101500-2.log");
    EXPECT_EQ(c.filename(), "ipad-pad-20261217-101500-3.log");
    // The 21-byte heading line is left out of the stored file.
    EXPECT_EQ(read(a), "hello\n");

    // Three files of 400 bytes under a 1000-byte limit: the oldest goes, the newest stays.
    TempDir other;
    const Bytes report(400, 'x');
    std::vector<fs::path> written;
    for (int i = 0; i < 3; ++i) {
        written.push_back(writeDiagnostic(other / "Logs", report,
            planDiagnostic(report, "2026121" + std::to_string(i) + "-101500", 2), 1000));
        // Sets the files 10, 9 and 8 hours back, so their order does not depend on how fine the
        // file clock is. The third write brings the total to 1,200 bytes, and removing the oldest
        // leaves 800, which is under 1,000.
        fs::last_write_time(written.back(), fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
    }
    EXPECT_FALSE(fs::exists(written[0]));
    EXPECT_TRUE(fs::exists(written[1]));
    EXPECT_TRUE(fs::exists(written[2]));
    // A single file above the limit is still kept.
    const Bytes big(5000, 'y');
    EXPECT_TRUE(
        fs::exists(writeDiagnostic(other / "Logs", big, planDiagnostic(big, "20261220-000000", 3), 1000)));
}

TEST(Diagnostics, TheStatusLineSaysWhere)
{
    RecordingDesk desk;
    SessionController& s = *desk.session;
    s.handleLinkMessage(message(MessageType::diagnostic, std::string("not json at all")), 0);
    QElapsedTimer timer;
    timer.start();
    // The status line is set after the call returns, so events are processed until it appears or
    // 10 seconds have passed.
    while (!s.lastError() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    // On a timeout this is an empty string, so the check below fails with a message instead of
    // reading an empty optional.
    const std::string line = s.lastError().value_or("");
    ASSERT_TRUE(line.starts_with("iPad sent diagnostics: ")) << line;
    const fs::path file = line.substr(std::string("iPad sent diagnostics: ").size());
    EXPECT_EQ(file.parent_path(), desk.dir / "Logs");
    // The time and the four hex digits differ between runs, so only the shape of the name is
    // checked.
    EXPECT_TRUE(std::regex_match(
        file.filename().string(), std::regex(R"(ipad-diagnostic-\d{8}-\d{6}-[0-9a-f]{4}\.json)")));
    // A payload without the heading is stored whole, even when it is not valid JSON.
    EXPECT_EQ(read(file), "not json at all");

    // A folder that cannot be made: the failure's own sentence.
    std::ofstream(desk.dir / "blocker") << "a file where a folder should be";
    // The parent is an ordinary file, so creating the folder below it must fail.
    const fs::path bad = desk.dir / "blocker" / "Logs";
    DiagnosticsWriter writer(bad);
    // The failure comes back in the result, with no file and a sentence to show, and not as an
    // exception.
    const auto saved = waitFor(writer.save(bytes("x"), planDiagnostic(bytes("x"), "20261217-101500", 1)));
    EXPECT_FALSE(saved.file);
    EXPECT_FALSE(saved.error.empty());
}

} // namespace glyphory::test
