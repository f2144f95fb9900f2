/*
 * Turns a frame's photo strokes into transparent bitmaps, each placed by a rectangle in canvas
 * points. StrokePlanes::planes builds a Frame with the geometry and the shared key part, then
 * takes one of two routes: a long history becomes one committed plane drawn straight from its
 * strokes, while a shorter one gets a plane per stroke, the older of which are composed into a
 * merged plane when there are too many. Finished planes are kept in State under one lock. Their
 * keys hold no time, so strokes that still change must bypass the stores. widenForMotion works
 * afterwards on the returned planes.
 */
#include "render/flat/StrokePlanes.h"

#include "render/flat/BaseMotion.h"
#include "render/flat/FrameGeometry.h"
#include "render/flat/RasterKeys.h"
#include "render/ink/InkCompositor.h"
#include "render/ink/InkInput.h"
#include "render/ink/StrokeDrawing.h"
#include "render/scene/RenderImageCache.h"
#include "render/scene/ValueHash.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

namespace glyphory::flat {
namespace {

// What every plane key holds of the frame besides its strokes.
struct FramePart {
    // The viewport's motion samples have no place here: planes are drawn for the single viewport,
    // and widenForMotion deals with the samples later.
    ExactRect pane;
    ExactRect photoRect;
    std::optional<std::vector<double>> viewport;
    std::optional<std::vector<double>> web;
    bool operator==(const FramePart&) const = default;

