// The card, canvas-page and glow effects of the stage, its colour and its memos.

#include "render/stage/StageEffects.h"

#include "render/scene/ValueHash.h"
#include "render/stage/SameImage.h"
#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"
#include "render/video/RenderProfile.h"

#include <QColorSpace>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;
// Limits the shadowed-ink cache in bytes; the weigher passed in the constructor counts both images
// of an entry, the source and the result.
constexpr std::int64_t kInkCacheBudget = 32 * 1024 * 1024;

} // namespace

// The pool is held by reference here and handed on to the glow, reflection and flat selfie
// helpers, so it must outlive this object.
StageEffects::StageEffects(bool preview, RowPool& pool)
    : fastPreview(preview)
    , m_pool(pool)
    , m_inkCache(
          kInkCacheBudget, [](const InkEntry& e) { return imageBytes(e.first) + imageBytes(e.second); })
    , m_glows(pool)
    , m_reflections(pool)
    , m_flatSelfie(pool)
{ }

std::size_t StageEffects::InkKeyHash::operator()(const InkKey& k) const noexcept
{
    // A flipped rectangle hashes like its upright form: (10, 0, -10, 5) becomes (0, 0, 10, 5).
    // InkKey's equality still compares the rectangles as given, so this costs at most a shared
    // bucket.
    const QRectF r = k.photo.normalized();
    return valuehash::of(
        k.image, r.x(), r.y(), r.width(), r.height(), k.shadow.distance, k.shadow.opacity, k.shadow.feather);
}

void StageEffects::noteVideoFrame(const std::optional<VideoFrameKey>& frame)
{
    // Two absent frames compare equal and keep the memos, while going from a frame to none, or
    // back, counts as a change.
    if (frame == m_videoFrame)
        return;
    m_videoFrame = frame;
    poseMemos.card.reset();
    m_cardFaceMemo.reset();
    m_glows.forgetPictures();
    m_reflections.forgetCard();
    m_blurMemo.reset();
}

std::optional<QColor> StageEffects::stageColour(const std::optional<std::string>& hex)
{
    if (!hex)
        return std::nullopt;
    // The memo is keyed on the raw text and also holds a failed parse, so a bad text is rejected
    // once and not parsed again until the text changes.
    if (m_stageColourMemo && m_stageColourMemo->first == *hex)
        return m_stageColourMemo->second;
    auto colour = parseColour(hex);
    m_stageColourMemo = std::make_pair(*hex, colour);
    return colour;
}

// Hash signs are stripped from both ends, and exactly six characters must remain. "#1A2B3C" gives
// (26, 43, 60). A leading plus counts as one of the six, so "+12345" is read as 0x012345 and gives
// (1, 35, 69).
std::optional<QColor> StageEffects::parseColour(const std::optional<std::string>& hex)
{
    if (!hex)
        return std::nullopt;
    std::string_view text = *hex;
    while (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '#')
        text.remove_suffix(1);
    if (text.size() != 6)
        return std::nullopt;
    // The integer parser takes one leading plus sign.
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    if (digits.empty())
        return std::nullopt;
    std::uint32_t v = 0;
    for (char c : digits) {
        int d = 0;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = v << 4 | std::uint32_t(d);
    }
    return QColor(int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255));
}

QImage StageEffects::blurInside(const QImage& image, double sigma)
{
    // Three sigma plus a pixel of transparent margin lets the edge pixels fade into nothing. Sigma
    // 2 gives 7, so a 100 x 50 image is blurred as 114 x 64 and then cut back to its own size.
    const int pad = int(std::ceil(3 * sigma)) + 1;
    QImage padded(image.width() + 2 * pad, image.height() + 2 * pad, kFormat);
    if (padded.isNull())
        return {};
    padded.fill(Qt::transparent);
    kernels::blendOver(padded, image, pad, pad, 1.0, m_pool);
    const QImage blurred = kernels::gaussianBlur(padded, sigma, m_pool);
    return blurred.isNull() ? QImage() : blurred.copy(pad, pad, image.width(), image.height());
}

