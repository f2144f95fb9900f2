// The desktop services tests' main. Besides running the tests, `--remount-scenario <folder>`
// makes this program the helper of the drive test: run inside a private mount namespace
// (unshare -m), it puts the lessons folder on a tmpfs, takes it away and mounts another one
// there, and prints how many lessons the library lists at each step, one "key=value" line each.

#include "tests/support/UserFolders.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstring>

namespace glyphory::test {
int runRemountScenario(const char* folder);
} // namespace glyphory::test

int main(int argc, char** argv)
{
    const glyphory::test::IsolatedUserFolders folders;
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--remount-scenario") == 0)
        return glyphory::test::runRemountScenario(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
