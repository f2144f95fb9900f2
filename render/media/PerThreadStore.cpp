#include "render/media/PerThreadStore.h"

#include <algorithm>
#include <vector>

namespace glyphory::media {

namespace {

// Per thread: the stores this thread has a value in; each is told when the thread ends.
struct ThreadListeners {
    std::vector<std::weak_ptr<ThreadExitListener>> listeners;
    ~ThreadListeners()
    {
        const auto self = std::this_thread::get_id();
        for (const auto& weak : listeners)
            if (const auto listener = weak.lock())
                listener->threadEnded(self);
    }
};

thread_local ThreadListeners threadListeners;

} // namespace

void notifyAtThreadExit(const std::weak_ptr<ThreadExitListener>& listener)
{
    // Forget stores that are gone, so a long-lived thread's list stays short.
    std::erase_if(
        threadListeners.listeners, [](const std::weak_ptr<ThreadExitListener>& w) { return w.expired(); });
    threadListeners.listeners.push_back(listener);
}

} // namespace glyphory::media
