/*
 * Turns pen strokes into transparent images, whole or as they stood at a playback time. The main
 * image() splits its strokes into finished and still growing ones, keeps the finished ones as a
 * cached picture that it extends when strokes are appended, and paints the growing ones over a
 * copy. canonicalImage() calls it with a page of fixed width and a stepped density, so that nearby
 * target sizes share one cached picture. One lock per instance guards picture cache and
 * parsed-stroke memo, another the process-wide bounds; both are released before painting.
 */
#include "render/ink/InkCompositor.h"

#include "render/ink/InkInput.h"
#include "render/ink/SerialPainting.h"
#include "render/scene/PaneLayout.h"
#include "render/scene/ValueHash.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {

// An entry whose bounds are empty is a result too: it records that the stroke has none, so the
// question is not worked out again.
struct BoundsEntry {
    std::uint64_t data = 0;
    std::optional<PenModel::UnitBounds> bounds;
    std::int64_t cost = 0;
};

// The drawing-bounds cache of the whole process: stroke id → bounds, valid while the data hash
// matches. Its lock is held only for a lookup or a store.
struct BoundsCache {
    std::mutex lock;
    RenderImageCache<Uuid, BoundsEntry> cache { InkCompositor::cacheBudget,
        [](const BoundsEntry& e) { return e.cost; } };
};

BoundsCache& boundsCache()
{
    static BoundsCache shared;
    return shared;
}

// Looks up by stroke id, and a different data hash counts as a miss, so an edited stroke is
// measured afresh and stored under the same id. The measuring runs between the two locks, so two
// threads missing together both do it.
std::optional<PenModel::UnitBounds> unitBounds(const Stroke& stroke, std::uint64_t data)
{
    BoundsCache& shared = boundsCache();
    {
        const std::lock_guard guard(shared.lock);
        if (const auto hit = shared.cache.value(stroke.id); hit && hit->data == data)
            return hit->bounds;
    }
    BoundsEntry entry { data, PenModel::unitBounds(stroke), 0 };
    // Charged by the ink behind the entry; the added 64 makes even a stroke without points count
    // against the budget.
    entry.cost = std::int64_t(stroke.points.size() * sizeof(StrokePoint))
        + std::int64_t(stroke.pkDrawing ? stroke.pkDrawing->size() : 0) + 64;
    // Copied out first, because the entry is moved into the cache below.
    const auto bounds = entry.bounds;
    const std::lock_guard guard(shared.lock);
    shared.cache.insert(std::move(entry), stroke.id);
    return bounds;
}

// Unit bounds laid out in `rect` (points).
QRectF placedBounds(const PenModel::UnitBounds& b, const QRectF& rect)
{
    // The pad is a fraction of the width on both axes, so the margin is equal all round: a pad of
    // 0.01 in a 200 by 100 rect gives 2 points on each side.
    const double pad = b.pad * rect.width();
    return QRectF(QPointF(rect.x() + b.minX * rect.width() - pad, rect.y() + b.minY * rect.height() - pad),
        QPointF(rect.x() + b.maxX * rect.width() + pad, rect.y() + b.maxY * rect.height() + pad));
}

// The pixel size of an image covering `v` at `s`.
QSize pixelSize(const QRectF& v, double s)
{
    // Rounds to the nearest pixel but never below 1, so a sliver 0.3 points wide at scale 1 still
    // gets a column.
    return { int(std::max<std::int64_t>(1, std::llround(v.width() * s))),
        int(std::max<std::int64_t>(1, std::llround(v.height() * s))) };
}

std::optional<QImage> paint(const std::vector<const Stroke*>& kept,
    const std::vector<std::vector<StrokePoint>>& points, const QRectF& rect, const QRectF& v, double s,
    std::optional<QImage> base);

// Draws the strokes (complete) over V at s: onto `base` when given (copied first only when
// someone else still holds it), else onto a clear image. None when no stroke has a drawable
// point (and no base was given).
std::optional<QImage> drawStrokes(const std::vector<const Stroke*>& strokes, const QRectF& rect,
    const QRectF& v, double s, std::optional<QImage> base)
{
    // points[i] belongs to kept[i]; the two lists grow together and skip the same strokes.
    std::vector<std::vector<StrokePoint>> points;
    std::vector<const Stroke*> kept;
    for (const Stroke* stroke : strokes) {
        if (!PenModel::leavesInk(*stroke))
            continue;
        auto p = ink::drawablePoints(stroke->points);
        if (p.empty())
            continue;
        points.push_back(std::move(p));
        kept.push_back(stroke);
    }
    // With nothing to add, a given base comes back unchanged.
    if (kept.empty())
        return base;
    std::optional<QImage> out;
    ink::paintSerially([&] { out = paint(kept, points, rect, v, s, std::move(base)); });
    return out;
}

