/*
 * Decodes selfie images one at a time on a serial queue and parks them in a map until their
 * producers collect them. scheduleDecode queues a loop that moves the watermark up to its limit,
 * while selfie blocks until its frame is parked or the feed is cancelled. The limits must
 * therefore pass every awaited frame, or its producer keeps waiting.
 */
#include "render/pipeline/SelfieFeed.h"

#include "render/video/RenderProfile.h"

#include <algorithm>

namespace glyphory {

SelfieFeed::SelfieFeed(std::shared_ptr<SelfieFrames> source, int64_t fps, int64_t first, int64_t frameCount)
    : m_source(std::move(source))
    , m_fps(fps)
    , m_frameCount(frameCount)
    , m_watermark(first)
    , m_queue("render.selfie")
{ }

SelfieFeed::~SelfieFeed()
{
    // Makes the loops still queued return early; otherwise joining the queue would first decode
    // every scheduled frame.
    cancel();
}

void SelfieFeed::scheduleDecode(int64_t limit)
{
    m_queue.async([this, limit] { decodeLoop(limit); });
}

void SelfieFeed::decodeLoop(int64_t limit)
{
    const int64_t last = std::min(m_frameCount, limit);
    while (m_watermark < last) {
        const int64_t b = m_watermark++;
        {
            std::lock_guard lock(m_lock);
            if (m_cancelled)
                return; // frame b stays undecoded
        }
        std::optional<QImage> image;
        // An odd frame is read itself when nothing is held: starting at 5, frames 5 and 6 are read
        // and 7 reuses 6.
        if (b % 2 != 0 && m_held) {
            image = m_held; // the same image object as the even frame before
        } else {
            const double started = RenderProfile::enabled() ? RenderProfile::now() : 0;
            try {
                image = m_source->frame(double(b) / double(m_fps));
            } catch (...) {
                image.reset(); // a reader that throws counts as a frame without picture
            }
            RenderProfile::record("selfie decode", started);
            m_held = image;
        }
        bool awaited = false;
        {
            std::lock_guard lock(m_lock);
            // Stored even when empty, so a waiting producer wakes with none instead of blocking.
            m_ring[b] = std::move(image);
            awaited = m_waiting.count(b) > 0;
        }
        if (awaited)
            m_changed.notify_all();
    }
}

std::optional<QImage> SelfieFeed::selfie(int64_t frame)
{
    std::unique_lock lock(m_lock);
    if (!m_ring.count(frame) && (m_cancelled || frame >= m_frameCount))
        return std::nullopt;
    m_waiting.insert(frame);
    m_changed.wait(lock, [&] { return m_ring.count(frame) || m_cancelled; });
    m_waiting.erase(m_waiting.find(frame));
    // An image decoded before the cancel is still handed out.
    if (auto it = m_ring.find(frame); it != m_ring.end()) {
        std::optional<QImage> image = std::move(it->second);
        m_ring.erase(it);
        return image;
    }
    return std::nullopt;
}

void SelfieFeed::cancel()
{
    {
        std::lock_guard lock(m_lock);
        m_cancelled = true;
    }
    m_changed.notify_all();
}

size_t SelfieFeed::parkedCount() const
{
    std::lock_guard lock(m_lock);
    return m_ring.size();
}

} // namespace glyphory
