#include "core/support/StreamingAllocator.h"

#include <malloc.h>

namespace glyphory {

void useHeapForChunkBuffers()
{
    // Setting either one also turns off glibc's sliding thresholds, so they stay put.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

} // namespace glyphory
