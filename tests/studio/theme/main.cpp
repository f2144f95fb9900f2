#include "tests/support/UserFolders.h"

#include <QApplication>
#include <gtest/gtest.h>

// Fonts, painted items and menus need a GUI application; the offscreen platform needs no display.
int main(int argc, char** argv)
{
    const glyphory::test::IsolatedUserFolders folders;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
