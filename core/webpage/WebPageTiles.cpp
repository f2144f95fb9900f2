#include "core/webpage/WebPageTiles.h"

#include "core/lesson/SafePath.h"
#include "core/support/SafeRead.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <list>
#include <utility>

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

void fromJson(const In& in, WebPageTile& t)
{
    t.file = in.get<std::string>("file");
    t.y = in.get<double>("y");
    t.height = in.get<double>("height");
    t.scale = in.opt<double>("scale");
}

Json toJson(const WebPageTile& t)
{
    return Out().set("file", t.file).set("y", t.y).set("height", t.height).opt("scale", t.scale).take();
}

void fromJson(const In& in, WebPageIndex& x)
{
    x.pageWidth = in.get<double>("pageWidth");
    x.pageHeight = in.get<double>("pageHeight");
    x.scale = in.get<double>("scale");
    x.tiles = in.get<std::vector<WebPageTile>>("tiles");
    x.webURL = in.opt<std::string>("webURL");
}

Json toJson(const WebPageIndex& x)
{
    return Out()
        .set("pageWidth", x.pageWidth)
        .set("pageHeight", x.pageHeight)
        .set("scale", x.scale)
        .set("tiles", x.tiles)
        .opt("webURL", x.webURL)
        .take();
}

namespace {

// Sentences name the failing member the way the JSON kit does ("tiles[2].height").
[[noreturn]] void invalid(const std::string& message, const std::string& path = {})
{
    throw WebPageIndexError(
        "The web page index is not valid: " + message + (path.empty() ? "" : " (at " + path + ")") + ".");
}

// The limits are whole numbers.
std::string limitText(double limit)
{
    return std::to_string(std::int64_t(limit));
}

// A size or density: finite, above 0 and at most `limit`.
void checkPositive(double value, const std::string& path, double limit)
{
    if (!std::isfinite(value) || value <= 0)
        invalid("the value must be a number greater than 0", path);
    if (value > limit)
        invalid("the value is larger than " + limitText(limit), path);
}

// --- the process-wide tile cache ----------------------------------------------------------

struct TileKey {
    Uuid reader;
    int index = 0;
    bool operator==(const TileKey&) const = default;
};

// The two most recently used tile pictures of the whole process, least recently used first.
// The lock guards only the list; decoding happens outside it.
class TileCache {
public:
    static TileCache& shared()
    {
        static TileCache cache;
        return cache;
    }

    std::optional<QImage> find(const TileKey& key)
    {
        const std::lock_guard lock(m_mutex);
        const auto it
            = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.first == key; });
        if (it == m_entries.end())
            return std::nullopt;
        m_entries.splice(m_entries.end(), m_entries, it);
        return m_entries.back().second;
    }

    void insert(const TileKey& key, const QImage& picture)
    {
        const std::lock_guard lock(m_mutex);
        while (m_entries.size() >= capacity)
            m_entries.pop_front();
        m_entries.emplace_back(key, picture);
    }

private:
    static constexpr std::size_t capacity = 2;
    std::mutex m_mutex;
    std::list<std::pair<TileKey, QImage>> m_entries; // guarded by m_mutex
};

// Decodes one tile picture as premultiplied sRGB, after checking the size its header states.
std::optional<QImage> decodeTile(const std::filesystem::path& path)
{
    const auto checked = tryOpenForReading(path);
    if (!checked)
        return std::nullopt;
    QImageReader reader(QFile::decodeName(pathOfDescriptor(checked->fd).c_str()));
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > WebPageTiles::maxImageSide
        || size.height() > WebPageTiles::maxImageSide
        || std::int64_t(size.width()) * size.height() > WebPageTiles::maxImagePixels)
        return std::nullopt;
    QImage picture = reader.read();
    if (picture.isNull() || picture.size() != size)
        return std::nullopt;
    // One 32-bit layout for every tile, so drawing and scaling take their fast paths.
    const bool alpha = picture.hasAlphaChannel();
    picture.convertTo(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // Pages captured in a wide-gamut space are converted once here rather than on every draw.
    const QColorSpace space = picture.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        picture.convertToColorSpace(QColorSpace::SRgb);
    if (picture.isNull())
        return std::nullopt;
    picture.setColorSpace(QColorSpace::SRgb);
    return picture;
}

