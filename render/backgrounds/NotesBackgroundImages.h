#pragma once
// Note-page backgrounds turned into pixels: the colour of a plain or patterned page, the picture
// of a preset or of the lesson's own image, and the filling of a rectangle with any of them.
// The flat renderer's notes pane, the scratchpad and the lesson thumbnails draw through here.
//
// Pictures: the four presets are JPEGs compiled into the library (":/NotesBackgrounds/<name>.jpg",
// made by make-presets.sh), decoded once per process and kept. A lesson's own picture must be a
// safe path inside its bundle (symbolic links resolved, the result still inside); an absolute
// path is only taken for a page without a bundle, and only inside the product's cache folders
// "canvas-bg" and "notes-bg". Lesson pictures are decoded at most 4096 pixels on their long side
// through the photo decoder's capped read (a picture whose header claims too many pixels is
// refused and logged) and the two most recently inserted are kept.
//
// Threads: every function may be called from any thread. The cache's lock is held only to find
// or insert an entry, never while decoding; callers asking for the same picture at once wait on
// that entry's own lock, so it is decoded once. Failures answer no picture (a white page).

#include "core/lesson/LookSettings.h"

#include <QColor>
#include <QImage>
#include <QRectF>

#include <filesystem>
#include <optional>
#include <vector>

class QPainter;

namespace glyphory {

class NotesBackgroundImages final {
public:
    NotesBackgroundImages() = delete;

    // Longest side a lesson's own background picture is decoded at.
    static constexpr int maxLessonPixels = 4096;
    // Lesson pictures kept decoded at once.
    static constexpr int keptLessonPictures = 2;

    // The opaque sRGB colour of a colour or pattern background: the text must be "#" and six
    // hexadecimal digits (either case); anything else gives none.
    static std::optional<QColor> color(const NotesBackground& background);

    // The picture of a preset or image background; none for the other cases and when the
    // picture cannot be found, is not allowed or cannot be decoded. `bundleURL` is the lesson the
    // background belongs to (none when the caller has no bundle).
    static std::optional<QImage> image(
        const NotesBackground& background, const std::optional<std::filesystem::path>& bundleURL);

    // Fills `rect` (in the painter's coordinates, y down) with the background: the colour, the
    // colour with its dot or grid pattern, or the picture scaled to cover the rectangle, centred
    // and clipped; white when a picture background has no picture. Nothing for `transparent` or
    // an empty rectangle. The painter's state is restored afterwards.
    static void draw(const NotesBackground& background, const QRectF& rect, QPainter& painter,
        const std::optional<std::filesystem::path>& bundleURL);

    // The folders an absolute background path may lie in (the product's cache folders
    // "canvas-bg" and "notes-bg"), symbolic links resolved.
    static std::vector<std::filesystem::path> absoluteRoots();
};

} // namespace glyphory