    std::size_t hash() const
    {
        auto list = [](const std::optional<std::vector<double>>& v) {
            // No list seeds 0 and an empty list seeds 1, so the two start apart in the hash just
            // as they differ under ==.
            std::size_t seed = v ? v->size() + 1 : 0;
            if (v)
                for (double d : *v)
                    valuehash::combine(seed, valuehash::ofDouble(d));
            return seed;
        };
        return valuehash::of(pane.x, pane.y, pane.w, pane.h, photoRect.x, photoRect.y, photoRect.w,
            photoRect.h, list(viewport), list(web));
    }
};

std::size_t idsHash(const std::vector<Uuid>& ids)
{
    std::size_t seed = ids.size();
    for (const Uuid& id : ids)
        valuehash::combine(seed, std::hash<Uuid> {}(id));
    return seed;
}

// One stroke's plane, for one canvas pixel size and frame geometry.
struct PlaneKey {
    // Neither time nor rise is part of the key, so a plane may be stored under it only when its
    // stroke is cacheable, and planeOf has to set the rise afresh on a hit.
    Uuid strokeID;
    Uuid sourceID;
    std::int64_t width = 0, height = 0;
    FramePart frame;
    bool operator==(const PlaneKey&) const = default;
};

// A merged plane: the strokes behind the planes it was composed from.
struct MergedKey {
    std::vector<Uuid> strokeIDs;
    std::optional<Uuid> sourceID;
    std::int64_t width = 0, height = 0;
    FramePart frame;
    bool operator==(const MergedKey&) const = default;
};

// The committed history plane, remembered for one key at a time.
struct CommittedKey {
    std::vector<Uuid> ids;
    std::optional<Uuid> sourceID;
    std::int64_t canvasWidth = 0, canvasHeight = 0, fps = 0;
    double canvasScale = 0, pixelScale = 0;
    FramePart frame;
    bool operator==(const CommittedKey&) const = default;
};

struct PlaneKeyHash {
    std::size_t operator()(const PlaneKey& k) const noexcept
    {
        return valuehash::of(k.strokeID, k.sourceID, k.width, k.height, k.frame.hash());
    }
};
struct MergedKeyHash {
    std::size_t operator()(const MergedKey& k) const noexcept
    {
        return valuehash::of(idsHash(k.strokeIDs), k.sourceID ? std::hash<Uuid> {}(*k.sourceID) : 0, k.width,
            k.height, k.frame.hash());
    }
};

// The smallest rectangle with whole-number edges that contains r: x from 1.2 to 4.1 becomes 1 to
// 5, a width of 4.
QRectF integral(const QRectF& r)
{
    const double x0 = std::floor(r.left()), y0 = std::floor(r.top());
    const double x1 = std::ceil(r.right()), y1 = std::ceil(r.bottom());
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

// A pointer or dashed stroke keeps changing after it is complete, so full progress alone is not
// enough to reuse its plane.
bool cacheable(const VisibleStroke& v)
{
    return v.progress >= 1 && !v.stroke.isPointer && !StrokePlanes::isDashed(v.stroke);
}

// The geometry a frame's planes are drawn in.
struct Frame {
    // Held by reference, so a Frame must not outlive the FrameState it was built from.
    const FrameState& f;
    QRectF P; // photo pane
    QRectF PR; // photo rectangle
    QRectF I; // ink rectangle: where stroke coordinates 0…1 lie (a web page spans its whole length)
    QRectF B; // plane bound: the visible photo grown by a tenth of its smaller side
    std::optional<QTransform> viewport;
    double z = 1; // the usable viewport's zoom
    double zf = 1; // effective zoom of the ink
    double s = 1; // pixels per point
    FramePart key;

    Frame(const FrameState& frame, const QRectF& photoRect, double scale)
        : f(frame)
        , PR(photoRect)
        , s(scale)
    {
        P = f.layout.photoPane;
        I = PR;
        if (f.webWindow) {
            const double k = PR.height() / std::max(1.0, f.webWindow->viewportHeight);
            I = QRectF(
                PR.left(), PR.top() - f.webWindow->scrollY * k, PR.width(), f.webWindow->pageHeight * k);
        }
        QRectF bound = photoContentRect(f).value_or(PR);
        if (bound.isNull())
            bound = P;
        // A visible photo of 400 × 300 grows by 30 points on each side, which leaves room for ink
        // that runs over its edge.
        const double grow = 0.1 * std::min(bound.width(), bound.height());
        B = bound.adjusted(-grow, -grow, grow, grow);
        // With an unusable zoom the transform stays empty and z stays 1, so map() returns points
        // unchanged. The key below still takes the raw numbers, and a NaN among them keeps it from
        // matching any other key.
        if (f.viewport && std::isfinite(f.viewport->zoom) && f.viewport->zoom > 0) {
            viewport = viewportTransform(PR, P, *f.viewport);
            z = f.viewport->zoom;
        }
        zf = effectiveZoom(f.viewport);
        key.pane = P;
        key.photoRect = PR;
        if (f.viewport)
            key.viewport = std::vector<double> { f.viewport->zoom, f.viewport->cx, f.viewport->cy };
        key.web = webArray(f.webWindow);
    }

    QPointF map(const QPointF& p) const { return viewport ? viewport->map(p) : p; }

    // A transparent bitmap over `R` with `draw` given a painter in canvas points, clipped to
    // `clip` and under the viewport.
    std::optional<QImage> bitmap(
        const QRectF& R, const QRectF& clip, const std::function<void(QPainter&)>& draw) const
    {
        return offscreenRaster(R.width(), R.height(), s, [&](QPainter& p) {
            // The order matters: the clip is set while coordinates are still canvas points, and
            // the viewport is combined after it, so it moves what draw paints but not the clip.
            p.translate(-R.left(), -R.top());
            p.setClipRect(clip);
            if (viewport)
                p.setTransform(*viewport, true);
            draw(p);
        });
    }

    // The plane cut from a bitmap over R: its ink grown by the margin (`tight`), else all of R.
    std::optional<StrokeLayer> cut(const QImage& image, const QRectF& R, bool tight) const
    {
        // A bitmap without a single visible pixel gives no plane at all.
        const auto ink = StrokePlanes::inkPixelBounds(image);
        if (!ink)
            return std::nullopt;
        QRectF F = R;
        if (tight) {
            // Pixel bounds back to canvas points: at s = 2 with R at (10, 20), ink at pixel (40,
            // 60) sized 100 × 50 becomes (30, 50) sized 50 × 25.
            const QRectF t(
                R.left() + ink->x() / s, R.top() + ink->y() / s, ink->width() / s, ink->height() / s);
            const double m = StrokePlanes::inkMargin;
            // Rounding outward can step past R again, hence the second intersection.
            F = integral(t.adjusted(-m, -m, m, m).intersected(R)).intersected(R);
        }
        if (!(F.width() >= 1) || !(F.height() >= 1))
            return std::nullopt;
        const QPointF o = (F.topLeft() - R.topLeft()) * s;
        // QRect built from two points includes both corners, hence the - 1. At s = 1.5, an F that
        // starts 3 points into R and is 5 wide covers pixels 4.5 to 12, which gives columns 4 to
        // 11.
        const QRect crop = QRect(QPoint(int(std::floor(o.x())), int(std::floor(o.y()))),
            QPoint(int(std::ceil(o.x() + F.width() * s)) - 1, int(std::ceil(o.y() + F.height() * s)) - 1))
                               .intersected(image.rect());
        if (crop.isEmpty())
            return std::nullopt;
        StrokeLayer layer;
        // copy() allocates its own pixels, so a stored plane costs its crop and does not keep the
        // larger bitmap alive.
        layer.image = image.copy(crop);
        if (layer.image.isNull())
            return std::nullopt;
        layer.rect = F;
        // Starting values for a settled plane; strokePlane and drawnPlane set floats again for
        // pointer strokes, and planeOf replaces the rise.
        layer.rise = 1;
        layer.floats = true;
        return layer;
    }
};

} // namespace

struct StrokePlanes::State {
    explicit State(bool canonical)
        : cacheSourceInk(canonical)
        , planes(planeBudget, [](const StrokeLayer& l) { return imageBytes(l.image); })
        , merged(mergedBudget, [](const QImage& i) { return imageBytes(i); })
    { }

