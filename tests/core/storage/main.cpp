// The storage tests' main. Besides running the tests, `--namespace-scenario <folder>` makes this
// program the helper of the mount tests: run inside a private mount namespace (unshare -m), it
// mounts and unmounts drives there and prints what the storage code answers, one
// "key=value" line each.

#include "tests/support/UserFolders.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstring>

namespace glyphory::test {
int runNamespaceScenario(const char* folder);
}

int main(int argc, char** argv)
{
    const glyphory::test::IsolatedUserFolders folders;
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--namespace-scenario") == 0)
        return glyphory::test::runNamespaceScenario(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
