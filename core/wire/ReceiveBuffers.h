#pragma once
// Memory for the bodies of large received frames, handed back by whoever is done with a payload
// so that the next frame is received into memory already in use: a stream of 1 MiB chunks then
// costs no fresh allocation, page faults or zero-filling per frame.
//
// Thread safety: any thread; one lock guards the kept buffers.

#include "core/support/Base64.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace glyphory {

class ReceiveBuffers {
public:
    // Smaller bodies come from the allocator as usual; smaller buffers are not kept.
    static constexpr std::size_t minBytes = 64 * 1024;
    // At most this many wait to be used again: the memory kept is a few frames' worth.
    static constexpr std::size_t maxKept = 4;

    // A buffer of exactly `size` bytes: one handed back that holds that many without growing
    // (its content stale), else fresh zeroed memory.
    Bytes take(std::size_t size);
    // Keeps `buffer` for a later take; dropped when it is small or enough are kept already.
    void giveBack(Bytes buffer);

private:
    std::mutex m_lock;
    std::vector<Bytes> m_kept; // guarded by m_lock
};

} // namespace glyphory