    // Besides going into each single-stroke pass, this decides whether planes() may use the
    // committed history; without it a long list takes the merged route.
    const bool cacheSourceInk;
    InkCompositor strokeCompositor;
    InkCompositor committedStageCompositor;

    // Held for lookups and stores but not while drawing, so two threads that miss the same key may
    // both draw its plane.
    std::mutex lock;
    RenderImageCache<PlaneKey, StrokeLayer, PlaneKeyHash> planes; // guarded by lock
    RenderImageCache<MergedKey, QImage, MergedKeyHash> merged; // guarded by lock
    // The inner optional also remembers that a key gave no plane, so a history without visible ink
    // is not drawn again for every frame.
    std::optional<std::pair<CommittedKey, std::optional<StrokeLayer>>> committed; // guarded by lock
    std::atomic<std::int64_t> drawn { 0 };
};

namespace {

// How far a stroke has risen: 0 up to its start, 1 once the span has passed, linear between.
double riseOf(const Stroke& stroke, const FrameState& f)
{
    double span = StrokePlanes::riseSeconds;
    if (f.webWindow) {
        // Under a web window the rise ends no later than the stroke itself: where riseSeconds is
        // longer, a stroke from 2.0 to 2.1 s is half risen at 2.05.
        span = std::min(span, stroke.tEnd - stroke.tStart);
        if (!(span > 0))
            span = std::numeric_limits<double>::denorm_min();
    }
    return std::clamp((f.t - stroke.tStart) / span, 0.0, 1.0);
}

// Estimates where the ink can reach, draws just that rectangle, then cuts it down to the pixels
// found. The estimate may be too large at little cost, but ink outside it would be lost.
std::optional<StrokeLayer> strokePlane(
    StrokePlanes::State& st, const Frame& frame, const VisibleStroke& v, int index)
{
    const FrameState& f = frame.f;
    const Stroke& stroke = v.stroke;
    if (!(frame.P.width() > 0) || !(frame.P.height() > 0))
        return std::nullopt;

    // Where the ink can reach, under the viewport.
    std::optional<QRectF> b;
    double margin = StrokePlanes::inkMargin;
    if (std::holds_alternative<NotePane>(stroke.pane)) {
        // Mapping one corner and multiplying the size by the zoom relies on the viewport being an
        // even zoom with a shift, without rotation.
        if (const auto bounds = InkCompositor::inkBounds(stroke, frame.I); bounds && !bounds->isNull())
            b = QRectF(frame.map(bounds->topLeft()), bounds->size() * frame.z);
    }
    // Strokes of other panes, and those with no usable bounds, are measured from their points
    // instead. No drawable point at this time means no plane.
    if (!b) {
        const auto points = ink::drawablePoints(stroke.points, f.t);
        if (points.empty())
            return std::nullopt;
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (const StrokePoint& p : points) {
            const QPointF q = frame.map(
                QPointF(frame.I.left() + p.x * frame.I.width(), frame.I.top() + p.y * frame.I.height()));
            x0 = std::min(x0, q.x());
            y0 = std::min(y0, q.y());
            x1 = std::max(x1, q.x());
            y1 = std::max(y1, q.y());
        }
        b = QRectF(QPointF(x0, y0), QPointF(x1, y1));
        // The points mark the line's middle, so its width needs room around them. At zoom 2, an
        // ink rectangle 500 wide and a unit width of 0.004 the margin is 2 · 2 · 500 · 0.004 + 8 =
        // 16 points, unless inkMargin is larger.
        margin = std::max(
            StrokePlanes::inkMargin, 2 * frame.z * frame.I.width() * ink::unitWidth(stroke.style.width) + 8);
    }
    // Intersecting with the plane bound keeps the bitmap small at a high zoom; a stroke wholly
    // outside it ends here without a plane.
    const QRectF grown = b->adjusted(-margin, -margin, margin, margin).intersected(frame.B);
    if (grown.isEmpty() || !ink::finiteRect(grown))
        return std::nullopt;
    const QRectF R = integral(grown);

    const InkPass pass { false, st.cacheSourceInk, frame.B, f.t, frame.I, frame.s, frame.zf };
    const std::vector<VisibleStroke> one { v };
    const auto image = frame.bitmap(
        R, frame.B, [&](QPainter& p) { StrokeDrawing::drawStrokes(one, st.strokeCompositor, p, pass); });
    // Counts attempts, so a bitmap that could not be made is included.
    ++st.drawn;
    if (!image)
        return std::nullopt;
    // Dashes march and the laser fades along the whole stroke: those keep the whole rectangle.
    auto plane = frame.cut(*image, R, !(StrokePlanes::isDashed(stroke) || stroke.isPointer));
    if (!plane)
        return std::nullopt;
    plane->order = index;
    plane->floats = !stroke.isPointer;
    return plane;
}

std::optional<StrokeLayer> drawnPlane(
    StrokePlanes::State& st, const Frame& frame, const std::vector<VisibleStroke>& strokes)
{
    const QRectF R = integral(frame.B);
    if (!(R.width() > 1) || !(R.height() > 1) || !ink::finiteRect(R))
        return std::nullopt;
    // The second value is true here where strokePlane passes cacheSourceInk. The two agree,
    // because planes() reaches this code only when cacheSourceInk is set.
    const InkPass pass { false, true, frame.B, frame.f.t, frame.I, frame.s, frame.zf };
    const auto image = frame.bitmap(R, frame.B,
        [&](QPainter& p) { StrokeDrawing::drawStrokes(strokes, st.committedStageCompositor, p, pass); });
    ++st.drawn;
    if (!image)
        return std::nullopt;
    auto plane = frame.cut(*image, R, true);
    // One pointer stroke among them is enough to keep the whole plane from floating.
    if (plane)
        plane->floats = std::none_of(
            strokes.begin(), strokes.end(), [](const VisibleStroke& v) { return v.stroke.isPointer; });
    return plane;
}

std::optional<StrokeLayer> committedPlane(StrokePlanes::State& st, const Frame& frame,
    const std::vector<VisibleStroke>& strokes, const RenderCanvas& canvas)
{
    const auto ids = settledStrokeIDs(strokes, frame.f.t);
    if (!ids)
        return drawnPlane(st, frame, strokes); // something still moves: drawn every frame
    const CommittedKey key { *ids, frame.f.sourceID, canvas.width, canvas.height, canvas.fps, canvas.scale,
        frame.s, frame.key };
    {
        std::lock_guard guard(st.lock);
        if (st.committed && st.committed->first == key)
            return st.committed->second;
    }
    auto plane = drawnPlane(st, frame, strokes);
    std::lock_guard guard(st.lock);
    // There is a single slot, so a new key replaces the previous plane. It is written after the
    // drawing, which runs outside the lock.
    st.committed = std::pair { key, plane };
    return plane;
}

std::optional<StrokeLayer> mergedPlane(StrokePlanes::State& st, const Frame& frame,
    const std::vector<StrokeLayer>& older, std::vector<Uuid> ids, bool unsettled, std::int64_t pixelW,
    std::int64_t pixelH)
{
    QRectF united;
    for (const StrokeLayer& l : older)
        united = united.isNull() ? l.rect : united.united(l.rect);
    const QRectF R = integral(united);
    const MergedKey key { std::move(ids), frame.f.sourceID, pixelW, pixelH, frame.key };
    auto result = [&](QImage image) {
        StrokeLayer l;
        l.image = std::move(image);
        l.rect = R;
        l.order = 0;
        // The merged bitmap counts as fully risen whatever the rise of the planes inside it.
        l.rise = 1;
        l.floats = true;
        return l;
    };
    // The key cannot tell two moments of a changing stroke apart, so an unsettled merge is neither
    // looked up nor stored.
    if (!unsettled) {
        std::lock_guard guard(st.lock);
        if (auto hit = st.merged.value(key))
            return result(std::move(*hit));
    }
    const auto image = offscreenRaster(R.width(), R.height(), frame.s, [&](QPainter& p) {
        p.translate(-R.left(), -R.top());
        // Oldest first, so newer ink covers older ink as it would in separate planes.
        for (const StrokeLayer& l : older)
            p.drawImage(l.rect, l.image);
    });
    ++st.drawn;
    if (!image)
        return std::nullopt;
    if (!unsettled) {
        std::lock_guard guard(st.lock);
        st.merged.insert(*image, key);
    }
    return result(*image);
}

} // namespace

StrokePlanes::StrokePlanes(bool cacheSourceInk)
    : m_state(std::make_unique<State>(cacheSourceInk))
{ }
// Defined here because unique_ptr needs the complete State to delete it.
StrokePlanes::~StrokePlanes() = default;

std::int64_t StrokePlanes::planesDrawn() const
{
    return m_state->drawn.load();
}

bool StrokePlanes::isDashed(const Stroke& stroke)
{
    // settledStrokeIDs repeats these two tests. If they drift apart, a stroke treated as dashed
    // here could be frozen into the committed plane.
    return stroke.style.penID == "dashed" || stroke.colourRole == ColourRole::mistake;
}

std::optional<QRect> StrokePlanes::inkPixelBounds(const QImage& image)
{
    // The rows below are read as QRgb, so a bitmap in another format is answered as if it held no
    // ink.
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied)
        return std::nullopt;
    int minX = image.width(), minY = -1, maxX = -1, maxY = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 0) {
                if (first < 0)
                    first = x;
                last = x;
            }
        if (first < 0)
            continue;
        if (minY < 0)
            minY = y;
        maxY = y;
        minX = std::min(minX, first);
        maxX = std::max(maxX, last);
    }
    if (minY < 0)
        return std::nullopt;
    // Both ends count: ink at just the pixels (3, 2) and (7, 5) gives a rectangle at (3, 2) sized
    // 5 × 4.
    return QRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

