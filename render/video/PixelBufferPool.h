#pragma once
// Frame memory the renderer draws into and the video writer encodes from, without copies.
// A PixelBuffer is 32-bit BGRA with premultiplied alpha in memory order B, G, R, A (what QImage
// calls ARGB32_Premultiplied on a little-endian machine); rows start on 64-byte boundaries.
//
// A pool hands out buffers of one size from any thread. A buffer returns to its pool when the
// last reference goes, so producers, the writer and the encoder thread can pass it along
// freely; the pool keeps a few idle buffers for reuse and frees the rest.

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct AVFrame;

namespace glyphory {

class PixelBuffer {
public:
    // The four-character code 'BGRA', as a number (1111970369).
    static constexpr uint32_t kPixelFormat = 0x42475241u;

    PixelBuffer(int width, int height);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    int bytesPerRow() const { return m_bytesPerRow; }
    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    uint8_t* row(int y) { return m_data + ptrdiff_t(y) * m_bytesPerRow; }

    // A QImage over this buffer's memory (no copy); valid only while the buffer is alive.
    QImage image();
    void clear();

    // Set by an alpha pass once it has turned the colour straight in place, so the same buffer
    // appended again for an unchanged frame is not converted twice. Cleared when the pool hands
    // the buffer out anew. Touched only by whoever holds the buffer alone, or the writer task.
    bool hasStraightAlpha() const { return m_straightAlpha; }
    void setStraightAlpha(bool straight) { m_straightAlpha = straight; }

    // The picture already converted for the encoder by whoever drew it (a frame producer), so
    // the writer's one encoder thread does not convert; null until then. Forgotten when the
    // pool hands the buffer out anew; its memory is kept for the next conversion.
    const AVFrame* encoderFrame() const { return m_encoderFrameValid ? m_encoderFrame.get() : nullptr; }
    // The frame to convert into (made on first use), and the mark that the conversion is done.
    AVFrame* encoderFrameStorage();
    void setEncoderFrameValid(bool valid) { m_encoderFrameValid = valid; }

private:
    int m_width;
    int m_height;
    int m_bytesPerRow;
    uint8_t* m_data;
    bool m_straightAlpha = false;
    std::shared_ptr<AVFrame> m_encoderFrame;
    bool m_encoderFrameValid = false;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    // Sizes must be positive; the caller has checked them.
    static std::shared_ptr<PixelBufferPool> make(int width, int height, size_t keepIdle = 8);

    int width() const { return m_width; }
    int height() const { return m_height; }

    // A buffer of the pool's size with undefined content. Throws std::bad_alloc when memory runs out.
    PixelBufferRef take();

private:
    PixelBufferPool(int width, int height, size_t keepIdle);
    void giveBack(PixelBuffer* buffer);

    const int m_width;
    const int m_height;
    const size_t m_keepIdle;
    std::mutex m_lock;
    std::vector<std::unique_ptr<PixelBuffer>> m_idle; // guarded by m_lock
};

} // namespace glyphory
