#pragma once
// Small media made with the ffmpeg command line for the media tests.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glyphory::test {

// Runs ffmpeg quietly, overwriting outputs; fails the test when it does not succeed.
inline void ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), { "-hide_banner", "-loglevel", "error", "-nostdin", "-y" });
    const auto r = runProcess("ffmpeg", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// ffmpeg's own output for a file, as text (standard error, where its filters report).
inline std::string ffmpegReport(std::vector<std::string> args)
{
    args.insert(args.begin(), { "-hide_banner", "-nostdin" });
    return runProcess("ffmpeg", args).err;
}

} // namespace glyphory::test
