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
    // Qt's shared pool keeps its idle threads in a list of its own, which each thread going idle
    // appends to and each thread retiring after 30 s idle removes itself from, under Qt's lock
    // inside libQt6Core: steps that carry no symbol the sanitizer could name, ordered by a lock it
    // cannot see, so two pooled threads doing so are reported. Under the sanitizer the pool keeps
    // one thread, which never retires: what it reports is then work of ours (the pool's jobs still
    // run beside the main thread, the engines' own threads and the renderers' bands).
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    QThreadPool::globalInstance()->setMaxThreadCount(1);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
