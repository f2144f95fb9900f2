#include "tests/support/UserFolders.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// Tests run under a Qt event loop object so that signals, timers and futures work, with the
// user's folders pointed at a temporary one.
int main(int argc, char** argv)
{
    const glyphory::test::IsolatedUserFolders folders;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
