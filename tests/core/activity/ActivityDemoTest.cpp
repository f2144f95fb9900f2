// The scripted upload-then-export run of glyphoryctl: every step prints the row's status, and
// the statuses follow the road of a tablet's request, also when the upload stalls on the way.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace glyphory;

namespace {

// The status lines (those of the row), in order.
std::vector<std::string> statuses(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("  ipad:", 0) == 0)
            lines.push_back(line.substr(line.find("  ", 2) + 2));
    return lines;
}

// Whether `wanted` appear in this order as parts of `lines`.
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    std::size_t w = 0;
    for (const std::string& line : lines)
        if (w < wanted.size() && line.find(wanted[w]) != std::string::npos)
            ++w;
    return w == wanted.size();
}

TEST(ActivityDemo, PrintsTheRowAfterEveryStepOfAnUploadThenExport)
{
    for (const bool stall : { false, true }) {
        SCOPED_TRACE(stall ? "stalled upload" : "steady upload");
        const test::ProcessResult r
            = test::runCtl(stall ? std::vector<std::string> { "activity-demo", "--stall" }
                                 : std::vector<std::string> { "activity-demo" });
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto lines = statuses(r.out);
        std::size_t steps = 0;
        for (std::istringstream in(r.out); !in.eof();) {
            std::string line;
            std::getline(in, line);
            steps += line.rfind("t=", 0) == 0;
        }
        EXPECT_EQ(lines.size(), steps) << "one row printed after every step";
        std::vector<std::string> road { "Lesson from iPad: Queued", "Waiting for lesson…",
            "Still life: Sending to Mac · 0.0 of 40.0 MB", "Sending to Mac · 36.0 of 40.0 MB · 8.0 MB/s" };
        if (stall)
            road = { "Waiting for lesson…", "Sending to Mac · 8.0 of 40.0 MB",
                "iPad stopped sending — reconnect to resume", "Sending to Mac · 16.0 of 40.0 MB" };
        for (const char* s : { "Still life: Queued", "Rendering on Mac · 0%",
                 "Rendering on Mac · 9% · 24 fps · ", "Rendering on Mac · 99% · 24 fps · 1 s left",
                 "Receiving video · 0%", "Receiving video · 12.0 of 12.0 MB", "Saved ✓ (100%)" })
            road.push_back(s);
        EXPECT_TRUE(inOrder(lines, road)) << r.out;
        EXPECT_NE(r.out.find("notification: Still life is ready | 1080p · 2:05 · Click to show in the file "
                             "manager [show]"),
            std::string::npos);
        EXPECT_NE(r.out.find("launcher: cleared"), std::string::npos);
    }
}

} // namespace
