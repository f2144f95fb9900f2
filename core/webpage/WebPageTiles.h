#pragma once
// A captured web page stored as a column of PNG tiles described by a JSON index, and the
// bitmap of any vertical span of it.
//
// The index and the tiles come from the tablet, so every reader checks the index before use
// (`WebPageTiles::checkIndex`), every tile name passes the safe-path rule and is resolved inside
// the index's folder, and every size that would size an allocation (the index file, the tile
// count, the tiles' pictures, the span bitmap) is held to the limits below first.
//
// Threads: any thread may use a WebPageTiles. Its span operations run one at a time under the
// instance's own lock; different instances run in parallel. Decoded tiles live in one small
// cache shared by the whole process (the two most recently used tiles), guarded by its own lock,
// which is taken after an instance's lock and never held while a file is read or decoded.

#include "core/json/JsonKit.h"
#include "core/support/Error.h"
#include "core/support/Uuid.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphory {

// One tile: a PNG beside the index, laid across the page's full width.
struct WebPageTile {
    std::string file; // bare file name ending in ".png", in the index's folder
    double y = 0; // top edge on the page, in page points
    double height = 0; // height on the page, in page points
    std::optional<double> scale; // pixels per page point; absent means the index's scale

    bool operator==(const WebPageTile&) const = default;
};

// The index file.
struct WebPageIndex {
    double pageWidth = 0; // page points
    double pageHeight = 0; // page points
    double scale = 0; // pixels per page point of tiles that name none of their own
    std::vector<WebPageTile> tiles; // in the order they are searched and drawn
    std::optional<std::string> webURL; // carried, not checked

    bool operator==(const WebPageIndex&) const = default;
};

void fromJson(const json::In& in, WebPageTile& out);
json::Json toJson(const WebPageTile& v);
void fromJson(const json::In& in, WebPageIndex& out);
json::Json toJson(const WebPageIndex& v);

// An index that cannot be used; what() says which check failed and where.
class WebPageIndexError : public Error {
public:
    using Error::Error;
};

class WebPageTiles final {
public:
    // Limits on what the tablet sends, checked before anything is sized by it.
    static constexpr std::uintmax_t maxIndexBytes = 16u << 20;
    static constexpr std::size_t maxTileCount = 10'000;
    static constexpr double maxPagePoints = 1e7; // page width and height, tile top and height
    static constexpr double maxScale = 16; // pixels per page point
    static constexpr std::size_t maxFileNameBytes = 255;
    // Tile pictures and span bitmaps: the raster painter's coordinate limit on a side, and
    // 256 MiB of 32-bit pixels in all.
    static constexpr int maxImageSide = 32'767;
    static constexpr std::int64_t maxImagePixels = std::int64_t(64) << 20;

    // Opens the index at `indexPath` (extension "json" in any letter case); tiles are looked up
    // in its folder. Throws WebPageIndexError when the file has another extension, cannot be
    // read, or holds no valid index.
    explicit WebPageTiles(const std::filesystem::path& indexPath);
    WebPageTiles(const WebPageTiles&) = delete;
    WebPageTiles& operator=(const WebPageTiles&) = delete;

    const WebPageIndex& index() const { return m_index; }
    double pageWidth() const { return m_index.pageWidth; }
    const std::filesystem::path& directory() const { return m_directory; }

    // The tiles a span meets and the drawing scale (pixels per page point).
    struct Visible {
        std::vector<int> positions; // into index().tiles, in list order
        double scale = 0;
        bool operator==(const Visible&) const = default;
    };
    // The span runs from `scrollY` to `scrollY + viewportHeight` (page points) and is drawn
    // `width` points wide. A tile is visible when it overlaps the span by more than an edge.
    // The scale is the largest density among the visible tiles (never below 1), and unless
    // `fullResolution` also at most `maxPixelSize` over the span's larger side. None when no
    // tile is visible or the width or height is not positive.
    std::optional<Visible> visibleTiles(
        double scrollY, double viewportHeight, double width, int maxPixelSize, bool fullResolution) const;

    // The pixel size image() gives for the same arguments, or none (also when a side would be
    // below 1 or the bitmap would pass the image limits).
    std::optional<QSize> imageSize(
        double scrollY, double viewportHeight, double width, int maxPixelSize, bool fullResolution) const;

    // An opaque sRGB bitmap of the span (Format_RGBX8888: red, green, blue and an unused byte),
    // white where no tile lies, each visible tile stretched across the full width and scaled
    // smoothly. None when imageSize() gives none or any visible tile cannot be read or decoded;
    // no partial bitmap is ever returned.
    std::optional<QImage> image(
        double scrollY, double viewportHeight, double width, int maxPixelSize, bool fullResolution) const;

    // Reading indexes without opening the tiles. These give none for any unusable index; the
    // throwing forms say why.
    static std::optional<WebPageIndex> loadIndex(const std::filesystem::path& indexPath);
    static std::optional<WebPageIndex> decodeIndex(std::string_view bytes);
    static WebPageIndex readIndex(const std::filesystem::path& indexPath);
    static WebPageIndex validatedIndex(std::string_view bytes);
    // Throws WebPageIndexError naming the first failed check, in list order.
    static void checkIndex(const WebPageIndex& index);

private:
    struct Span;
    std::optional<Span> span(
        double scrollY, double viewportHeight, double width, int maxPixelSize, bool fullResolution) const;
    std::optional<QImage> tileImage(int position) const;

    std::filesystem::path m_directory;
    WebPageIndex m_index;
    Uuid m_identity;
    mutable std::mutex m_lock; // one span operation at a time
};

} // namespace glyphory
