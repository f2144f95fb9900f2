/*
 * Keeps a PNG of a lesson's final note page in the bundle and redraws it when its inputs change.
 * url() lets one caller in at a time and hands over to refresh(), which compares the stored record
 * with the present sizes and times of the input files and the PNG. On a mismatch render() draws
 * the page; the PNG is written first and the record last, so an interruption between them leads to
 * another render.
 */
#include "render/thumbs/ScratchpadSnapshot.h"

#include "core/support/AtomicFile.h"
#include "core/support/SafeRead.h"
#include "render/scene/LessonScene.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace glyphory {

namespace {

Q_LOGGING_CATEGORY(lcScratchpad, "app.glyphory.studio.scratchpad")

namespace fs = std::filesystem;

// The order is part of the record's text: changing it makes existing records mismatch and their
// pictures render again.
constexpr const char* inputNames[] = { "strokes.json", "project.json", "journal.jsonl" };

// "<name> <size> <mtime ns>" or "<name> -" when missing; throws FileError on any other failure.
std::string signature(const fs::path& file, const std::string& name, bool& exists)
{
    struct stat st { };
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            exists = false;
            return name + " -\n";
        }
        throw FileError("Cannot read the attributes of", file, errno);
    }
    exists = true;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. An edit that keeps
    // the size still changes the line when the time differs.
    const long long ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return name + " " + std::to_string((long long)st.st_size) + " " + std::to_string(ns) + "\n";
}

std::string readRecord(const fs::path& file)
{
    try {
        return readWholeFile(file);
    } catch (const FileError&) {
        return {}; // read leniently: any failure only means a new render
    }
}

// An absent file counts as removed; other errors throw, so a stale picture is not left behind
// unnoticed.
void removeIfPresent(const fs::path& file)
{
    std::error_code ec;
    fs::remove(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw FileError("Cannot remove", file, ec.value());
}

QByteArray encodePNG(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        throw ScratchpadError(
            "The scratchpad picture could not be encoded: " + writer.errorString().toStdString() + ".");
    return bytes;
}

} // namespace

std::optional<fs::path> ScratchpadSnapshot::url(const fs::path& bundleURL, const NotesPageDrawer& drawer)
{
    // The cast gives null without a GUI application, so the thread is not looked up and no warning
    // appears.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())
        && QThread::currentThread() == QCoreApplication::instance()->thread())
        qCWarning(lcScratchpad) << "scratchpad rendered on the GUI thread; it blocks the window";
    // One mutex for the whole process: a second caller for the same lesson waits, then usually
    // finds the finished picture.
    static std::mutex turns;
    std::lock_guard lock(turns);
    return refresh(bundleURL, drawer);
}

std::optional<fs::path> ScratchpadSnapshot::refresh(const fs::path& bundleURL, const NotesPageDrawer& drawer)
{
    const fs::path png = bundleURL / fileName;
    const fs::path record = bundleURL / recordName;

    // Read before rendering, so an input edited during the render no longer matches the record and
    // the next call draws again.
    std::string inputs;
    bool anyInput = false;
    for (const char* name : inputNames) {
        bool exists = false;
        inputs += signature(bundleURL / name, name, exists);
        anyInput = anyInput || exists;
    }
    bool pngExists = false;
    std::string pngSignature;
    // A PNG whose attributes cannot be read counts as missing and is drawn again, while the same
    // failure on an input is thrown.
    try {
        pngSignature = signature(png, fileName, pngExists);
    } catch (const FileError&) {
        pngExists = false;
    }
    // With no input file left, an existing PNG is returned as it is. Otherwise the record must
    // match completely, including the PNG's own line, so a replaced picture is noticed.
    if (pngExists && (!anyInput || readRecord(record) == inputs + pngSignature))
        return png;

    const auto image = render(bundleURL, pixelScale, drawer);
    // A page without ink has no picture, so an earlier one is removed along with its record.
    if (!image) {
        removeIfPresent(png);
        removeIfPresent(record);
        return std::nullopt;
    }
    const QByteArray bytes = encodePNG(*image);
    writeFileAtomically(png, std::string_view(bytes.constData(), std::size_t(bytes.size())));
    bool written = false;
    // Taken after the write, because the new file's size and time are not known sooner.
    const std::string newSignature = signature(png, fileName, written);
    writeFileAtomically(record, inputs + newSignature);
    return png;
}

std::optional<QImage> ScratchpadSnapshot::render(
    const fs::path& bundleURL, double scale, const NotesPageDrawer& drawer)
{
    if (!std::isfinite(scale) || !(scale > 0))
        throw ScratchpadError("The scratchpad scale is not valid.");

    LessonSceneOptions options;
    options.bundleURL = bundleURL;
    options.outputHeight = 1080;
    options.maxPhotoPixels = 4096;
    options.skipStageFit = true;
    const LessonScene scene(options);

    FrameState state = scene.finalNotesFrame();
    if (state.noteStrokes.empty())
        return std::nullopt;

    const PaneLayout& layout = state.layout;
    // The layout's own ratio comes first, then the page rectangle's. A height of zero gives 0,
    // which the check below rejects.
    const double aspect = layout.notePageAspect ? *layout.notePageAspect
        : layout.pageRect.height() != 0         ? layout.pageRect.width() / layout.pageRect.height()
                                                : 0;
    if (!std::isfinite(aspect) || !(aspect > 0))
        throw ScratchpadError("The lesson's note page has no valid size.");
    // The longer side is fixed: a ratio of 0.5 halves the width, a ratio of 2 halves the height.
    const double w = aspect <= 1 ? pageLongSide * aspect : pageLongSide;
    const double h = aspect <= 1 ? pageLongSide : pageLongSide / aspect;
    const double pw = std::round(scale * w);
    const double ph = std::round(scale * h);
    constexpr double maxSide = 32768;
    // Checked while still doubles, since converting one too large for int is undefined. A tiny
    // scale can also round a side to 0.
    if (!(pw > 0) || !(ph > 0) || pw > maxSide || ph > maxSide)
        throw ScratchpadError("The lesson's note page has no valid size.");
    QImage image(int(pw), int(ph), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw ScratchpadError("There is not enough memory for the scratchpad picture.");
    image.fill(Qt::transparent);

    // Replaces the video layout with one where the page fills the picture from the origin, with no
    // photo pane and the notes fully shown.
    PaneLayout notesOnly;
    notesOnly.photoPane = QRectF();
    notesOnly.notePane = QRectF(0, 0, w, h);
    notesOnly.pageRect = QRectF(0, 0, w, h);
    notesOnly.notePageAspect = aspect;
    notesOnly.notesOnly = true;
    notesOnly.notesHiddenProgress = 0;
    state.layout = notesOnly;

    // The page as the video's notes page: the flat renderer's pane without rounded corners, then
    // its note ink.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // From here drawing is in page points, clip included; the steps receive the same scale to know
    // the pixel density.
    painter.scale(scale, scale);
    painter.setClipRect(QRectF(0, 0, w, h));
    // Calling an empty std::function would throw, so a step that was not supplied is skipped.
    if (drawer.pane)
        drawer.pane(state, painter, false, scale);
    if (drawer.ink)
        drawer.ink(state, painter, scale);
    painter.end();
    return image;
}

} // namespace glyphory