std::vector<StrokeLayer> StrokePlanes::planes(const FrameState& f, const RenderCanvas& canvas, double scale)
{
    const auto& pr = f.layout.photoRect;
    // The negated comparisons also turn away a NaN size or scale.
    if (!pr || !(pr->width() > 1) || !(pr->height() > 1) || f.photoStrokes.empty() || !std::isfinite(scale)
        || !(scale > 0))
        return {};
    std::int64_t pixelW = 0, pixelH = 0;
    try {
        pixelW = canvas.pixelWidth();
        pixelH = canvas.pixelHeight();
    } catch (const CanvasSizeError&) {
        return {};
    }
    State& st = *m_state;
    const Frame frame(f, *pr, scale);
    const auto& strokes = f.photoStrokes;
    const int n = int(strokes.size());

    // One stroke's plane: cached once settled, with the rise always of this frame.
    auto planeOf = [&](int i) -> std::optional<StrokeLayer> {
        const VisibleStroke& v = strokes[std::size_t(i)];
        const PlaneKey key { v.stroke.id, v.stroke.sourceID, pixelW, pixelH, frame.key };
        const bool keep = cacheable(v);
        std::optional<StrokeLayer> plane;
        if (keep) {
            std::lock_guard guard(st.lock);
            plane = st.planes.value(key);
        }
        if (!plane) {
            plane = strokePlane(st, frame, v, i);
            // A missing plane is not remembered, so such a stroke is tried again on the next call.
            if (!plane)
                return std::nullopt;
            if (keep) {
                std::lock_guard guard(st.lock);
                st.planes.insert(plane, key);
            }
        }
        // Set after the store and also on a hit, so a reused plane does not carry the rise of the
        // frame that drew it.
        plane->rise = riseOf(v.stroke, f);
        return plane;
    };

    std::vector<StrokeLayer> out;
    // Long lessons: the history older than the last 23 strokes as one committed plane.
    if (n >= committedFrom && st.cacheSourceInk) {
        // Of 100 strokes taken this way, 0 to 76 share the committed plane and 77 to 99 keep their
        // own. committedFrom must not be below singlePlanes, or the range would end before it
        // begins.
        const std::vector<VisibleStroke> older(strokes.begin(), strokes.end() - singlePlanes);
        if (auto committed = committedPlane(st, frame, older, canvas))
            out.push_back(std::move(*committed));
        for (int i = n - singlePlanes; i < n; ++i)
            if (auto plane = planeOf(i))
                out.push_back(std::move(*plane));
        return out;
    }

    std::vector<int> strokeOf; // the stroke behind each plane
    for (int i = 0; i < n; ++i)
        if (auto plane = planeOf(i)) {
            out.push_back(std::move(*plane));
            // Strokes without a plane leave gaps, so a position in `out` is not a stroke index;
            // this list runs parallel to `out` to translate.
            strokeOf.push_back(i);
        }
    if (int(out.size()) <= mergedAbove)
        return out;
    // Too many planes: the older ones composed into one. Its key names every stroke up to the
    // last one it holds (those without a plane too), so a cached merge always shows its strokes.
    const std::size_t k = out.size() - singlePlanes;
    std::vector<Uuid> ids;
    bool unsettled = false;
    // If 40 strokes give 39 planes because stroke 5 has none, k is 16 and plane 15 belongs to
    // stroke 16, so the key lists the 17 strokes 0 to 16. mergedAbove must be at least
    // singlePlanes, or k - 1 would fall below 0.
    for (int i = 0; i <= strokeOf[k - 1]; ++i) {
        const VisibleStroke& v = strokes[std::size_t(i)];
        ids.push_back(v.stroke.id);
        unsettled = unsettled || !cacheable(v);
    }
    // Copied rather than moved, because `out` is returned whole when the merge fails; the images
    // share their pixels, so the copies are cheap.
    const std::vector<StrokeLayer> older(out.begin(), out.begin() + std::ptrdiff_t(k));
    auto merged = mergedPlane(st, frame, older, std::move(ids), unsettled, pixelW, pixelH);
    if (!merged)
        return out;
    std::vector<StrokeLayer> result { std::move(*merged) };
    // Until now the orders were stroke indices; they are renumbered to follow the merged plane's
    // 0.
    std::int64_t order = 1;
    for (std::size_t i = k; i < out.size(); ++i) {
        result.push_back(std::move(out[i]));
        result.back().order = order++;
    }
    return result;
}

