/*
 * Makes one picture per lesson source in the background and keeps it in a map by source id. load()
 * runs first on the calling thread: it drops an outdated entry, decides whether a picture is
 * needed and picks one of three routes, a video still, a tiled page or a photo. The work given to
 * the task uses only values copied into its lambda. The result callbacks go through store(), which
 * compares the lesson folder again, updates the cache and calls m_changed.
 */
#include "studio/screens/preview/LiveSourcePictures.h"

#include "core/webpage/WebPageTiles.h"
#include "render/media/VideoFrameSource.h"
#include "render/scene/PhotoDecoder.h"

#include <QImageReader>

#include <algorithm>
#include <cctype>

namespace glyphory::studio {

namespace {

// The last five characters decide, in either case: "page.JSON" passes. A shorter path is turned
// away first, since size() - 5 would wrap round.
bool endsWithJson(const std::string& path)
{
    if (path.size() < 5)
        return false;
    std::string tail = path.substr(path.size() - 5);
    std::transform(
        tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return tail == ".json";
}

// A photo decoded at most `maxPixel` on a side, placed by the size it has in full.
std::optional<LivePicture> decodePicture(const std::filesystem::path& file, int maxPixel)
{
    auto image = scene::decodePhoto(file, maxPixel);
    if (!image || image->isNull())
        return std::nullopt;
    QSizeF points = image->size();
    const QSize full = QImageReader(QString::fromStdString(file.string())).size();
    // Only the longest sides are compared, so it doesn't matter if one size has width and height
    // swapped. An 8192 x 4096 photo decoded to 4096 x 2048 gets the factor 2 and is placed at 8192
    // x 4096; without a readable full size the decoded size stands.
    const double longest = std::max(image->width(), image->height());
    if (full.isValid() && longest > 0)
        points *= std::max(full.width(), full.height()) / longest;
    return LivePicture { *image, points };
}

} // namespace

LiveSourcePictures::LiveSourcePictures(QObject* context,
    std::function<std::optional<std::filesystem::path>()> bundle, std::function<void()> changed)
    : m_context(context)
    , m_bundle(std::move(bundle))
    , m_changed(std::move(changed))
{ }

void LiveSourcePictures::clear()
{
    m_cache.clear();
    m_snapshotVersions.clear();
}

// An empty picture removes the entry, so a failed photo decode doesn't leave an old picture
// standing. With no lesson open, m_bundle() is empty, differs from any path, and the result is
// dropped.
void LiveSourcePictures::store(
    const Uuid& id, std::optional<LivePicture> picture, const std::filesystem::path& bundle)
{
    if (bundle != m_bundle())
        return; // another lesson was opened meanwhile
    if (picture)
        m_cache[id] = std::move(*picture);
    else
        m_cache.erase(id);
    m_changed();
}

void LiveSourcePictures::load(const MediaSource& source, const std::optional<std::filesystem::path>& file,
    const std::filesystem::path& bundle, std::optional<int> snapshot, const live::WebWindow& window)
{
    if (source.kind == SourceKind::canvas)
        return;
    const Uuid id = source.id;
    if (snapshot) {
        const auto seen = m_snapshotVersions.find(id);
        // Any differing version counts, not just a higher one. It is noted before the new picture
        // arrives, so the next load() with the same version doesn't erase that picture again.
        if (seen == m_snapshotVersions.end() || seen->second != *snapshot) {
            m_snapshotVersions[id] = *snapshot;
            m_cache.erase(id);
        }
    }
    if (!endsWithJson(source.path) && m_cache.contains(id))
        return;
    if (!file) {
        m_cache.erase(id); // an unsafe path gives no picture
        return;
    }
    const auto keep
        = [this, id, bundle](std::optional<LivePicture> picture) { store(id, std::move(picture), bundle); };
    if (source.kind == SourceKind::video) {
        m_task.run<std::optional<LivePicture>>(
            m_context,
            [file = *file]() -> std::optional<LivePicture> {
                auto poster = media::VideoFrameSource::stillImage(file, posterPixels);
                if (!poster || poster->isNull())
                    return std::nullopt;
                return LivePicture { *poster, poster->size() };
            },
            [keep](std::optional<LivePicture> poster) {
                if (poster) // a movie without a poster leaves what there is
                    keep(std::move(poster));
            });
    } else if (source.kind == SourceKind::web && endsWithJson(source.path) && source.pageWidth
        && source.pageHeight) {
        const double pageWidth = *source.pageWidth;
        m_task.run<std::optional<QImage>>(
            m_context,
            [file = *file, window, pageWidth]() -> std::optional<QImage> {
                try {
                    const WebPageTiles tiles(file);
                    return tiles.image(window.top, window.height, pageWidth, posterPixels, false);
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            },
            [this, id, bundle, window, pageWidth](std::optional<QImage> image) {
                // The folder is compared here as well as in store(), because the tile mark below
                // must not be set for another lesson. A failed page image leaves the earlier
                // picture in place.
                if (!image || image->isNull() || bundle != m_bundle())
                    return;
                // Marked before store(), so isTiled() already answers true when m_changed runs.
                m_tiled.insert(id);
                store(id, LivePicture { *image, QSizeF(pageWidth, window.height) }, bundle);
            });
    } else {
        // Also takes web sources whose path isn't a .json file: their picture is decoded like a
        // photo.
        m_task.run<std::optional<LivePicture>>(
            m_context, [file = *file] { return decodePicture(file, photoPixels); }, keep);
    }
}

} // namespace glyphory::studio
