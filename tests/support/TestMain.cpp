#include "core/support/Sanitizers.h"
#include "tests/support/UserFolders.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

// Tests run under a Qt event loop object so that signals, timers and futures work, with the
// user's folders pointed at a temporary one.
int main(int argc, char** argv)
{
    const glyphory::test::IsolatedUserFolders folders;
    QCoreApplication app(argc, argv);
#if defined(GLYPHORY_THREAD_SANITIZER)
    // Qt's shared pool retires a thread left idle for 30 s through its own bookkeeping inside
    // libQt6Core, steps that carry no symbol the sanitizer could name or see ordered by Qt's lock;
    // under the sanitizer the pool keeps its threads, so what it reports is work of ours.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
