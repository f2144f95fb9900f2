#pragma once
// Qt's raster engine splits the spans of one painter call across the global thread pool unless
// the painting thread is itself one of that pool's threads. Ink is thousands of small fills, for
// which that fan-out costs far more than it saves (about three times the time of painting them
// on one thread, measured on the ink benchmark), and several frame producers fanning out at once
// only contend. So ink images are painted on a thread of the global pool: the caller's own when
// it is one, else a reserved one (reserving never waits for a free thread) while the caller
// waits.

#include <exception>
#include <functional>

namespace glyphory::ink {

// Runs `paint` on a thread of the global thread pool and returns when it has finished; an
// exception it throws is rethrown here.
void paintSerially(const std::function<void()>& paint);

} // namespace glyphory::ink
