#include <QCoreApplication>
#include <gtest/gtest.h>

// Tests run under a Qt event loop object so that signals, timers and futures work.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
