#include "render/stage/rig/ImageRecycler.h"

#include <QColorSpace>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace glyphory {

namespace {

struct Block {
    std::size_t bytes = 0;
    void* data = nullptr;
};

} // namespace

struct ImageRecycler::Store {
    explicit Store(std::size_t capacity)
        : capacity(capacity)
    { }
    ~Store()
    {
        for (const Block& block : idle)
            std::free(block.data);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The smallest idle block of at least `bytes` and at most twice as large (the images of a
    // swipe or a zoom change size every frame), or a new one (null when out of memory).
    Block take(std::size_t bytes)
    {
        {
            std::lock_guard guard(lock);
            auto best = idle.end();
            for (auto it = idle.begin(); it != idle.end(); ++it)
                if (it->bytes >= bytes && it->bytes - bytes <= bytes
                    && (best == idle.end() || it->bytes < best->bytes))
                    best = it;
            if (best != idle.end()) {
                const Block block = *best;
                idle.erase(best);
                return block;
            }
        }
        return { bytes, std::malloc(bytes) };
    }

    void give(Block block)
    {
        std::lock_guard guard(lock);
        idle.push_back(block);
        while (idle.size() > capacity) {
            std::free(idle.front().data);
            idle.pop_front();
        }
    }

    const std::size_t capacity;
    mutable std::mutex lock; // guards idle
    std::deque<Block> idle;
};

namespace {

// What the last copy of a recycled image hands back.
struct Loan {
    std::shared_ptr<ImageRecycler::Store> store;
    Block block;
};

void giveBack(void* info)
{
    auto* loan = static_cast<Loan*>(info);
    loan->store->give(loan->block);
    delete loan;
}

} // namespace

ImageRecycler::ImageRecycler(std::size_t capacity)
    : m_store(std::make_shared<Store>(capacity))
{ }

ImageRecycler::~ImageRecycler() = default;

QImage ImageRecycler::take(int width, int height, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (depth != 32 || width <= 0 || height <= 0)
        return QImage(width, height, format);
    const qsizetype bytesPerLine = qsizetype(width) * 4;
    const Block block = m_store->take(std::size_t(bytesPerLine) * std::size_t(height));
    if (!block.data)
        return QImage(width, height, format);
    auto* loan = new Loan { m_store, block };
    QImage image(static_cast<uchar*>(block.data), width, height, bytesPerLine, format, giveBack, loan);
    if (image.isNull())
        giveBack(loan); // never made: nothing will hand the block back
    return image;
}

QImage ImageRecycler::copy(const QImage& image, const QRect& pixels)
{
    if (image.depth() != 32 || !image.colorTable().isEmpty() || !image.textKeys().isEmpty()
        || !image.rect().contains(pixels))
        return image.copy(pixels);
    QImage result = take(pixels.width(), pixels.height(), image.format());
    if (result.isNull())
        return image.copy(pixels);
    const size_t rowBytes = size_t(pixels.width()) * 4;
    uchar* out = result.bits();
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(out + ptrdiff_t(y) * result.bytesPerLine(),
            image.constScanLine(pixels.y() + y) + size_t(pixels.x()) * 4, rowBytes);
    result.setDotsPerMeterX(image.dotsPerMeterX());
    result.setDotsPerMeterY(image.dotsPerMeterY());
    result.setDevicePixelRatio(image.devicePixelRatio());
    result.setOffset(image.offset());
    result.setColorSpace(image.colorSpace());
    return result;
}

void ImageRecycler::reserve(int width, int height, std::size_t count)
{
    if (width <= 0 || height <= 0)
        return;
    const std::size_t bytes = std::size_t(width) * 4 * std::size_t(height);
    for (std::size_t i = 0; i < count; ++i) {
        const Block block { bytes, std::malloc(bytes) };
        if (!block.data)
            return;
        // Not zero: malloc and a zero fill may become calloc, which leaves fresh pages untouched.
        std::memset(block.data, 0xff, bytes);
        m_store->give(block);
    }
}

ImageRecycler& ImageRecycler::stage()
{
    // The pad mirror's four images at once, the rigs' baked corners and the small reflections
    // beside them: with fewer, a load's small blocks push out the mirror's before the next load.
    static ImageRecycler recycler(16);
    return recycler;
}

std::size_t ImageRecycler::idleCount() const
{
    std::lock_guard guard(m_store->lock);
    return m_store->idle.size();
}

} // namespace glyphory
