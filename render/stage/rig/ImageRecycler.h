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
    // Adds `count` idle blocks for width x height 32-bit images, each written once so that its
    // pages are in memory: a process's first images then take memory already faulted in.
    // Within the capacity (the oldest idle blocks go first).
    void reserve(int width, int height, std::size_t count);

    // The stage's images that outlive a compositor (a preview makes new ones for every lesson it
    // loads): the pad mirror's flattened plate, crop, blur and reflection.
    static ImageRecycler& stage();

    struct Store;

private:
    std::shared_ptr<Store> m_store;
};

} // namespace glyphory