std::optional<QImage> StageEffects::blurred(const QImage& image, double sigma)
{
    // Written as a negated comparison so that a NaN sigma also returns the image untouched.
    if (!(sigma > 0.05))
        return image;
    if (m_blurMemo && sameImage(m_blurMemo->source, image) && m_blurMemo->value == sigma)
        return m_blurMemo->result;
    const ProfileLap lap("CI blur");
    QImage result = kernels::gaussianBlur(image, sigma, m_pool, &m_recycler);
    if (result.isNull())
        return std::nullopt;
    m_blurMemo = ImageMemo { image, sigma, result };
    return result;
}

StageEffects::CardFace StageEffects::cardFace(
    const QImage& image, std::optional<Fade> fade, QSizeF size, double radius, double blur)
{
    // The memo has no field for a fade or a blur, so a face with either is neither looked up nor
    // stored.
    const bool memoised = blur == 0 && !fade;
    if (memoised && m_cardFaceMemo && sameImage(m_cardFaceMemo->source, image) && m_cardFaceMemo->size == size
        && m_cardFaceMemo->radius == radius)
        return m_cardFaceMemo->result;
    // Also stops a NaN width and a null image, and keeps the division for k, the image pixels per
    // point, away from zero.
    if (!(size.width() > 0) || image.width() < 1)
        return {};
    const int iw = image.width(), ih = image.height();
    const double k = iw / size.width();
    // A motion blur wider than the card itself smears nothing further, so its margin is held
    // to the image width (a fast swipe must not size a bitmap from its speed alone).
    const long b
        = std::lround(std::clamp(std::isfinite(blur) ? blur * k : 0.0, 0.0, 2.0 * std::max(1, iw - 1)));
    // Forcing the box width odd gives it a centre pixel, and the margin is one pixel more than its
    // half. An 800-pixel image on a 400-point card has k = 2, so a blur of 10 points gives b = 20,
    // m = 21 and pad = 11 pixels, returned as 5.5 points.
    const long m = b | 1;
    const int pad = m >= 3 ? std::min(iw, int(b / 2 + 1)) : 0;
    QImage face = m_recycler.take(iw + 2 * pad, ih, kFormat);
    if (face.isNull())
        return {};
    // The side margins and the corners outside the clip are never painted, so whatever the memory
    // held there must be cleared first.
    face.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished before the kernels work on
        // the same pixels.
        QPainter painter(&face);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const double r = std::max(0.0, std::min({ radius * k, iw / 2.0, ih / 2.0 }));
        QPainterPath clip;
        clip.addRoundedRect(QRectF(pad, 0, iw, ih), r, r);
        painter.setClipPath(clip);
        // Drawn a little larger than the clip so the clip edge never shows the image's own border.
        painter.drawImage(QRectF(pad - 1.5, -1.5, iw + 3, ih + 3), image);
    }
    // The fade comes before the motion blur so that the two are smeared together. Its ends are in
    // points from the card's left edge, hence the scaling by k and the shift by pad.
    if (fade)
        kernels::linearMask(face, QPointF(fade->from * k + pad, 0), QPointF(fade->to * k + pad, 0), 1.0,
            std::clamp(fade->endAlpha, 0.0, 1.0), m_pool);
    if (m > 2) {
        // If the blur fails, the sharp face is returned with the same pad, since its bitmap
        // already includes the margin.
        QImage moved = kernels::boxBlurHorizontal(face, int(m), m_pool, &m_recycler);
        return { moved.isNull() ? face : moved, pad / k };
    }
    CardFace result { face, 0 };
    if (memoised)
        m_cardFaceMemo = CardFaceMemo { image, size, radius, result };
    return result;
}

StageEffects::CardFace StageEffects::stageCardFace(const std::optional<QImage>& image,
    std::optional<std::pair<double, double>> fadeSpan, int fadeMode, const QRectF& rect, double scale,
    double blur, double progress)
{
    if (!image)
        return {};
    std::optional<Fade> fade;
    // The span arrives in stage coordinates and is made relative to the card. The far end stays
    // fully transparent until progress 0.75, then lifts: 0.9 gives 0.6 and 1 gives no fade at all.
    if (fadeSpan && fadeMode == 1)
        fade = Fade { fadeSpan->first - rect.left(), fadeSpan->second - rect.left(),
            std::clamp(4 * progress - 3, 0.0, 1.0) };
    return cardFace(*image, fade, rect.size(), 36 * scale, blur);
}

