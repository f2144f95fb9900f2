// The session tests' main. Besides running the tests, `--marker-scenario <folder>` makes this
// program the helper of the marker's mount test: run in a private mount namespace, it mounts
// and unmounts a stand-in drive and prints what the marker check answers, one "key=value" line each.

#include "tests/support/UserFolders.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstring>

namespace glyphory::test {
int runMarkerScenario(const char* folder);
}

int main(int argc, char** argv)
{
    const glyphory::test::IsolatedUserFolders folders;
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--marker-scenario") == 0)
        return glyphory::test::runMarkerScenario(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
