#pragma once
// Pen ink as one image for one target rectangle at one pixel scale. Only strokes recorded with
// pen data are drawn here (through PenModel, from their points); the vector pens, dashed strokes
// and the laser trail are drawn by StrokeDrawing and OverlayInkRenderer.
//
// At a lesson time t the strokes split into committed ones (finished by t) and live ones. The
// committed image is cached per target (source, pane, target size, scale and visible rectangle)
// under the list of its strokes' ids, each with a hash of the stroke's data, so a stroke whose
// data changes under the same id is redrawn. Once a cached image holds 64 strokes or more and
// new strokes are only appended, only the new ones are drawn onto a copy of it. Live strokes are
// cut to their points drawn by t and drawn each call in small tiles over the committed image.
//
// The canonical image draws the ink in a page 1000 units wide at a power-of-two scale, cropped to
// the ink, so that one cached image serves every output size and zoom within a band of pixel
// density. A process-wide cache keeps each stroke's ink bounds (keyed by id, valid while the
// data hash matches).
//
// Threads: any number of threads may call one instance at once, each passing its own pixel
// scale. Its lock guards only the committed cache and the one-entry stroke memo and is held
// only for a lookup or a store, never while drawing (two threads missing the same key both
// draw; the later store wins). The bounds cache has its own lock, never taken with this one.
// Failures give no image; nothing throws for bad ink.

#include "core/lesson/Ink.h"
#include "render/ink/PenModel.h"
#include "render/scene/RenderImageCache.h"

#include <QImage>
#include <QRectF>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace glyphory {

class InkCompositor final {
public:
    static constexpr std::int64_t cacheBudget = 64 * 1024 * 1024;
    static constexpr std::size_t incrementalFrom = 64; // cached strokes needed to extend in place
    static constexpr double maxPixels = 16777216; // 2^24 pixels per image
    static constexpr double maxSide = 4096; // pixels on the longer side
    static constexpr double canonicalWidth = InkSpace::width;

    InkCompositor();
    InkCompositor(const InkCompositor&) = delete;
    InkCompositor& operator=(const InkCompositor&) = delete;

    using Strokes = std::span<const Stroke* const>;

    // The ink of the pen-model strokes among `strokes` (normally one source's and pane's) over
    // the visible rectangle V (`visibleRect`, else `rect`) at the effective scale: the
    // requested `scale` capped so that the image holds at most 2^24 pixels and 4096 on a side.
    // `t` absent: every stroke complete. The caller draws the image into V. None when nothing
    // is drawn or a rectangle or the scale is unusable.
    std::optional<QImage> image(Strokes strokes, std::optional<double> t, const QRectF& rect, double scale,
        std::optional<QRectF> visibleRect = std::nullopt);
    std::optional<QImage> image(const std::vector<Stroke>& strokes, std::optional<double> t,
        const QRectF& rect, double scale, std::optional<QRectF> visibleRect = std::nullopt);

    // The same ink drawn in the canonical page (1000 units wide) at a power-of-two scale and
    // cropped to the ink; the rectangle (target points) is where the caller draws the image.
    struct Placed {
        QImage image;
        QRectF rect;
    };
    std::optional<Placed> canonicalImage(Strokes strokes, std::optional<double> t, const QRectF& rect,
        double scale, std::optional<QRectF> visibleRect = std::nullopt);

    // Where a stroke's ink reaches in `rect` (target points); none when the pen model does not
    // draw it or it has no drawable points.
    static std::optional<QRectF> inkBounds(const Stroke& stroke, const QRectF& rect);

    // Whether a stroke is drawn here: it carries pen data and its pen is one the model knows.
    // Every other stroke (pen data or not) is left to the vector pens.
    static bool drawsWithPenModel(const Stroke& stroke);

    // How many committed images are cached (for tests and diagnostics).
    std::size_t cachedCount() const;

    // Id and data hash of one committed stroke, the unit of the committed cache's stroke list.
    struct StrokeTag {
        Uuid id;
        std::uint64_t data = 0;
        bool operator==(const StrokeTag&) const = default;
    };

    struct CacheKey {
        Uuid sourceID;
        Pane pane;
        double x = 0, y = 0; // target origin: the ink moves with it inside V
        double width = 0, height = 0; // target size
        double scale = 0; // effective
        QRectF visible; // effective
        bool operator==(const CacheKey& o) const;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& k) const noexcept;
    };

private:
    struct Committed {
        std::vector<StrokeTag> ids;
        QImage image;
    };
    // A live stroke's drawable points, kept for the next call.
    struct ParsedStroke {
        Uuid id;
        std::uint64_t data = 0;
        std::vector<StrokePoint> points;
    };

    std::shared_ptr<const std::vector<StrokePoint>> parsedStroke(const Stroke& stroke, std::uint64_t data);

    mutable std::mutex m_lock;
    // Guarded by m_lock:
    RenderImageCache<CacheKey, Committed, CacheKeyHash> m_cache;
    std::optional<std::pair<std::pair<Uuid, std::uint64_t>, std::shared_ptr<const std::vector<StrokePoint>>>>
        m_memo;
};

} // namespace glyphory
