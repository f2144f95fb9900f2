// The move tests' main. Besides running the tests:
//   --namespace-scenario <folder> <case>  run inside a private mount namespace (unshare -m), it
//       mounts two drives, moves lessons between them and prints "key=value" lines;
//   --migrate <old> <new>  runs the copy work alone (the process the kill test kills).
#include "tests/support/UserFolders.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstring>

namespace glyphory::test {
int runMoveScenario(const char* folder, const char* which);
int runMigrate(const char* oldRoot, const char* newRoot);
} // namespace glyphory::test

int main(int argc, char** argv)
{
    const glyphory::test::IsolatedUserFolders folders;
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--namespace-scenario") == 0)
        return glyphory::test::runMoveScenario(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--migrate") == 0)
        return glyphory::test::runMigrate(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
