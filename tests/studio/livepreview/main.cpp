#include "tests/support/UserFolders.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <gtest/gtest.h>

// Panes are painted into images and items run in an offscreen window, so a GUI application.
int main(int argc, char** argv)
{
    const glyphory::test::IsolatedUserFolders folders;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