std::optional<QImage> paint(const std::vector<const Stroke*>& kept,
    const std::vector<std::vector<StrokePoint>>& points, const QRectF& rect, const QRectF& v, double s,
    std::optional<QImage> base)
{
    QImage image;
    if (base) {
        image = std::move(*base); // the painter detaches it when shared
    } else {
        const QSize size = pixelSize(v, s);
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        if (!image.isNull())
            image.fill(Qt::transparent);
    }
    // A QImage is null when its memory could not be allocated.
    if (image.isNull())
        return std::nullopt;
    QPainter painter(&image);
    for (std::size_t i = 0; i < kept.size(); ++i)
        PenModel::draw(painter, image.rect(), *kept[i], points[i], rect, v.topLeft(), s);
    // The painter has to let go of the image before it is handed out.
    painter.end();
    return image;
}

} // namespace

// Position, size and scale are compared exactly, so even a slight zoom asks for another picture.
bool InkCompositor::CacheKey::operator==(const CacheKey& o) const
{
    return sourceID == o.sourceID && pane == o.pane && x == o.x && y == o.y && width == o.width
        && height == o.height && scale == o.scale && sameRect(visible, o.visible);
}

std::size_t InkCompositor::CacheKeyHash::operator()(const CacheKey& k) const noexcept
{
    // Panes other than a NotePane share one hash value; equality still compares the pane itself,
    // so this costs at most a collision.
    const std::size_t pane = std::holds_alternative<NotePane>(k.pane)
        ? std::hash<Uuid> {}(std::get<NotePane>(k.pane).pageID)
        : 0x9a11;
    return valuehash::of(
        k.sourceID, pane, k.x, k.y, k.width, k.height, k.scale, valuehash::ofRect(k.visible));
}

InkCompositor::InkCompositor()
    : m_cache(cacheBudget, [](const Committed& c) {
        return imageBytes(c.image) + std::int64_t(c.ids.size() * sizeof(StrokeTag));
    })
{ }

bool InkCompositor::drawsWithPenModel(const Stroke& stroke)
{
    return stroke.pkDrawing.has_value() && PenModel::kind(stroke.style.penID).has_value();
}

std::size_t InkCompositor::cachedCount() const
{
    const std::lock_guard guard(m_lock);
    return m_cache.count();
}

// Remembers one stroke, which suits successive frames of the same growing stroke. The shared
// pointer keeps the points alive for a caller while another thread replaces the memo.
std::shared_ptr<const std::vector<StrokePoint>> InkCompositor::parsedStroke(
    const Stroke& stroke, std::uint64_t data)
{
    {
        const std::lock_guard guard(m_lock);
        if (m_memo && m_memo->first.first == stroke.id && m_memo->first.second == data)
            return m_memo->second;
    }
    auto points = std::make_shared<const std::vector<StrokePoint>>(ink::drawablePoints(stroke.points));
    const std::lock_guard guard(m_lock);
    m_memo.emplace(std::pair { stroke.id, data }, points);
    return points;
}

std::optional<QImage> InkCompositor::image(const std::vector<Stroke>& strokes, std::optional<double> t,
    const QRectF& rect, double scale, std::optional<QRectF> visibleRect)
{
    std::vector<const Stroke*> refs;
    refs.reserve(strokes.size());
    for (const Stroke& s : strokes)
        refs.push_back(&s);
    return image(Strokes(refs), t, rect, scale, visibleRect);
}