void widenForMotion(std::vector<StrokeLayer>& planes, const FrameState& f)
{
    if (f.viewportMotion.empty())
        return;
    const QRectF& P = f.layout.photoPane;
    for (StrokeLayer& plane : planes) {
        if (plane.image.isNull() || !(plane.rect.width() > 0))
            continue;
        // Pixels per point, taken from the plane itself since no scale is passed in.
        const double k = plane.image.width() / plane.rect.width();
        // 2.5 % of the pane's smaller side: a pane of 700 × 410 at 2 pixels per point gives 20.5,
        // rounded up to 21 pixels or 10.5 points a side.
        const double margin = std::ceil(std::min(P.width(), P.height()) * 0.025 * k);
        // A plane whose margin is unusable stays as it was, without motion, and the others go on.
        if (!std::isfinite(margin) || margin < 0 || margin > 4096)
            continue;
        const int m = int(margin);
        QImage wide(
            plane.image.width() + 2 * m, plane.image.height() + 2 * m, QImage::Format_ARGB32_Premultiplied);
        if (wide.isNull())
            continue;
        wide.fill(Qt::transparent);
        {
            // The inner scope ends the painter before `wide` is read below.
            QPainter p(&wide);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(QPoint(m, m), plane.image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
        const double grow = m / k;
        // The rectangle must grow before the next call, which is given it as the area the widened
        // bitmap covers.
        plane.rect.adjust(-grow, -grow, grow, grow);
        plane.image = applyBaseMotion(wide, f, std::nullopt, plane.rect);
    }
}

} // namespace glyphory::flat
