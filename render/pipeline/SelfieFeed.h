#pragma once
// The selfie video of a render, decoded a little ahead of the writer for producers that
// compose frames in parallel and slightly out of order.
//
// The selfie reader reads forward and must seek when asked for an earlier time or a jump of
// more than a second, so one serial queue asks it strictly in frame order, up to the limit the
// writing loop moves forward after every frame, and parks each image under its frame index
// until the producer of that frame asks for it. Only even frames are read: an odd frame gets
// the very image of the even frame before it (the same QImage, so identity tells the frame
// signatures that the selfie did not change).
//
// Threads: producers call selfie() from their own threads; the writing loop calls
// scheduleDecode(); cancel() may come from any thread. The reader is used on the queue only.

#include "render/pipeline/SerialQueue.h"

#include <QImage>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace glyphory {

// What the pipeline needs of the selfie reader: the oriented picture shown at `seconds` after
// the lesson's first frame, or none when there is none or reading failed. Called from one
// thread at a time, with times that normally only grow.
class SelfieFrames {
public:
    virtual ~SelfieFrames() = default;
    virtual std::optional<QImage> frame(double seconds) = 0;
};

class SelfieFeed {
public:
    // Frames [first, frameCount) of a render at `fps`.
    SelfieFeed(std::shared_ptr<SelfieFrames> source, int64_t fps, int64_t first, int64_t frameCount);
    // Cancels, then waits for the decode block under way.
    ~SelfieFeed();
    SelfieFeed(const SelfieFeed&) = delete;
    SelfieFeed& operator=(const SelfieFeed&) = delete;

    // Decodes, on the feed's queue, every frame below `limit` not decoded yet. Returns at once.
    void scheduleDecode(int64_t limit);
    // The image of frame f, waiting until it is decoded; none when the reader gave none, when
    // f is at or past the end, or once the feed is cancelled (unless already decoded).
    // Each frame is asked for once: handing an image out forgets it.
    std::optional<QImage> selfie(int64_t frame);
    // Stops decoding before the next frame and wakes every waiting producer with none.
    void cancel();

    // Decoded images nobody has asked for yet.
    size_t parkedCount() const;

private:
    void decodeLoop(int64_t limit);

    const std::shared_ptr<SelfieFrames> m_source; // decode queue only
    const int64_t m_fps;
    const int64_t m_frameCount;

    mutable std::mutex m_lock; // guards m_ring, m_waiting, m_cancelled
    std::condition_variable m_changed;
    std::map<int64_t, std::optional<QImage>> m_ring;
    std::multiset<int64_t> m_waiting; // frames producers wait for
    bool m_cancelled = false;

    int64_t m_watermark; // decode queue only: the next frame to decode
    std::optional<QImage> m_held; // decode queue only: the image decoded last

    SerialQueue m_queue; // last: destroyed (joined) first
};

} // namespace glyphory
