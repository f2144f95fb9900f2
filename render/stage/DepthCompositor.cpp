/*
 * Turns a frame's layers into pixels: it finds a stage rig that fits the canvas, lets the pose set
 * it up, then draws it either into the rig's own texture, which is copied out, or straight into
 * the caller's memory. A page swipe takes a longer way, with each page going through the image
 * path by itself and the two results warped side by side onto one picture. Rigs and effects are
 * kept between calls, so drawing a frame changes state that the next one starts from.
 */
#include "render/stage/DepthCompositor.h"

#include "render/media/Rounding.h"
#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"
#include "render/video/PixelBufferPool.h"
#include "render/video/RenderProfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace glyphory {

namespace {

// The canvas pixel sizes, or false when the canvas is out of range.
bool canvasPixels(const RenderCanvas& canvas, int& pw, int& ph)
{
    // When the height throws, pw is already set and ph is not, so callers must use neither after
    // false.
    try {
        pw = int(canvas.pixelWidth());
        ph = int(canvas.pixelHeight());
        return true;
    } catch (const CanvasSizeError&) {
        return false;
    }
}

// One of the three is enough. The answer is part of what stageRig matches a rig by, so a change
// here also changes which rig a frame gets.
bool isClean(const RenderLayers& layers)
{
    return layers.webCard || layers.canvasCard || layers.videoFrame.has_value();
}

} // namespace

// The view borrows the buffer's memory, so the buffer must outlive it.
FrameBufferView FrameBufferView::of(PixelBuffer& buffer)
{
    FrameBufferView v;
    v.data = buffer.data();
    v.width = buffer.width();
    v.height = buffer.height();
    v.bytesPerRow = buffer.bytesPerRow();
    v.byteCount = std::int64_t(buffer.bytesPerRow()) * buffer.height();
    v.pixelFormat = PixelBuffer::kPixelFormat;
    v.bytesPerPixel = 4;
    return v;
}

DepthCompositor::DepthCompositor(bool preview, RowPool& pool, Pose pose)
    : m_pool(pool)
    , m_pose(std::move(pose))
    , m_backend(pool)
    , m_effects(preview, pool)
{ }

DepthCompositor::DepthCompositor(bool preview)
    : DepthCompositor(preview, RowPool::shared())
{ }

DepthCompositor::~DepthCompositor() = default;

StageRig* DepthCompositor::stageRig(double width, double height, double scale, bool clean)
{
    const auto fits = [&](const std::unique_ptr<StageRig>& rig) {
        return rig && rig->size == QSizeF(width, height) && rig->scale == scale && rig->clean == clean;
    };
    if (fits(m_rig))
        return m_rig.get();
    // A lesson goes back and forth between clean cards (web, canvas, video) and the others, so
    // the rig of the other flag is kept rather than remade with its vignette and grain.
    if (fits(m_spareRig)) {
        // Only the pointers change places: once both rigs exist, going back and forth between the
        // flags makes no new one.
        std::swap(m_rig, m_spareRig);
        return m_rig.get();
    }
    // Made before either slot is touched, so a failure leaves both kept rigs as they were.
    auto rig = StageRig::make(clean, QSizeF(width, height), scale, m_pool);
    if (!rig)
        return nullptr;
    // A current rig of this size and scale got past the first test only because its flag differs,
    // so it becomes the spare. After a change from 1920x1080 to 1280x720 both old rigs are
    // destroyed, and pointers handed out earlier no longer hold.
    m_spareRig
        = m_rig && m_rig->size == QSizeF(width, height) && m_rig->scale == scale ? std::move(m_rig) : nullptr;
    m_rig = std::move(rig);
    return m_rig.get();
}

StageRig* DepthCompositor::posedRig(const RenderLayers& layers, const RenderCanvas& canvas, double depth)
{
    StageRig* rig = stageRig(double(canvas.width), double(canvas.height), canvas.scale, isClean(layers));
    if (!rig)
        return nullptr;
    if (m_pose)
        m_pose(m_effects, *rig, layers, canvas, depth);
    return rig;
}

std::optional<QImage> DepthCompositor::renderPage(
    const RenderLayers& layers, const RenderCanvas& canvas, double depth)
{
    // The outgoing page slides out to the left as the progress goes from 0 to 1 and the
    // incoming page follows it from the right.
    const PageSwipe& swipe = *layers.pageSwipe;
    // The copy must lose its swipe, or render would come back here without end.
    RenderLayers incoming = layers;
    incoming.pageSwipe.reset();
    const auto from = render(swipe.from, canvas, depth);
    if (!from)
        return std::nullopt;
    const auto to = render(incoming, canvas, depth);
    if (!to)
        return std::nullopt;
    int pw = 0, ph = 0;
    if (!canvasPixels(canvas, pw, ph))
        return std::nullopt;
    QImage page(pw, ph, QImage::Format_ARGB32_Premultiplied);
    if (page.isNull())
        return std::nullopt;
    const auto colour = StageEffects::parseColour(layers.stageBackground);
    // The fill writes raw pixel values, so the colour is premultiplied first to suit the format; a
    // colour that cannot be parsed leaves the page transparent.
    page.fill(colour ? qPremultiply(colour->rgba()) : 0u);
    const double p = std::isfinite(swipe.progress) ? swipe.progress : 0;
    // Each page is scaled from its own pixel size onto the canvas pixels.
    const auto place = [&](const QImage& image, double x) {
        // The scale applies first, so x is in canvas pixels: an image 1922 wide on a 1921 canvas
        // shrinks by 1921/1922 and is then moved by x unscaled.
        const Mat4 h = Mat4::scale(double(pw) / image.width(), double(ph) / image.height(), 1)
            * Mat4::translation(x, 0, 0);
        m_backend.warp(page, page.rect(), image, h, 1.0);
    };
    // With pw 1920 and p 0.25 the outgoing page starts at -480 and the incoming one at 1440,
    // exactly where the first ends.
    place(*from, -p * pw);
    place(*to, pw - p * pw);
    return page;
}