std::optional<QImage> StageEffects::featheredCanvas(const QImage& image, QSizeF extent, double feather)
{
    const auto it = m_canvasFeatherMemo.find(image.cacheKey());
    if (it != m_canvasFeatherMemo.end() && sameImage(it->second.source, image) && it->second.extent == extent
        && it->second.feather == feather)
        return it->second.image;
    if (image.isNull())
        return std::nullopt;
    QImage result = image.convertToFormat(kFormat);
    // convertToFormat returns a shared image when the format already matches; detaching keeps the
    // in-place feather off the caller's pixels.
    result.detach();
    const double k = image.width() / std::max(1.0, extent.width());
    kernels::feather(result, k * feather, m_pool);
    // The whole map is emptied once it holds seven entries, which bounds the memory without
    // tracking which entry was used last.
    if (m_canvasFeatherMemo.size() > 6)
        m_canvasFeatherMemo.clear();
    m_canvasFeatherMemo[image.cacheKey()] = FeatherEntry { image, extent, feather, result };
    return result;
}

std::optional<QImage> StageEffects::canvasShadow(const QImage& image, double sigma)
{
    if (m_canvasShadowMemo && sameImage(m_canvasShadowMemo->source, image)
        && m_canvasShadowMemo->value == sigma)
        return m_canvasShadowMemo->result;
    if (image.isNull())
        return std::nullopt;
    QImage silhouette = image.convertToFormat(kFormat);
    silhouette.detach();
    kernels::colourMatrix(silhouette, kernels::ColourMatrix::silhouette(), m_pool);
    // Sigma is in image pixels. At zero or below the plain silhouette serves as the shadow, and
    // blurInside is not called.
    QImage result = sigma > 0 ? blurInside(silhouette, sigma) : silhouette;
    if (result.isNull())
        return std::nullopt;
    m_canvasShadowMemo = ImageMemo { image, sigma, result };
    return result;
}

QImage StageEffects::copyOf(const QImage& image, const QRect& pixels)
{
    return m_recycler.copy(image, pixels);
}

std::optional<QImage> StageEffects::cropped(
    const QImage& image, const QRectF& rect, std::optional<CropMemo>& memo)
{
    if (memo && sameImage(memo->source, image) && memo->rect == rect)
        return memo->result;
    // Converting an infinite or NaN coordinate to an integer is undefined, so such rectangles are
    // turned away before rounding.
    if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !std::isfinite(rect.width())
        || !std::isfinite(rect.height()))
        return std::nullopt;
    // Rounds outward to whole pixels: x 10.4 with width 5.2 covers pixels 10 to 15, six in all. A
    // null image has an empty rect, so it ends in the empty test below.
    const QRect pixels = rect.normalized().toAlignedRect().intersected(image.rect());
    if (pixels.isEmpty())
        return std::nullopt;
    QImage result = copyOf(image, pixels);
    memo = CropMemo { image, rect, result };
    return result;
}

std::optional<QImage> StageEffects::croppedNoteBackground(
    const std::optional<QImage>& image, const QRectF& rect)
{
    if (!image)
        return std::nullopt;
    return cropped(*image, rect, m_noteBackgroundCropMemo);
}

bool StageEffects::inkPresent(const QImage& image)
{
    if (m_inkPresentMemo && sameImage(m_inkPresentMemo->first, image))
        return m_inkPresentMemo->second;
    const bool answer = imageHasInk(image);
    m_inkPresentMemo = std::make_pair(image, answer);
    return answer;
}

bool imageHasInk(const QImage& image)
{
    if (image.isNull())
        return true; // cannot look: treat as inked
    QImage small(48, 48, kFormat);
    if (small.isNull())
        return true;
    small.fill(Qt::transparent);
    {
        QPainter painter(&small);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, 48, 48), image);
    }
    for (int y = 0; y < 48; ++y) {
        // Premultiplying leaves alpha as it is, so it can be read straight from the row.
        const auto* row = reinterpret_cast<const QRgb*>(small.constScanLine(y));
        for (int x = 0; x < 48; ++x)
            if (qAlpha(row[x]) > 8)
                return true;
    }
    return false;
}

} // namespace glyphory
