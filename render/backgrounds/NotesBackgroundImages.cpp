/*
 * Resolves a note-page background to a colour or a picture and paints it. Drawing tries the colour
 * first, then the picture, and falls back to white. Pictures come from one process-wide cache: a
 * caller finds or inserts an entry under the cache lock, releases it, and then decodes under the
 * entry's own lock. The two locks are never held together, so a slow decode does not hold up
 * callers wanting other pictures.
 */
#include "render/backgrounds/NotesBackgroundImages.h"

#include "core/lesson/SafePath.h"
#include "render/scene/PhotoDecoder.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

// Outside the namespace: the resource initialiser of the static library.
static void initNotesBackgroundResources()
{
    Q_INIT_RESOURCE(NotesBackgrounds);
}

namespace glyphory {

namespace {

Q_LOGGING_CATEGORY(lcBackgrounds, "app.glyphory.studio.backgrounds")

namespace fs = std::filesystem;

// One picture being decoded or decoded; callers of the same key wait on `lock`.
struct Entry {
    std::mutex lock;
    // Tells a picture not yet tried from one that failed, since `image` is empty in both cases.
    bool done = false;
    std::optional<QImage> image; // guarded by lock
};

struct Cache {
    std::mutex lock;
    std::map<NotesPreset, std::shared_ptr<Entry>> presets; // guarded by lock; never evicted
    std::map<fs::path, std::shared_ptr<Entry>> lessons; // guarded by lock
    // Holds the same paths as `lessons`, so an insertion or removal must change both under one
    // lock.
    std::deque<fs::path> lessonOrder; // guarded by lock; oldest insertion first
};

Cache& cache()
{
    // Kept for the whole run (never destroyed), so a render still running at exit finds it.
    static Cache* c = new Cache;
    return *c;
}

// Compares whole path components, not text, so "/a/notes-bg2/x" is not inside "/a/notes-bg". The
// root itself does not count as inside, since the file must have a component left over.
bool startsWithFolder(const fs::path& file, const fs::path& root)
{
    auto r = root.begin();
    auto f = file.begin();
    for (; r != root.end(); ++r, ++f) {
        // A root written with a trailing slash ends in an empty component, which has no
        // counterpart in the file's path.
        if (r->empty() && std::next(r) == root.end())
            break;
        if (f == file.end() || *r != *f)
            return false;
    }
    return f != file.end();
}

// The file an image background names, or none when it is not allowed.
std::optional<fs::path> resolveImage(const std::string& path, const std::optional<fs::path>& bundleURL)
{
    // A path with an embedded zero byte would be cut short by system calls that take C strings, so
    // the file opened could differ from the one checked.
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    if (fs::path(path).is_absolute()) {
        if (bundleURL)
            return std::nullopt; // a lesson's page names its picture inside the lesson
        std::error_code ec;
        // Symbolic links and ".." are resolved before the comparison; otherwise a path could begin
        // with an allowed root and still lead out of it.
        const fs::path file = fs::weakly_canonical(fs::path(path), ec);
        if (ec)
            return std::nullopt;
        for (const fs::path& root : NotesBackgroundImages::absoluteRoots())
            if (startsWithFolder(file, root))
                return file;
        return std::nullopt;
    }
    if (!bundleURL)
        return std::nullopt;
    return resolveInside(*bundleURL, path);
}

// Holds the entry's lock through the decode, so callers arriving meanwhile wait and then find the
// result. The returned QImage shares its pixels with the cached one until either is modified.
std::optional<QImage> decodeOnce(Entry& entry, const fs::path& file, int maxPixel)
{
    std::lock_guard lock(entry.lock);
    if (!entry.done) {
        entry.image = scene::decodePhoto(file, maxPixel);
        entry.done = true;
    }
    return entry.image;
}

std::optional<QImage> presetImage(NotesPreset preset)
{
    static std::once_flag resources;
    std::call_once(resources, [] { initNotesBackgroundResources(); });
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(cache().lock);
        // The first request for a preset creates an empty slot here. A failed decode stays
        // recorded in its entry, so a preset is not tried again, unlike a lesson picture.
        auto& slot = cache().presets[preset];
        if (!slot)
            slot = std::make_shared<Entry>();
        entry = slot;
    }
    const fs::path file = ":/NotesBackgrounds/" + std::string(json::rawValue(preset)) + ".jpg";
    return decodeOnce(*entry, file, NotesBackgroundImages::maxLessonPixels);
}

// Finds or inserts the entry for a file, then decodes outside the cache lock. The local shared_ptr
// keeps the entry alive if another thread evicts it during the decode.
std::optional<QImage> lessonImage(const fs::path& file)
{
    Cache& c = cache();
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(c.lock);
        if (const auto it = c.lessons.find(file); it != c.lessons.end()) {
            entry = it->second;
        } else {
            // Eviction follows insertion, not use: with two kept, inserting A and B, reading A
            // again and then inserting C drops A.
            while (c.lessonOrder.size() >= std::size_t(NotesBackgroundImages::keptLessonPictures)) {
                c.lessons.erase(c.lessonOrder.front());
                c.lessonOrder.pop_front();
            }
            entry = std::make_shared<Entry>();
            c.lessons.emplace(file, entry);
            c.lessonOrder.push_back(file);
        }
    }
    auto image = decodeOnce(*entry, file, NotesBackgroundImages::maxLessonPixels);
    if (!image) {
        // A failure is not kept: the file may be readable next time.
        std::lock_guard lock(c.lock);
        // The entry may have been evicted and the path inserted anew while this decode ran;
        // comparing the pointers keeps that newer entry.
        if (const auto it = c.lessons.find(file); it != c.lessons.end() && it->second == entry) {
            c.lessons.erase(it);
            std::erase(c.lessonOrder, file);
        }
    }
    return image;
}

