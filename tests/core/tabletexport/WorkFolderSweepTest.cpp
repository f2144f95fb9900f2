// Render work folders a killed run left in the exports folder go when the service starts again,
// unless another process is at work on the library (its render keeps its work folder there).

#include "ServiceHarness.h"

#include "core/storage/LessonMoveLock.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {
using namespace test;
namespace fs = std::filesystem;

TEST(ExportServiceStart, SweepsLeftoverWorkFoldersOnlyWhileNoProcessWorksOnTheLibrary)
{
    ServiceHarness h;
    const fs::path lesson = h.exports / Uuid::random().toString();
    const fs::path leftover = lesson / ".mac-render-0B2D4C6E-1111-4111-8111-111111111111";
    writeFile(leftover / "part-0.mp4", "half a movie");
    writeFile(lesson / "720-cafe.mp4", "the render cache");
    const auto start = [&] {
        MacExportService::Options options;
        options.renderer = h.renderer;
        options.files = standardExportFileSteps();
        return std::make_unique<MacExportService>(h.link,
            MacExportService::Environment { *h.activity, *h.storage, h.defaults, h.timers },
            std::move(options));
    };
    {
        const auto rendering = LessonMoveLock::forWork(h.lessons); // another process renders
        ASSERT_TRUE(rendering);
        start();
        EXPECT_TRUE(fs::exists(leftover / "part-0.mp4"));
    }
    start();
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(readFile(lesson / "720-cafe.mp4"), "the render cache");
}

} // namespace
} // namespace glyphory
