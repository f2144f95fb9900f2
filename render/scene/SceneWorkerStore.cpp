#include "render/scene/LessonSceneShared.h"

#include <vector>

namespace glyphory {

namespace {

// Per thread: the stores this thread has a worker in. When the thread ends it drops its own
// workers from every store still alive, so a pool that retires threads leaves no readers behind.
struct ThreadWorkers {
    std::vector<std::weak_ptr<SceneWorkerStore>> stores;
    ~ThreadWorkers()
    {
        const auto self = std::this_thread::get_id();
        for (const auto& weak : stores)
            if (const auto store = weak.lock())
                store->drop(self);
    }
};

thread_local ThreadWorkers threadWorkers;

} // namespace

media::VideoFrameWorker& SceneWorkerStore::current(const std::shared_ptr<SceneWorkerStore>& self)
{
    const auto id = std::this_thread::get_id();
    {
        std::lock_guard lock(m_lock);
        if (const auto it = m_workers.find(id); it != m_workers.end())
            return *it->second;
    }
    auto worker = std::make_unique<media::VideoFrameWorker>();
    media::VideoFrameWorker& ref = *worker;
    {
        std::lock_guard lock(m_lock);
        m_workers.emplace(id, std::move(worker));
    }
    // Forget stores that are gone, so a long-lived thread's list stays short.
    std::erase_if(threadWorkers.stores, [](const std::weak_ptr<SceneWorkerStore>& w) { return w.expired(); });
    threadWorkers.stores.push_back(self);
    return ref;
}

void SceneWorkerStore::drop(std::thread::id thread)
{
    std::unique_ptr<media::VideoFrameWorker> gone;
    {
        std::lock_guard lock(m_lock);
        if (const auto it = m_workers.find(thread); it != m_workers.end()) {
            gone = std::move(it->second);
            m_workers.erase(it);
        }
    }
    // The readers close outside the lock.
}

std::size_t SceneWorkerStore::count() const
{
    std::lock_guard lock(m_lock);
    return m_workers.size();
}

} // namespace glyphory
