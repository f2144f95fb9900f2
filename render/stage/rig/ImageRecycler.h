#pragma once
// Pixel memory for images the stage makes anew every frame (a video card's crop, blur and face),
// taken back when the last copy of an image goes, so a frame does not allocate and fault in
// megabytes the previous one just let go.
//
// take() answers a new QImage (a new cacheKey, a new image's resolution, pixel ratio, offset and
// colour space, no text) over a block of memory that no image uses any more, of the right size
// or up to twice as large (its tail unused), or over a new block. Its pixels are left as
// they were: the caller writes every one of them, as it must for a new image. The block comes
// back once the image and all its copies are gone, from whichever thread drops the last one;
// the recycler keeps at most `capacity` idle blocks (the oldest go first) and frees its blocks
// when it and the last of its images are gone.
//
// take() may be called from any thread, and images may be dropped on any thread.

#include <QImage>

#include <cstddef>
#include <memory>

namespace glyphory {

class ImageRecycler {
public:
    explicit ImageRecycler(std::size_t capacity = 6);
    ~ImageRecycler();
    ImageRecycler(const ImageRecycler&) = delete;
    ImageRecycler& operator=(const ImageRecycler&) = delete;

    // 32-bit formats only; any other is a plain new image.
    QImage take(int width, int height, QImage::Format format);
    // What image.copy(pixels) gives, over recycled memory, for a rectangle inside a 32-bit image
    // without a colour table or text; anything else is left to QImage::copy.
    QImage copy(const QImage& image, const QRect& pixels);
    // Idle blocks kept now.
    std::size_t idleCount() const;

    struct Store;

private:
    std::shared_ptr<Store> m_store;
};

} // namespace glyphory
