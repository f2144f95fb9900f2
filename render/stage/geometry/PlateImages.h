#pragma once
// Two image preparations of the stage pose: the notes plate with its settled ink flattened into
// one small picture (for the pad mirror), and the centre crop of a picture to an aspect.
// Pure functions on any thread.

#include <QImage>

#include <optional>

namespace glyphory {
class ImageRecycler;
}

namespace glyphory::stage {

// The width of a flattened plate, in pixels.
constexpr int kFlatPlateWidth = 640;

// Without ink, the plate itself. Otherwise a 640-pixel-wide premultiplied picture (as tall as
// the plate's aspect gives, at least 1) holding the plate and then the ink, each stretched over
// the whole of it; the plate again when that picture cannot be made. In `recycler`'s memory
// when given.
QImage flattenedPlate(
    const QImage& plate, const std::optional<QImage>& ink, ImageRecycler* recycler = nullptr);

// The largest centred part of `image` with `aspect` (width / height), on whole pixels; none for
// an image without pixels or an aspect that is not above 0. In `recycler`'s memory when given.
std::optional<QImage> centreCrop(const QImage& image, double aspect, ImageRecycler* recycler = nullptr);

} // namespace glyphory::stage