void drawPattern(NotesPattern pattern, const QColor& colour, const QRectF& rect, QPainter& p)
{
    // Chooses dark ink on light pages and light ink on dark ones: pure green gives 0.7152 and gets
    // black, pure red gives 0.2126 and gets white.
    const double luminance = 0.2126 * colour.redF() + 0.7152 * colour.greenF() + 0.0722 * colour.blueF();
    const QColor ink = luminance >= 0.5 ? QColor::fromRgbF(0, 0, 0, 0.07f) : QColor::fromRgbF(1, 1, 1, 0.09f);
    // The spacing is a 26th of the width, so the pattern scales with the page: 520 wide gives 20,
    // with columns at 10, 30 and so on up to 510 from the left edge.
    const double s = rect.width() / 26;
    // A zero or NaN spacing must stop here, because the loops below advance by it and a zero step
    // would never end.
    if (!(s > 0) || !std::isfinite(s))
        return;
    std::vector<double> columns, rows;
    for (double x = rect.left() + s / 2; x <= rect.right(); x += s)
        columns.push_back(x);
    for (double y = rect.top() + s / 2; y <= rect.bottom(); y += s)
        rows.push_back(y);
    if (pattern == NotesPattern::grid) {
        // One path stroked once, so crossings are not darkened twice.
        QPainterPath path;
        for (const double x : columns) {
            path.moveTo(x, rect.top());
            path.lineTo(x, rect.bottom());
        }
        for (const double y : rows) {
            path.moveTo(rect.left(), y);
            path.lineTo(rect.right(), y);
        }
        // The line width has a floor of 1: a spacing of 20 would give 0.7 and is raised, while a
        // spacing of 40 gives 1.4.
        p.strokePath(path, QPen(ink, std::max(1.0, 0.035 * s), Qt::SolidLine, Qt::FlatCap));
    } else {
        const double r = 0.07 * s;
        QPainterPath path;
        for (const double x : columns)
            for (const double y : rows)
                path.addEllipse(QPointF(x, y), r, r);
        p.fillPath(path, ink);
    }
}

} // namespace

