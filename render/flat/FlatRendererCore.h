#pragma once
// The shared state of one flat renderer: its ink compositor, its raster slots, the settled-frame
// memo and the photo picture memo, under one lock held only for a single lookup or store. The
// providers a renderer hands out hold this weakly.

#include "render/flat/FlatRenderer.h"
#include "render/flat/LoupeGlass.h"
#include "render/flat/StrokePlanes.h"
#include "render/ink/InkCompositor.h"
#include "render/scene/RenderImageCache.h"

#include <deque>
#include <mutex>

namespace glyphory {

struct FlatRenderer::Core {
    explicit Core(bool canonical);

    InkCompositor compositor;
    const bool cacheSourceInk;
    flat::StrokePlanes strokePlanes; // the photo ink as stroke planes, with their own caches
    flat::LoupeGlass glass; // the magnifier glass tables of the last lens size

    struct SlotEntry {
        flat::RasterKey key;
        QImage image;
    };
    struct PhotoMemoEntry {
        flat::PhotoImageKey key;
        std::optional<QImage> photo; // held so its cache key cannot be reused while remembered
        QImage image;
    };

    std::mutex lock;
    RenderImageCache<flat::RasterSlot, SlotEntry> rasters; // guarded by lock
    std::optional<std::pair<flat::LayersKey, RenderLayers>> layersMemo; // guarded by lock
    std::deque<PhotoMemoEntry> photoMemo; // guarded by lock

    // The slot's image when its stored key equals `key`.
    std::optional<QImage> lookUp(flat::RasterSlot slot, const flat::RasterKey& key);
    void store(flat::RasterSlot slot, const flat::RasterKey& key, const QImage& image);

    // Provider bodies (they run on any thread, possibly after layers() returned).
    std::optional<QImage> photoInkRaster(const FrameState& frame, const std::optional<flat::RasterKey>& key,
        int width, int height, double scale);
    std::optional<QImage> notesRaster(const FrameState& frame, const std::optional<flat::RasterKey>& key,
        int width, int height, double scale);
    std::optional<QImage> mediaWindowRaster(const FrameState& frame, const flat::RasterKey& key,
        const QRectF& window, double scale, double maxPixels);
};

} // namespace glyphory
