#pragma once
// The photo strip's thumbnails: a source's file resolved inside its lesson, decoded at 240 pixels
// on its longest side (orientation applied, any picture embedded in the file ignored), kept in one
// process-wide 48 MiB cache keyed by the file's path and modification time, so a file changed on
// disk is decoded again and a thumbnail is shared by every cell and visit. Failures are not kept.
//
// Threads: load() from any thread but the GUI thread (it reads the disk and decodes); the table
// is locked, the decode runs outside the lock, so two loads of one new key may both decode.

#include <QCache>
#include <QImage>
#include <QString>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace glyphory {

// Which thumbnail a cell shows: its lesson folder (none without a lesson) and its bundle-relative
// path.
struct PhotoThumbnailKey {
    std::optional<std::string> bundlePath;
    std::string path;
    bool operator==(const PhotoThumbnailKey&) const = default;
};

class PhotoThumbnailCache final {
public:
    static constexpr qsizetype costLimit = 48 * 1024 * 1024;
    static constexpr int maxPixel = 240;

    using Decoder = std::function<std::optional<QImage>(const std::filesystem::path& file)>;

    // `decode` none: scene::decodePhoto at maxPixel.
    explicit PhotoThumbnailCache(Decoder decode = {}, qsizetype limit = costLimit);

    // The cache of the run.
    static PhotoThumbnailCache& shared();

    // The thumbnail of `key`: none without a bundle, for a path that leaves its bundle, a file
    // without attributes, or one that does not decode.
    std::optional<QImage> load(const PhotoThumbnailKey& key);

    // "<file path>|<modification time in seconds, shortest text that reads back the same>", or
    // none when the file's attributes can't be read.
    static std::optional<QString> cacheKey(const std::filesystem::path& file);

    qsizetype totalCost() const;

private:
    Decoder m_decode;
    mutable std::mutex m_lock;
    QCache<QString, QImage> m_images; // guarded by m_lock
};

} // namespace glyphory
