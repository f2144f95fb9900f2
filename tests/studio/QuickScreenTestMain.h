#pragma once
// The main of the Qt Quick screen tests: items drawn offscreen by the software scene graph, so
// pixels can be probed anywhere, and dates written in one locale and zone, so texts compare.
#include "tests/support/UserFolders.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/timezone.h>

// The studio library's QML types; a static library's registration is called, not found.
void qml_register_types_Glyphory_Studio();

namespace glyphory::test {

inline int runQuickScreenTests(int argc, char** argv)
{
    const IsolatedUserFolders folders;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en", "US"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    QGuiApplication app(argc, argv);
    qml_register_types_Glyphory_Studio();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace glyphory::test