std::optional<QImage> InkCompositor::image(Strokes strokes, std::optional<double> t, const QRectF& rect,
    double scale, std::optional<QRectF> visibleRect)
{
    if (!ink::usableRect(rect, 1) || !(scale > 0) || !std::isfinite(scale) || (t && !std::isfinite(*t)))
        return std::nullopt;
    const QRectF v = visibleRect.value_or(rect);
    if (!ink::usableRect(v))
        return std::nullopt;

    // Without t everything is committed. With t = 3, strokes ending at 2.5 or 3.0 are committed
    // and one ending at 3.2 is live. Live ink is painted last, wherever it stood in the input.
    std::vector<const Stroke*> committed, live;
    // The first drawable stroke lends its source and pane to the cache key, so the strokes of one
    // call should share both.
    const Stroke* first = nullptr;
    for (const Stroke* s : strokes) {
        if (!drawsWithPenModel(*s))
            continue;
        if (!first)
            first = s;
        (t && s->tEnd > *t ? live : committed).push_back(s);
    }
    if (!first)
        return std::nullopt;

    // The square root keeps width times height within maxPixels, the second term keeps the longer
    // side within maxSide. The key takes this reduced scale, so requests beyond the caps share one
    // entry.
    const double s = std::min({ std::sqrt(maxPixels / (v.width() * v.height())),
        maxSide / std::max(v.width(), v.height()), scale });
    if (!(s > 0) || !std::isfinite(s))
        return std::nullopt;

    const CacheKey key { first->sourceID, first->pane, rect.x(), rect.y(), rect.width(), rect.height(), s,
        v };
    // The tags list id and content in drawing order, so an edited, removed or reordered stroke no
    // longer matches the cached picture.
    std::vector<StrokeTag> ids;
    ids.reserve(committed.size());
    for (const Stroke* c : committed)
        ids.push_back({ c->id, ink::strokeDataHash(*c) });

    // The committed image: cached, extended in place, or drawn in full.
    std::optional<QImage> base;
    std::optional<Committed> hit;
    {
        const std::lock_guard guard(m_lock);
        hit = m_cache.value(key);
    }
    // When nothing is committed yet, neither branch runs: base stays empty and the cached entry is
    // left for a later time.
    if (hit && hit->ids == ids) {
        base = hit->image;
    } else if (!committed.empty()) {
        // With 10 strokes cached and 12 wanted, only the last 2 are drawn if the first 10 match.
        // Going back from 12 to 10 redraws in full. The size test must precede std::equal, which
        // reads as many tags from ids as the hit has.
        if (hit && hit->ids.size() >= incrementalFrom && hit->ids.size() < ids.size()
            && std::equal(hit->ids.begin(), hit->ids.end(), ids.begin())) {
            // Only appended: the new strokes drawn onto the cached image give the pixels a full
            // redraw would, at the cost of the new strokes alone. The entry leaves the cache
            // first so that, when no caller still holds the picture, it is drawn on in place
            // (a thread looking it up meanwhile misses and draws in full).
            {
                const std::lock_guard guard(m_lock);
                m_cache.insert(std::nullopt, key);
            }
            const std::vector<const Stroke*> added(
                committed.begin() + std::ptrdiff_t(hit->ids.size()), committed.end());
            base = drawStrokes(added, rect, v, s, std::move(hit->image));
        } else {
            base = drawStrokes(committed, rect, v, s, std::nullopt);
        }
        // Added strokes that leave no ink still store the picture under the longer list, so the
        // next call hits directly. The stored image shares its pixels with the returned one.
        if (base) {
            const std::lock_guard guard(m_lock);
            m_cache.insert(Committed { ids, *base }, key);
        }
    }
    if (live.empty())
        return base;

    // Live strokes: cut to their points drawn by t and drawn over the committed image, each
    // only within its own bounds plus 2 pixels.
    const QSize size = pixelSize(v, s);
    const QRect whole(QPoint(0, 0), size);
    struct Tile {
        const Stroke* stroke;
        std::vector<StrokePoint> cut;
        QRect pixels;
    };
    std::vector<Tile> tiles;
    for (const Stroke* stroke : live) {
        if (!PenModel::leavesInk(*stroke))
            continue;
        const auto parsed = parsedStroke(*stroke, ink::strokeDataHash(*stroke));
        std::vector<StrokePoint> cut;
        // t has a value here, since without it no stroke is live.
        for (const StrokePoint& p : *parsed)
            if (p.t <= *t)
                cut.push_back(p);
        if (cut.size() < 2)
            continue;
        // Measured from the cut points rather than the cached bounds, which cover the whole
        // stroke.
        const auto bounds = PenModel::unitBounds(stroke->style, cut);
        if (!bounds)
            continue;
        // Dividing by s turns pixels into points: at s = 4 the 2 pixels are 0.5 points.
        const QRectF b = placedBounds(*bounds, rect).adjusted(-2 / s, -2 / s, 2 / s, 2 / s);
        const QRectF inPixels((b.x() - v.x()) * s, (b.y() - v.y()) * s, b.width() * s, b.height() * s);
        if (!ink::finiteRect(inPixels))
            continue;
        // Clipping before the conversion to integers keeps far-off ink from overflowing them.
        // Alignment then rounds outwards, so 10.3 to 40.6 becomes 10 to 41.
        const QRect q = inPixels.intersected(QRectF(whole)).toAlignedRect().intersected(whole);
        if (q.width() < 1 || q.height() < 1)
            continue;
        tiles.push_back({ stroke, std::move(cut), q });
    }
    if (tiles.empty())
        return base;
    std::optional<QImage> out;
    ink::paintSerially([&] {
        // The deep copy keeps live ink out of the cached pixels, and leaves base intact as the
        // result if this allocation fails.
        QImage image = base ? base->copy() : QImage(size, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return;
        if (!base)
            image.fill(Qt::transparent);
        QPainter painter(&image);
        for (const Tile& tile : tiles)
            PenModel::draw(painter, tile.pixels, *tile.stroke, tile.cut, rect, v.topLeft(), s);
        painter.end();
        out = std::move(image);
    });
    return out ? out : base;
}

std::optional<InkCompositor::Placed> InkCompositor::canonicalImage(Strokes strokes, std::optional<double> t,
    const QRectF& rect, double scale, std::optional<QRectF> visibleRect)
{
    if (!ink::usableRect(rect, 1) || !(scale > 0) || !std::isfinite(scale))
        return std::nullopt;
    // Rounding the page height to 1/64 unit absorbs tiny changes in the target's proportions,
    // which would otherwise change the cache key.
    const double hc = std::round(canonicalWidth * rect.height() / rect.width() * 64) / 64;
    if (!(hc > 0) || !std::isfinite(hc))
        return std::nullopt;
    // Powers of two from 1 to 4096: past that the image cap decides anyway.
    const double density = std::max(rect.width() * scale / canonicalWidth, 1.0);
    // Rounds the density up to a power of two: 3 becomes 4, 4 stays 4, 5 becomes 8. Zooming within
    // one step therefore reuses the same picture.
    const double bucket = std::exp2(std::min(12.0, std::ceil(std::log2(density))));
    const QRectF page(0, 0, canonicalWidth, hc);

    // Unites the bounds of whole strokes, whatever t is, so the crop and with it the cache key
    // hold still while a stroke is being played.
    QRectF u;
    for (const Stroke* s : strokes) {
        if (!drawsWithPenModel(*s))
            continue;
        if (const auto b = unitBounds(*s, ink::strokeDataHash(*s)))
            u = u.united(placedBounds(*b, page));
    }
    if (u.isEmpty() || !ink::finiteRect(u))
        return std::nullopt;

    const double k = rect.width() / canonicalWidth; // canonical units → target points
    QRectF vc = page;
    if (visibleRect) {
        if (!ink::finiteRect(*visibleRect))
            return std::nullopt;
        // Moves the visible part into page units: with k = 2 and rect.x() = 100, a visible x of
        // 300 becomes 100.
        vc = QRectF((visibleRect->x() - rect.x()) / k, (visibleRect->y() - rect.y()) / k,
            visibleRect->width() / k, visibleRect->height() / k);
    }
    const QRectF grown = u.adjusted(-2 / bucket, -2 / bucket, 2 / bucket, 2 / bucket);
    const QRectF inBucket(
        grown.x() * bucket, grown.y() * bucket, grown.width() * bucket, grown.height() * bucket);
    // Up to this size a double still holds whole numbers exactly, which floor and ceil below rely
    // on.
    if (!ink::finiteRect(inBucket) || std::abs(inBucket.x()) > 1e15 || std::abs(inBucket.y()) > 1e15
        || inBucket.width() > 1e15 || inBucket.height() > 1e15)
        return std::nullopt;
    // Snaps outwards to whole pixels: at bucket 4, ink from 10.3 to 20.1 spans 41.2 to 80.4,
    // widens to 41 to 81, and gives a crop from 10.25 to 20.25.
    const double left = std::floor(inBucket.left()), top = std::floor(inBucket.top());
    const double right = std::ceil(inBucket.right()), bottom = std::ceil(inBucket.bottom());
    const QRectF crop = QRectF(left / bucket, top / bucket, (right - left) / bucket, (bottom - top) / bucket)
                            .intersected(vc);
    if (crop.isEmpty())
        return std::nullopt;
    auto picture = image(strokes, t, page, bucket, crop);
    if (!picture)
        return std::nullopt;
    // The placement is in target points, so it holds even when image() lowered the density to meet
    // its caps.
    return Placed { std::move(*picture),
        QRectF(rect.x() + crop.x() * k, rect.y() + crop.y() * k, crop.width() * k, crop.height() * k) };
}

// Covers the whole stroke including its pad, regardless of playback time, in the coordinates of
// rect.
std::optional<QRectF> InkCompositor::inkBounds(const Stroke& stroke, const QRectF& rect)
{
    if (!drawsWithPenModel(stroke) || !ink::finiteRect(rect))
        return std::nullopt;
    const auto b = unitBounds(stroke, ink::strokeDataHash(stroke));
    if (!b)
        return std::nullopt;
    return placedBounds(*b, rect);
}

} // namespace glyphory