// Draws `picture` stretched into `dest` (bitmap pixels, top-left origin), clipped to `canvas`.
// Only the source pixels behind the visible part are used; when they must shrink they are first
// scaled with area averaging, because the painter's bilinear filter alone drops detail (and
// shimmers while scrolling) once a tile is shrunk to less than half.
void drawTile(QPainter& painter, const QImage& picture, const QRectF& dest, const QSize& canvas)
{
    const QRectF visible = dest.intersected(QRectF(QPointF(0, 0), QSizeF(canvas)));
    if (visible.isEmpty() || dest.width() <= 0 || dest.height() <= 0)
        return;
    const double sx = picture.width() / dest.width(); // source pixels per bitmap pixel
    const double sy = picture.height() / dest.height();
    // Whole source pixels, so that a span on whole-pixel boundaries is scaled exactly.
    const auto lower = [](double v, int size) { return int(std::clamp(std::floor(v), 0.0, double(size))); };
    const auto upper = [](double v, int size) { return int(std::clamp(std::ceil(v), 0.0, double(size))); };
    const int left = lower((visible.left() - dest.left()) * sx, picture.width());
    const int top = lower((visible.top() - dest.top()) * sy, picture.height());
    const int right = upper((visible.right() - dest.left()) * sx, picture.width());
    const int bottom = upper((visible.bottom() - dest.top()) * sy, picture.height());
    if (right <= left || bottom <= top)
        return;
    const QRect crop(left, top, right - left, bottom - top);
    const QRectF cropDest(
        dest.left() + left / sx, dest.top() + top / sy, crop.width() / sx, crop.height() / sy);
    // Only shrinking is done ahead (never more pixels than the crop has); enlarging is left to the
    // painter's filter, which does it well.
    const QSize shrunk(int(std::clamp(std::round(cropDest.width()), 1.0, double(crop.width()))),
        int(std::clamp(std::round(cropDest.height()), 1.0, double(crop.height()))));
    if (shrunk == crop.size()) {
        painter.drawImage(cropDest, picture, QRectF(crop));
        return;
    }
    // A view of the crop without copying it; the scaled temporary is released when this returns.
    const QImage part(
        picture.constBits() + std::ptrdiff_t(top) * picture.bytesPerLine() + std::ptrdiff_t(left) * 4,
        crop.width(), crop.height(), picture.bytesPerLine(), picture.format());
    const QImage scaled = part.scaled(shrunk, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(cropDest, scaled, QRectF(scaled.rect()));
}

} // namespace

// --- reading the index ----------------------------------------------------------------------

void WebPageTiles::checkIndex(const WebPageIndex& index)
{
    checkPositive(index.pageWidth, "pageWidth", maxPagePoints);
    checkPositive(index.pageHeight, "pageHeight", maxPagePoints);
    checkPositive(index.scale, "scale", maxScale);
    if (index.tiles.empty())
        invalid("it lists no tiles");
    if (index.tiles.size() > maxTileCount)
        invalid("it lists " + std::to_string(index.tiles.size()) + " tiles, more than "
            + std::to_string(maxTileCount));
    for (std::size_t i = 0; i < index.tiles.size(); ++i) {
        const WebPageTile& t = index.tiles[i];
        const std::string at = "tiles[" + std::to_string(i) + "].";
        if (!std::isfinite(t.y) || t.y < 0)
            invalid("the value must be a number not below 0", at + "y");
        if (t.y > maxPagePoints)
            invalid("the value is larger than " + limitText(maxPagePoints), at + "y");
        checkPositive(t.height, at + "height", maxPagePoints);
        if (t.scale)
            checkPositive(*t.scale, at + "scale", maxScale);
        if (!isSafeRelativePath(t.file) || t.file.find('/') != std::string::npos)
            invalid("the tile must be a bare file name inside the page's folder", at + "file");
        if (!t.file.ends_with(".png"))
            invalid("the tile's file name must end in \".png\"", at + "file");
        if (t.file.size() > maxFileNameBytes)
            invalid(
                "the file name is longer than " + std::to_string(maxFileNameBytes) + " bytes", at + "file");
    }
}

WebPageIndex WebPageTiles::validatedIndex(std::string_view bytes)
{
    if (bytes.size() > maxIndexBytes)
        invalid("it is larger than " + std::to_string(maxIndexBytes >> 20) + " MiB");
    WebPageIndex index;
    try {
        index = json::decode<WebPageIndex>(bytes);
    } catch (const json::JsonError& e) {
        throw WebPageIndexError(std::string("The web page index cannot be read: ") + e.what());
    }
    checkIndex(index);
    return index;
}

WebPageIndex WebPageTiles::readIndex(const std::filesystem::path& indexPath)
{
    std::string extension = indexPath.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    if (extension != ".json")
        throw WebPageIndexError("The web page index " + indexPath.string() + " is not a .json file.");
    const auto checked = tryOpenForReading(indexPath);
    if (!checked)
        throw WebPageIndexError("The web page index " + indexPath.string() + " cannot be opened.");
    std::ifstream in(pathOfDescriptor(checked->fd), std::ios::binary);
    if (!in)
        throw WebPageIndexError("The web page index " + indexPath.string() + " cannot be opened.");
    // Read at most one byte past the limit, whatever size the file claims.
    std::string bytes;
    char chunk[64 * 1024];
    while (in && bytes.size() <= maxIndexBytes) {
        in.read(chunk, sizeof chunk);
        bytes.append(chunk, std::size_t(in.gcount()));
    }
    if (in.bad())
        throw WebPageIndexError("The web page index " + indexPath.string() + " cannot be read.");
    return validatedIndex(bytes);
}