std::optional<QImage> DepthCompositor::render(
    const RenderLayers& layers, const RenderCanvas& canvas, double depth)
{
    if (layers.pageSwipe)
        return renderPage(layers, canvas, depth);
    // Not reached for a swipe as a whole, since each of its pages comes through here with its own
    // video frame.
    m_effects.noteVideoFrame(layers.videoFrame);
    if (canvas.width < 1 || canvas.height < 1)
        return std::nullopt;
    StageRig* rig = posedRig(layers, canvas, depth);
    if (!rig)
        return std::nullopt;
    const double start = RenderProfile::enabled() ? RenderProfile::now() : 0;
    const bool drawn = rig->draw();
    if (RenderProfile::enabled())
        RenderProfile::record("rig draw", start);
    if (!drawn)
        return std::nullopt;
    // The rig's texture is drawn over by later frames, and a swipe holds two pages at once, so the
    // caller gets its own pixels.
    return rig->texture.copy();
}

bool DepthCompositor::render(const RenderLayers& layers, const FrameBufferView& buffer,
    const RenderCanvas& canvas, bool sharpenFrame, double depth)
{
    int pw = 0, ph = 0;
    if (!canvasPixels(canvas, pw, ph))
        return false;
    // The buffer must hold exactly the canvas in BGRA rows, wholly inside its memory.
    if (!buffer.data || buffer.pixelFormat != PixelBuffer::kPixelFormat || buffer.bytesPerPixel != 4
        || buffer.width != pw || buffer.height != ph || buffer.bytesPerRow < std::int64_t(pw) * 4
        || buffer.bytesPerRow % 4 != 0
        || buffer.bytesPerRow * (ph - 1) + std::int64_t(pw) * 4 > buffer.byteCount)
        return false;
    // Wraps the caller's memory without copying, so drawing into the image fills the buffer. The
    // last row needs no padding: 1920x1080 with 7808-byte rows needs 7808 x 1079 + 7680 = 8432512
    // bytes.
    QImage target(buffer.data, pw, ph, qsizetype(buffer.bytesPerRow), QImage::Format_ARGB32_Premultiplied);
    if (target.isNull())
        return false;

    if (layers.pageSwipe) {
        // Both pages may use the same rig in turn, so a swipe is finished as a separate image and
        // sharpened once as a whole before the buffer is touched.
        auto page = render(layers, canvas, depth);
        if (!page || page->size() != target.size())
            return false;
        if (sharpenFrame)
            sharpen(*page, ph, m_pool);
        // Copied row by row because the buffer's rows may be longer than the page's.
        for (int y = 0; y < ph; ++y)
            std::memcpy(target.scanLine(y), page->constScanLine(y), size_t(pw) * 4);
        return true;
    }
    m_effects.noteVideoFrame(layers.videoFrame);
    if (canvas.width < 1 || canvas.height < 1)
        return false;
    StageRig* rig = posedRig(layers, canvas, depth);
    if (!rig)
        return false;
    // A canvas side whose pixel size rounds to an odd number has a rig one pixel off the
    // buffer; refused rather than drawn short.
    if (rig->pixelSize != QSize(pw, ph))
        return false;
    const double start = RenderProfile::enabled() ? RenderProfile::now() : 0;
    const bool drawn = rig->drawInto(target);
    if (RenderProfile::enabled())
        RenderProfile::record("rig draw", start);
    if (!drawn)
        return false;
    if (sharpenFrame)
        sharpen(target, ph, m_pool);
    return true;
}

bool DepthCompositor::render(const RenderLayers& layers, PixelBuffer& buffer, const RenderCanvas& canvas,
    bool sharpenFrame, double depth)
{
    return render(layers, FrameBufferView::of(buffer), canvas, sharpenFrame, depth);
}

void DepthCompositor::sharpen(QImage& image, int height, RowPool& pool)
{
    if (height < 1)
        return;
    // The radius follows the height passed in, not the image's own: 720 gives 1.0 px and 2160
    // gives 3.0 px.
    kernels::lumaSharpen(image, height * 1.5 / 1080.0, 0.4, pool);
}

QImage DepthCompositor::sharpened(const QImage& image, int height, RowPool& pool)
{
    QImage copy = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // An image already in this format would still share its pixels with the caller's, so they are
    // separated before the in-place change.
    copy.detach();
    sharpen(copy, height, pool);
    return copy;
}

std::int64_t steppedFrameIndex(std::int64_t fps, bool hasSelfie, double time)
{
    const std::int64_t n = roundedSaturating(double(fps) * time);
    // At 30 fps and 0.57 s, 17.1 rounds to 17, which becomes 16 with a selfie and 15 without.
    const std::int64_t step = hasSelfie ? 2 : 3;
    return n / step * step;
}

} // namespace glyphory
