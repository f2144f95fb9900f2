// The application tests' main. Besides running the tests, `--read-only-autostart-scenario
// <folder>` makes this program the helper of the read-only autostart test: run inside a private
// mount namespace (unshare -m), it mounts a read-only autostart folder and prints what the login
// item made of it, one "key=value" line each.

#include "tests/support/UserFolders.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstring>

namespace glyphory::test {
int runReadOnlyAutostartScenario(const char* folder);
} // namespace glyphory::test

int main(int argc, char** argv)
{
    const glyphory::test::IsolatedUserFolders folders;
    // The window tests need a GUI application; they run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--read-only-autostart-scenario") == 0)
        return glyphory::test::runReadOnlyAutostartScenario(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