std::optional<WebPageIndex> WebPageTiles::loadIndex(const std::filesystem::path& indexPath)
{
    try {
        return readIndex(indexPath);
    } catch (const WebPageIndexError&) {
        return std::nullopt;
    }
}

std::optional<WebPageIndex> WebPageTiles::decodeIndex(std::string_view bytes)
{
    try {
        return validatedIndex(bytes);
    } catch (const WebPageIndexError&) {
        return std::nullopt;
    }
}

WebPageTiles::WebPageTiles(const std::filesystem::path& indexPath)
    : m_directory(indexPath.parent_path().empty() ? std::filesystem::path(".") : indexPath.parent_path())
    , m_index(readIndex(indexPath))
    , m_identity(Uuid::random())
{ }

// --- spans ----------------------------------------------------------------------------------

std::optional<WebPageTiles::Visible> WebPageTiles::visibleTiles(
    double scrollY, double viewportHeight, double width, int maxPixelSize, bool fullResolution) const
{
    const double end = scrollY + viewportHeight;
    Visible v;
    double densest = 1;
    for (std::size_t i = 0; i < m_index.tiles.size(); ++i) {
        const WebPageTile& t = m_index.tiles[i];
        if (t.y < end && t.y + t.height > scrollY) {
            v.positions.push_back(int(i));
            densest = std::max(densest, t.scale.value_or(m_index.scale));
        }
    }
    if (v.positions.empty() || !(viewportHeight > 0) || !(width > 0))
        return std::nullopt;
    v.scale = fullResolution ? densest
                             : std::min(double(maxPixelSize) / std::max(width, viewportHeight), densest);
    return v;
}

struct WebPageTiles::Span {
    Visible visible;
    QSize size;
};

std::optional<WebPageTiles::Span> WebPageTiles::span(
    double scrollY, double viewportHeight, double width, int maxPixelSize, bool fullResolution) const
{
    auto visible = visibleTiles(scrollY, viewportHeight, width, maxPixelSize, fullResolution);
    if (!visible)
        return std::nullopt;
    const double w = std::round(width * visible->scale);
    const double h = std::round(viewportHeight * visible->scale);
    // Written so that NaN fails too.
    if (!(w >= 1 && h >= 1 && w <= maxImageSide && h <= maxImageSide && w * h <= double(maxImagePixels)))
        return std::nullopt;
    return Span { std::move(*visible), QSize(int(w), int(h)) };
}

std::optional<QSize> WebPageTiles::imageSize(
    double scrollY, double viewportHeight, double width, int maxPixelSize, bool fullResolution) const
{
    const std::lock_guard lock(m_lock);
    const auto s = span(scrollY, viewportHeight, width, maxPixelSize, fullResolution);
    if (!s)
        return std::nullopt;
    return s->size;
}

std::optional<QImage> WebPageTiles::image(
    double scrollY, double viewportHeight, double width, int maxPixelSize, bool fullResolution) const
{
    const std::lock_guard lock(m_lock);
    const auto s = span(scrollY, viewportHeight, width, maxPixelSize, fullResolution);
    if (!s)
        return std::nullopt;
    QImage bitmap(s->size, QImage::Format_RGBX8888);
    if (bitmap.isNull())
        return std::nullopt;
    bitmap.setColorSpace(QColorSpace::SRgb);
    bitmap.fill(Qt::white);
    const double scale = s->visible.scale;
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const int position : s->visible.positions) {
            const WebPageTile& t = m_index.tiles[std::size_t(position)];
            const auto picture = tileImage(position);
            if (!picture)
                return std::nullopt;
            // The tile's bottom edge sits (scrollY + viewportHeight - y - height) * scale above the
            // bitmap's bottom row; measured from the top that puts its top edge here.
            const double top = s->size.height() - (scrollY + viewportHeight - t.y) * scale;
            drawTile(painter, *picture, QRectF(0, top, width * scale, t.height * scale), s->size);
        }
    }
    return bitmap;
}

std::optional<QImage> WebPageTiles::tileImage(int position) const
{
    const TileKey key { m_identity, position };
    if (auto hit = TileCache::shared().find(key))
        return hit;
    const auto path = resolveInside(m_directory, m_index.tiles[std::size_t(position)].file);
    if (!path)
        return std::nullopt;
    auto picture = decodeTile(*path);
    if (!picture)
        return std::nullopt;
    TileCache::shared().insert(key, *picture);
    return picture;
}

} // namespace glyphory
