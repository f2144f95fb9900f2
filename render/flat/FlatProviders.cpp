// The rasters a flat renderer makes on request: photo ink, notes pane, media window and the
// visible photo picture of a stage swipe.

#include "render/flat/BaseMotion.h"
#include "render/flat/FlatDrawing.h"
#include "render/flat/FlatRendererCore.h"
#include "render/flat/FrameGeometry.h"
#include "render/media/Rounding.h"
#include "render/video/RenderProfile.h"

#include <cmath>
#include <iterator>

namespace glyphory {

using namespace flat;

// One flag decides both the canonical ink and the stroke planes. The raster cache weighs an entry
// by the bytes of its image.
FlatRenderer::Core::Core(bool canonical)
    : cacheSourceInk(canonical)
    , strokePlanes(canonical)
    , rasters(rasterBudget, [](const SlotEntry& e) { return imageBytes(e.image); })
{ }

// The slot is the cache's key and the full raster key lies inside the entry, so a raster made for
// another frame state in the same slot counts as a miss.
std::optional<QImage> FlatRenderer::Core::lookUp(RasterSlot slot, const RasterKey& key)
{
    std::lock_guard guard(lock);
    auto entry = rasters.value(slot);
    if (entry && entry->key == key)
        return entry->image;
    return std::nullopt;
}

// The lock covers only the insertion, and lookUp releases it before any drawing starts. Two
// threads that miss at once therefore each draw the raster.
void FlatRenderer::Core::store(RasterSlot slot, const RasterKey& key, const QImage& image)
{
    std::lock_guard guard(lock);
    rasters.insert(SlotEntry { key, image }, slot);
}

std::optional<QImage> FlatRenderer::Core::photoInkRaster(
    const FrameState& f, const std::optional<RasterKey>& key, int width, int height, double scale)
{
    const bool timing = RenderProfile::enabled();
    const double start = timing ? RenderProfile::now() : 0;
    std::optional<QImage> image;
    // Without a key the raster is neither looked up nor stored, just drawn for this call.
    if (key)
        image = lookUp(RasterSlot::photoInk, *key);
    if (!image) {
        image = offscreenRaster(width, height, scale, [&](QPainter& p) {
            drawBase(f, p, InkTarget { compositor, cacheSourceInk, scale });
        });
        if (!image) {
            if (timing)
                RenderProfile::record("flat: photoInk", start);
            return std::nullopt;
        }
        if (key)
            store(RasterSlot::photoInk, *key, *image);
    }
    // The blur comes after the store, so the cache holds the sharp ink and a hit is blurred anew
    // with this frame's motion samples.
    QImage out = applyBaseMotion(*image, f, f.layout.photoPane, QRectF(0, 0, width, height));
    if (timing)
        RenderProfile::record("flat: photoInk", start);
    return out;
}

std::optional<QImage> FlatRenderer::Core::notesRaster(
    const FrameState& f, const std::optional<RasterKey>& key, int width, int height, double scale)
{
    if (key)
        if (auto hit = lookUp(RasterSlot::notes, *key))
            return hit;
    // The pane goes first because the ink lies on top of it. No blur follows: the two drawers
    // average the note viewport's samples themselves.
    auto image = offscreenRaster(width, height, scale, [&](QPainter& p) {
        drawNotesPane(f, p, true, scale);
        drawNotes(f, p, InkTarget { compositor, cacheSourceInk, scale });
    });
    if (image && key)
        store(RasterSlot::notes, *key, *image);
    return image;
}

std::optional<QImage> FlatRenderer::Core::mediaWindowRaster(
    const FrameState& f, const RasterKey& base, const QRectF& window, double scale, double maxPixels)
{
    // Snapped to the pixel grid so that a window moving by less than half a pixel reuses it.
    const double s1 = std::max(1.0, scale);
    // At scale 2 an edge at 10.3 becomes round(20.6) / 2 = 10.5. Scales under 1 snap to whole
    // points.
    auto snap = [&](double v) { return double(roundedSaturating(v * s1)) / s1; };
    const QRectF W(snap(window.left()), snap(window.top()), snap(window.width()), snap(window.height()));
    // Tested after snapping, since a thin window can round to nothing: 0.2 wide at scale 2 gives
    // round(0.4) = 0.
    if (!(W.width() > 0) || !(W.height() > 0) || !std::isfinite(scale) || !(scale > 0))
        return std::nullopt;
    // The key takes the snapped window, not the requested one; otherwise tiny movements would
    // never match the stored raster.
    RasterKey key = base;
    key.windowX = W.left();
    key.windowY = W.top();
    key.windowWidth = W.width();
    key.windowHeight = W.height();
    if (auto hit = lookUp(RasterSlot::mediaWindow, key))
        return applyBaseMotion(*hit, f, std::nullopt, W);
    // A window far larger than the frame (a broken or hostile zoom) is refused, not allocated.
    const auto pw = pixelSide(W.width(), scale), ph = pixelSide(W.height(), scale);
    // Multiplied as doubles, so two large sides cannot overflow an integer before the comparison.
    if (!pw || !ph || double(*pw) * double(*ph) > maxPixels)
        return std::nullopt;
    QImage image(*pw, *ph, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(scale, scale);
        p.translate(-W.left(), -W.top());
        const auto& PR = f.layout.photoRect;
        const QRectF P = f.layout.photoPane;
        if (f.canvas && PR) {
            if (f.viewport)
                p.setTransform(viewportTransform(*PR, P, *f.viewport), true);
            FrameState page = canvasAsNotePage(f);
            // The viewport is already on the painter, set against the photo pane. Left in the
            // copy, it would be applied a second time and the page clipped to its own outline.
            page.noteViewport.reset();
            drawNotesPane(page, p, true, scale);
        } else if (PR && f.photo && !f.photo->isNull()) {
            if (f.viewport)
                p.setTransform(viewportTransform(*PR, P, *f.viewport), true);
            p.drawImage(*PR, *f.photo);
        }
    }
    // Stored before the blur, as a later hit goes through applyBaseMotion again.
    store(RasterSlot::mediaWindow, key, image);
    return applyBaseMotion(image, f, std::nullopt, W);
}

std::optional<std::pair<QImage, QRectF>> FlatRenderer::photoImage(
    const FrameState& f, int width, int height, double scale) const
{
    const std::optional<QRectF> rect = f.canvas ? f.layout.photoRect : photoContentRect(f);
    if (!rect)
        return std::nullopt;
    // Grown outward to whole points so that no fractional edge is lost: a picture from 10.4 to
    // 50.2 gets the range 10 to 51, which is 41 wide.
    const double x0 = std::floor(rect->left()), y0 = std::floor(rect->top());
    const QRectF R(x0, y0, std::ceil(rect->right()) - x0, std::ceil(rect->bottom()) - y0);
    if (!(R.width() >= 1) || !(R.height() >= 1))
        return std::nullopt;
    // Photos and video frames are held to 1.5 pixels per point, while canvas and web pages get the
    // full requested scale.
    const double s = (f.canvas || f.webWindow) ? scale : std::min(1.5, scale);
    PhotoImageKey key;
    key.sourceID = f.sourceID;
    key.photo = photoIdentity(f.photo);
    key.videoFrame = f.videoFrame;
    key.photoContent = f.photoContent;
    if (f.layout.photoRect)
        key.photoRect = ExactRect(*f.layout.photoRect);
    key.photoPane = f.layout.photoPane;
    if (f.viewport)
        key.viewport = std::vector<double> { f.viewport->zoom, f.viewport->cx, f.viewport->cy };
    key.visible = R;
    // The capped scale is the one compared, so requests for a photo at scales 2 and 3 share one
    // entry.
    key.scale = s;
    key.canvas = f.canvas;
    key.canvasAspect = f.canvasAspect;
    key.canvasBackground = f.canvasBackground;
    key.bundleURL = f.bundleURL;
    key.web = webArray(f.webWindow);
    {
        // A hit moves to the back: during a swipe the producers ask for the outgoing picture
        // and a new incoming one every frame, and the outgoing one must outlive the others.
        std::lock_guard guard(m_core->lock);
        auto& memo = m_core->photoMemo;
        for (auto it = memo.begin(); it != memo.end(); ++it)
            if (it->key == key) {
                // Taken before the entry is moved, since the erase below invalidates `it`. The
                // return then leaves the loop before the iterator could be used again.
                const QImage image = it->image;
                if (std::next(it) != memo.end()) {
                    auto entry = std::move(*it);
                    memo.erase(it);
                    memo.push_back(std::move(entry));
                }
                return std::pair { image, R };
            }
    }
    // The whole frame is drawn and then cropped, with the lock released so that other threads can
    // use the caches meanwhile.
    const auto frame = offscreenRaster(width, height, s, [&](QPainter& p) { drawBasePicture(f, p, s); });
    if (!frame)
        return std::nullopt;
    // The picture may reach past the frame, so the crop is cut to the raster. A picture wholly
    // outside leaves an empty crop and yields nothing.
    const QRect crop = QRectF(R.left() * s, R.top() * s, R.width() * s, R.height() * s)
                           .toRect()
                           .intersected(frame->rect());
    if (crop.isEmpty())
        return std::nullopt;
    const QImage cropped = recycledCopy(*frame, crop);
    if (cropped.isNull())
        return std::nullopt;
    std::lock_guard guard(m_core->lock);
    // The front is the entry unused for longest. With outgoing A and incoming B1 held, asking for
    // A gives the order B1, A; storing B2 then drops B1 and keeps A.
    if (m_core->photoMemo.size() >= 2)
        m_core->photoMemo.pop_front();
    m_core->photoMemo.push_back({ key, f.photo, cropped });
    return std::pair { cropped, R };
}

} // namespace glyphory
