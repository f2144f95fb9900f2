#pragma once
// The live preview's pictures of the lesson's sources: a photo decoded at most 4096 pixels on a
// side (placed by the size it has in full), a video's poster, the visible window of a tiled web
// page. One picture task runs at a time under the key the model gives it; a result that arrives
// after another lesson was opened is dropped, and a web page's picture is taken again whenever
// the tablet sends a newer snapshot of it.
//
// Main thread. The decoding runs on Qt's global pool and its results come back through
// `context`, so nothing is applied once the context is gone.

#include "studio/screens/preview/KeyedTask.h"
#include "studio/screens/preview/LiveGeometry.h"

#include "core/lesson/Sources.h"
#include "core/support/Uuid.h"

#include <QImage>
#include <QSizeF>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

class QObject;

namespace glyphory::studio {

// A picture and the size in points it is placed by.
struct LivePicture {
    QImage image;
    QSizeF points;
};

class LiveSourcePictures final {
public:
    static constexpr int posterPixels = 2048;
    static constexpr int photoPixels = 4096;

    // bundle: the lesson folder shown now; changed: a picture came or went.
    LiveSourcePictures(QObject* context, std::function<std::optional<std::filesystem::path>()> bundle,
        std::function<void()> changed);

    // Starts the task afresh when `key` differs from the running one; true then.
    bool restart(const std::string& key) { return m_task.restart(key); }
    // Forgets every picture (another lesson is shown).
    void clear();
    // Takes the picture of `source` when the cache lacks it (a web page's tiles always): `file`
    // is its path resolved inside `bundle` (none: the path left the lesson, no picture),
    // `snapshot` the tablet's newest snapshot version of it, `window` a web page's visible part.
    void load(const MediaSource& source, const std::optional<std::filesystem::path>& file,
        const std::filesystem::path& bundle, std::optional<int> snapshot, const live::WebWindow& window);

    const std::map<Uuid, LivePicture>& cache() const { return m_cache; }
    // The picture is a tiled web page's visible window, not the whole page.
    bool isTiled(const Uuid& source) const { return m_tiled.contains(source); }

private:
    void store(const Uuid& id, std::optional<LivePicture> picture, const std::filesystem::path& bundle);

    QObject* m_context;
    std::function<std::optional<std::filesystem::path>()> m_bundle;
    std::function<void()> m_changed;
    std::map<Uuid, LivePicture> m_cache;
    std::map<Uuid, int> m_snapshotVersions;
    std::set<Uuid> m_tiled;
    KeyedTask<std::string> m_task;
};

} // namespace glyphory::studio
