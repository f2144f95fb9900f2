/*
 * Builds the render pool on first use, registering its wait at exit once through a static
 * initializer.
 */
#include "core/exportjob/RenderThreads.h"

#include <QCoreApplication>

namespace glyphory {

QThreadPool& renderThreads()
{
    static QThreadPool pool;
    static const bool waitedAtExit = [] {
        qAddPostRoutine([] { pool.waitForDone(); });
        return true;
    }();
    (void)waitedAtExit;
    return pool;
}

} // namespace glyphory
