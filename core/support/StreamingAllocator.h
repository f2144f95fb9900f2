#pragma once
// Process-wide allocator setting for programs that stream files over the link. Every 1 MiB
// chunk becomes a message body of about 1.4 MiB, which the link keeps (with its resend copy)
// until the peer acknowledges it. glibc serves such sizes with a fresh mmap each time, so every
// body pays its page faults and its unmapping again; on a virtual machine where a page fault is
// dear, a 500 MB delivery took 12-15 s that way against 0.2 s served from the heap. Sizes
// above 4 MiB (whole video frames) keep their own mappings, and the heap keeps at most 64 MiB
// of free memory before giving it back.
//
// Call once at the start of main, before any thread is made.

namespace glyphory {

void useHeapForChunkBuffers();

} // namespace glyphory