// Takes the text from either background type that carries one and parses it strictly; a wrong
// length, a missing "#" or one bad digit gives no colour.
std::optional<QColor> NotesBackgroundImages::color(const NotesBackground& background)
{
    const std::string* hex = nullptr;
    if (const auto* c = std::get_if<NotesColor>(&background))
        hex = &c->hex;
    else if (const auto* p = std::get_if<NotesPatternBackground>(&background))
        hex = &p->hex;
    if (!hex || hex->size() != 7 || (*hex)[0] != '#')
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        const char ch = (*hex)[i];
        int digit = -1;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // Each digit shifts the earlier ones up four bits, so "#1A2b3C" becomes 0x1A2B3C and
        // splits into 26, 43 and 60.
        value = value << 4 | std::uint32_t(digit);
    }
    return QColor(int(value >> 16 & 0xFF), int(value >> 8 & 0xFF), int(value & 0xFF));
}

std::optional<QImage> NotesBackgroundImages::image(
    const NotesBackground& background, const std::optional<fs::path>& bundleURL)
{
    if (const auto* preset = std::get_if<NotesPresetBackground>(&background))
        return presetImage(preset->preset);
    if (const auto* picture = std::get_if<NotesImage>(&background)) {
        const auto file = resolveImage(picture->path, bundleURL);
        if (!file) {
            qCWarning(lcBackgrounds) << "note background picture not allowed:"
                                     << QString::fromStdString(picture->path);
            return std::nullopt;
        }
        return lessonImage(*file);
    }
    return std::nullopt;
}

void NotesBackgroundImages::draw(const NotesBackground& background, const QRectF& rect, QPainter& p,
    const std::optional<fs::path>& bundleURL)
{
    // Written as a negated comparison so that a NaN size is refused too.
    if (!(rect.width() > 0) || !(rect.height() > 0) || std::holds_alternative<NotesTransparent>(background))
        return;
    p.save();
    // Intersecting keeps any clip the caller has already set.
    p.setClipRect(rect, Qt::IntersectClip);
    if (const auto colour = color(background)) {
        p.fillRect(rect, *colour);
        if (const auto* pattern = std::get_if<NotesPatternBackground>(&background)) {
            p.setRenderHint(QPainter::Antialiasing, true);
            drawPattern(pattern->pattern, *colour, rect, p);
        }
    } else if (const auto picture = image(background, bundleURL); picture && !picture->isNull()) {
        // The larger ratio makes the picture cover the rectangle: 1000 × 500 into 400 × 300 gives
        // max(0.4, 0.6) = 0.6, so it is drawn 600 × 300 and the clip cuts 100 from each side.
        const double k = std::max(rect.width() / picture->width(), rect.height() / picture->height());
        const QSizeF size(picture->width() * k, picture->height() * k);
        const QRectF target(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2,
            size.width(), size.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(target, *picture);
    } else {
        // A malformed colour text ends here as well, since it yields neither a colour nor a
        // picture.
        p.fillRect(rect, Qt::white);
    }
    p.restore();
}

std::vector<fs::path> NotesBackgroundImages::absoluteRoots()
{
    std::vector<fs::path> roots;
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // With no cache location the list is empty, and resolveImage then refuses every absolute path.
    if (caches.isEmpty())
        return roots;
    const fs::path base = fs::path(caches.toStdString()) / "app.glyphory.studio";
    for (const char* name : { "canvas-bg", "notes-bg" }) {
        std::error_code ec;
        // Resolved the same way as the file in resolveImage, so that a link in the cache path does
        // not make the two differ.
        const fs::path root = fs::weakly_canonical(base / name, ec);
        if (!ec)
            roots.push_back(root);
    }
    return roots;
}

} // namespace glyphory
