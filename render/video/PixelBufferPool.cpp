/*
 * Allocates pixel buffers with padded rows and recycles them through a pool. take() prefers an
 * idle buffer and allocates when there is none; the deleter on the returned reference passes the
 * buffer to giveBack(), which keeps or frees it. Threads share the idle list, so it is touched
 * only under the lock.
 */
#include "render/video/PixelBufferPool.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdlib>
#include <cstring>
#include <new>

namespace glyphory {

namespace {
constexpr int kRowAlignment = 64;
}

// Row bytes round up to a multiple of 64: width 1000 needs 4000 and gets 4032.
PixelBuffer::PixelBuffer(int width, int height)
    : m_width(width)
    , m_height(height)
    , m_bytesPerRow((width * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment)
    , m_data(nullptr)
{
    // A multiple of 64 because each row is, as aligned_alloc expects of its size.
    const size_t bytes = size_t(m_bytesPerRow) * size_t(height);
    m_data = static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, bytes));
    if (!m_data)
        throw std::bad_alloc();
}

PixelBuffer::~PixelBuffer()
{
    std::free(m_data);
}

QImage PixelBuffer::image()
{
    return QImage(m_data, m_width, m_height, m_bytesPerRow, QImage::Format_ARGB32_Premultiplied);
}

void PixelBuffer::clear()
{
    std::memset(m_data, 0, size_t(m_bytesPerRow) * size_t(m_height));
}

AVFrame* PixelBuffer::encoderFrameStorage()
{
    if (!m_encoderFrame) {
        m_encoderFrame = std::shared_ptr<AVFrame>(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
        if (!m_encoderFrame.get())
            throw std::bad_alloc();
    }
    return m_encoderFrame.get();
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(int width, int height, size_t keepIdle)
{
    // The private constructor rules out make_shared; take() needs a shared owner for
    // weak_from_this().
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height, keepIdle));
}

PixelBufferPool::PixelBufferPool(int width, int height, size_t keepIdle)
    : m_width(width)
    , m_height(height)
    , m_keepIdle(keepIdle)
{ }

PixelBufferRef PixelBufferPool::take()
{
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(m_lock);
        if (!m_idle.empty()) {
            buffer = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    // Allocates after the lock is released, so other threads need not wait for it.
    if (!buffer)
        buffer = std::make_unique<PixelBuffer>(m_width, m_height);
    buffer->setStraightAlpha(false);
    buffer->setEncoderFrameValid(false);
    // The buffer goes home when its last user lets go; a pool that is gone by then frees it.
    std::weak_ptr<PixelBufferPool> home = weak_from_this();
    return PixelBufferRef(buffer.release(), [home](PixelBuffer* b) {
        if (auto pool = home.lock())
            pool->giveBack(b);
        else
            delete b;
    });
}

void PixelBufferPool::giveBack(PixelBuffer* buffer)
{
    // Declared before the lock, so a surplus buffer is freed only after unlocking.
    std::unique_ptr<PixelBuffer> owned(buffer);
    std::lock_guard lock(m_lock);
    if (m_idle.size() < m_keepIdle)
        m_idle.push_back(std::move(owned));
}

} // namespace glyphory
