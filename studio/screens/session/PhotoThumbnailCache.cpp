/*
 * Loads thumbnails through a cost-limited cache. load() resolves the key to a file, builds a name
 * from its path and modification time, looks that up, and decodes and stores the picture on a
 * miss. Because the name changes with the file, a stale entry is simply not found again and stays
 * until evicted.
 */
#include "studio/screens/session/PhotoThumbnailCache.h"

#include "core/lesson/SafePath.h"
#include "render/scene/PhotoDecoder.h"

#include <sys/stat.h>

#include <charconv>

namespace glyphory {

PhotoThumbnailCache::PhotoThumbnailCache(Decoder decode, qsizetype limit)
    : m_decode(decode ? std::move(decode) : Decoder([](const std::filesystem::path& file) {
        return scene::decodePhoto(file, maxPixel);
    }))
    , m_images(limit)
{ }

PhotoThumbnailCache& PhotoThumbnailCache::shared()
{
    static PhotoThumbnailCache cache;
    return cache;
}

std::optional<QString> PhotoThumbnailCache::cacheKey(const std::filesystem::path& file)
{
    struct stat info { };
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    const double seconds
        = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    char text[64];
    const auto written = std::to_chars(std::begin(text), std::end(text), seconds);
    return QString::fromStdString(file.string()) + QLatin1Char('|')
        + QString::fromLatin1(text, written.ptr - std::begin(text));
}

std::optional<QImage> PhotoThumbnailCache::load(const PhotoThumbnailKey& key)
{
    if (!key.bundlePath)
        return std::nullopt;
    const auto file = resolveInside(*key.bundlePath, key.path);
    if (!file)
        return std::nullopt;
    const auto name = cacheKey(*file);
    if (!name)
        return std::nullopt;
    {
        std::lock_guard lock(m_lock);
        // The copy is made while the lock is held, since another thread's insert could evict and
        // delete the cached object.
        if (const QImage* found = m_images.object(*name))
            return *found;
    }
    std::optional<QImage> image = m_decode(*file);
    if (!image || image->isNull())
        return std::nullopt;
    // Cost is counted in bytes: 180 rows of 960 bytes cost 172800.
    const qsizetype cost = image->bytesPerLine() * image->height();
    std::lock_guard lock(m_lock);
    // QCache takes ownership and deletes the object at once if its cost exceeds the limit; the
    // caller's separate copy is unaffected.
    m_images.insert(*name, new QImage(*image), cost);
    return image;
}

qsizetype PhotoThumbnailCache::totalCost() const
{
    std::lock_guard lock(m_lock);
    return m_images.totalCost();
}

} // namespace glyphory
