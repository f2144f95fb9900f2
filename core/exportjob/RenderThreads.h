#pragma once
// The threads long renders run on. A thread starts at the niceness of the thread that starts
// it, and the renderer's frame producers lower theirs and then start threads of Qt's shared pool
// (Qt's painting and image conversions split their work there): a render run on such a thread
// would start its writer, its encoder and libx265's workers (which lower themselves by 10 more)
// below its own producers and be starved by them. This pool is started from the main thread
// only, so every render runs at the main thread's niceness.
//
// Threads: start work on it from the main thread only. It is waited for as the application
// object goes, as Qt waits for its shared pool, so a render still finishing never outlives what
// it uses.

#include <QThreadPool>

namespace glyphory {

QThreadPool& renderThreads();

} // namespace glyphory
