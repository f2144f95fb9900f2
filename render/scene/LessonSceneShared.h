#pragma once
// What a lesson scene shares with its restyled copies besides its loaded values: the web-crop
// cache and the per-thread video readers. Internal to the scene's sources.

#include "render/media/VideoFrameSource.h"
#include "render/scene/LessonScene.h"
#include "render/scene/RenderImageCache.h"

#include <QImage>

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace glyphory {

// One reader set per thread that has asked a scene for frames. A thread's entry is used by that
// thread alone; the map itself is guarded by `lock`, held only to find, add or drop an entry.
class SceneWorkerStore {
public:
    // The calling thread's worker, made on first use; the thread drops it when it ends.
    media::VideoFrameWorker& current(const std::shared_ptr<SceneWorkerStore>& self);
    void drop(std::thread::id thread);
    std::size_t count() const;

private:
    mutable std::mutex m_lock;
    std::unordered_map<std::thread::id, std::unique_ptr<media::VideoFrameWorker>>
        m_workers; // guarded by m_lock
};

struct LessonScene::Shared {
    std::mutex webLock;
    RenderImageCache<CropKey, QImage> webCrops { webCropBudget, imageBytes }; // guarded by webLock
    std::shared_ptr<SceneWorkerStore> workers = std::make_shared<SceneWorkerStore>();
};

} // namespace glyphory
