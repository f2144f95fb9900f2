#pragma once
// Process-wide allocator setting for programs that stream files over the link. Every 1 MiB
// chunk passes through a few buffers of about 1.4 MiB (read, Base64 text, message body). glibc
// serves such sizes with a fresh mmap each time, so every buffer pays its page faults and its
// unmapping again — most of a video delivery's CPU time went there. Served from the heap they
// are reused instead. Sizes above 4 MiB (whole video frames) keep their own mappings, and the
// heap keeps at most 64 MiB of free memory before giving it back.
//
// Call once at the start of main, before any thread is made.

namespace glyphory {

void useHeapForChunkBuffers();

} // namespace glyphory
