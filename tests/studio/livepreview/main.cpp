#include "tests/support/UserFolders.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <gtest/gtest.h>

// The studio library's QML types; a static library's registration is called, not found.
void qml_register_types_Glyphory_Studio();

// Panes are painted into images and items run in an offscreen window, so a GUI application.
int main(int argc, char** argv)
{
    const glyphory::test::IsolatedUserFolders folders;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    qml_register_types_Glyphory_Studio();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
