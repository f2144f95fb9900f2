// The intake tests' main. Besides running the tests, `--disk-full-scenario <folder>` makes this
// program the helper of the disk-full test (and `--unplug-scenario` of the unplug test): run
// inside a private mount namespace (unshare -m), it puts the lessons folder on a tiny tmpfs (or
// a drive under /media that goes away), uploads into it and prints what happened, one
// "key=value" line each.

#include "tests/support/UserFolders.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstring>

namespace glyphory::test {
int runDiskFullScenario(const char* folder);
int runUnplugScenario(const char* folder);
} // namespace glyphory::test

int main(int argc, char** argv)
{
    const glyphory::test::IsolatedUserFolders folders;
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--disk-full-scenario") == 0)
        return glyphory::test::runDiskFullScenario(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--unplug-scenario") == 0)
        return glyphory::test::runUnplugScenario(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
