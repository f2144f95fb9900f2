// ink: the ink of one pane of a lesson at a lesson time, drawn the way renders draw it, as a PNG
// with a transparent background.

#include "tools/glyphoryctl/Command.h"

#include "core/lesson/ProjectBundle.h"
#include "core/lesson/RecordingChange.h"
#include "core/support/AtomicFile.h"
#include "render/ink/StrokeDrawing.h"
#include "render/scene/VisibleStrokes.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glyphory::ctl {
namespace {

// Turns the options into one pane, then draws that pane's strokes as they stand at the asked time.
// The options are checked before the bundle is loaded; the strokes are then sorted by start time,
// because both the page numbers of --note and the default pane depend on that order. By the time
// inPane and paneAspect run, the choice names either a source or a page. The picture's height
// follows from --width and the pane's aspect, and --scale turns points into pixels, with a limit
// on each side checked before the image is allocated.
constexpr double maxPixelSide = 16384;
constexpr double fallbackAspect = 4.0 / 3.0;
// A note page without an aspect of its own is 3:4, as the lesson scene lays it out.
constexpr double notePageFallbackAspect = 3.0 / 4.0;

// One source's photo pane, or one note page.
struct PaneChoice {
    // Exactly one of the two is set once ink has settled the choice. inPane and paneAspect test
    // page first and dereference source without a check when page is empty.
    std::optional<Uuid> source;
    std::optional<Uuid> page;
};

// A missing flag gives no value, but a malformed id throws, so a mistyped id is never taken for
// "no pane chosen" and answered with the default pane.
std::optional<Uuid> uuidOption(const Args& args, std::string_view flag)
{
    const auto text = option(args, flag);
    if (!text)
        return std::nullopt;
    const auto id = Uuid::parse(*text);
    if (!id)
        throw UsageError { std::string(flag) + " must be a UUID" };
    return id;
}

// A note stroke is matched by its page alone. A photo stroke needs both the photo pane and the
// source id, since note strokes carry a sourceID too and would otherwise be drawn over the photo.
bool inPane(const Stroke& s, const PaneChoice& pane)
{
    if (pane.page) {
        const auto* note = std::get_if<NotePane>(&s.pane);
        return note && note->pageID == *pane.page;
    }
    return std::holds_alternative<PhotoPane>(s.pane) && s.sourceID == *pane.source;
}

// Width over height of the pane's ink rectangle: the page's for a canvas source or a note page,
// the picture's own for a photo; when the lesson does not say, 3:4 for a note page and 4:3 for a
// source. Checked before it sizes anything.
double paneAspect(const Project& project, const std::filesystem::path& bundle, const PaneChoice& pane)
{
    std::optional<double> aspect;
    if (pane.page) {
        aspect = project.notePageAspect;
    } else {
        const auto source = std::find_if(project.sources.begin(), project.sources.end(),
            [&](const MediaSource& s) { return s.id == *pane.source; });
        // This can also be reached without --source, when the default pane comes from a first
        // stroke whose source the project does not list.
        if (source == project.sources.end())
            throw Error("The lesson has no source " + pane.source->toString() + ".");
        aspect = source->pageAspect;
        // The picture is consulted only when the source has no page aspect. The path is checked
        // first because joining an absolute path with the / operator would drop the bundle folder;
        // a refused path leaves the aspect empty and the fallback applies.
        if (!aspect && ProjectBundle::isSafeRelativePath(source->path)) {
            QImageReader reader(QString::fromStdString((bundle / source->path).string()));
            // QImageReader reports an invalid, negative size for a file it cannot read, so a
            // missing or unknown picture also ends at the fallback.
            if (const QSize size = reader.size(); size.width() > 0 && size.height() > 0)
                aspect = double(size.width()) / size.height();
        }
    }
    // The caller divides by this value, so zero, negative, infinite and NaN aspects must not get
    // through. The bounds are inclusive: 0.05 and 20 are kept as they are.
    if (!aspect || !std::isfinite(*aspect) || *aspect < 0.05 || *aspect > 20)
        return pane.page ? notePageFallbackAspect : fallbackAspect;
    return *aspect;
}

int ink(const Args& args)
{
    const auto files = positional(args, { "--at", "--source", "--note", "--width", "--scale", "-o" });
    if (files.size() != 1)
        throw UsageError { "expected one lesson bundle" };
    const auto at = option(args, "--at");
    const auto out = option(args, "-o");
    if (!at || !out)
        throw UsageError { "--at and -o are required" };
    requireExtension(*out, ".png", "-o");
    const double t = number(*at, "--at");
    const double width = number(option(args, "--width").value_or("1920"), "--width");
    const double scale = number(option(args, "--scale").value_or("2"), "--scale");
    // A NaN passes the first two comparisons but differs from its own floor, so the last one
    // refuses it.
    if (width < 16 || width > 8192 || width != std::floor(width))
        throw UsageError { "--width must be a whole number of points within 16…8192" };
    // Written as a negation so that NaN is refused as well; scale <= 0 would be false for it.
    if (!(scale > 0) || scale > 8)
        throw UsageError { "--scale must be above 0 and at most 8" };
    // --note takes a page's id or its number (1 is the page written on first).
    const auto noteText = option(args, "--note");
    // Text made only of digits is a page number; anything else, empty text included, is left for
    // uuidOption to judge.
    std::optional<int> pageNumber;
    if (noteText && !noteText->empty()
        && std::all_of(noteText->begin(), noteText->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const double n = number(*noteText, "--note");
        // The upper bound keeps the conversion to int in range.
        if (n < 1 || n > 100000)
            throw UsageError { "--note takes a page number from 1 or a page's UUID" };
        pageNumber = int(n);
    }
    PaneChoice pane { uuidOption(args, "--source"), pageNumber ? std::nullopt : uuidOption(args, "--note") };
    // A page number is not yet in pane.page, because finding its page needs the strokes, so it is
    // tested separately here.
    if (pane.source && (pane.page || pageNumber))
        throw UsageError { "give --source or --note, not both" };

    const std::filesystem::path bundle = files.front();
    LessonContents lesson = ProjectBundle(bundle).loadContents();
    // Stable, so strokes that start at the same time keep their order from the bundle.
    std::stable_sort(lesson.strokes.begin(), lesson.strokes.end(),
        [](const Stroke& a, const Stroke& b) { return a.tStart < b.tStart; });
    // Pages are numbered by their first stroke. Strokes on pages A, B, A, C give A, B, C, so
    // --note 2 picks B and --note 4 is an error. Pages without ink have no number.
    if (pageNumber) {
        std::vector<Uuid> pages;
        for (const Stroke& s : lesson.strokes)
            if (const auto* note = std::get_if<NotePane>(&s.pane);
                note && std::find(pages.begin(), pages.end(), note->pageID) == pages.end())
                pages.push_back(note->pageID);
        if (std::size_t(*pageNumber) > pages.size())
            throw Error("The lesson has " + std::to_string(pages.size()) + " note page"
                + (pages.size() == 1 ? "" : "s") + " with ink; there is no page "
                + std::to_string(*pageNumber) + ".");
        pane.page = pages[std::size_t(*pageNumber - 1)];
    }
    if (!pane.source && !pane.page) {
        // The pane of the lesson's first stroke.
        if (lesson.strokes.empty())
            throw Error("The lesson has no ink.");
        const Stroke& first = lesson.strokes.front();
        if (const auto* note = std::get_if<NotePane>(&first.pane))
            pane.page = note->pageID;
        else
            pane.source = first.sourceID;
    }

    std::vector<Stroke> strokes;
    // The strokes are moved out, so lesson.strokes must not be read after this; lesson.project is
    // untouched and still needed below. A pane with no ink leaves the list empty and the picture
    // transparent.
    for (Stroke& s : lesson.strokes)
        if (inPane(s, pane))
            strokes.push_back(std::move(s));
    // Width 1920 at 4:3 gives 1440 points, and at scale 2 a picture of 3840 x 2880 pixels. A note
    // page at 3:4 gives 2560 points, so 3840 x 5120.
    const double height = std::round(width / paneAspect(lesson.project, bundle, pane));
    const double pixelsWide = std::round(width * scale), pixelsHigh = std::round(height * scale);
    // Compared as doubles, before the conversion to int. The lower bound matters for small scales:
    // width 16 at aspect 20 rounds to 1 point high, and scale 0.1 then rounds to 0 pixels.
    if (pixelsWide > maxPixelSide || pixelsHigh > maxPixelSide || pixelsWide < 1 || pixelsHigh < 1)
        throw UsageError {
            "the picture would be larger than 16384 pixels on a side; lower --width or --scale"
        };

    QImage image(int(pixelsWide), int(pixelsHigh), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw Error("There is not enough memory for a picture of that size.");
    // A new QImage holds uninitialised pixels, so it has to be cleared before ink is laid over it.
    image.fill(Qt::transparent);
    const auto visible = scene::visibleStrokes(strokes, t);
    InkCompositor compositor;
    {
        // The inner block ends the painter before the image is encoded.
        QPainter painter(&image);
        // From here on coordinates are points, which is why the pass below gets its rectangle as
        // width by height and the scale separately.
        painter.scale(scale, scale);
        StrokeDrawing::drawStrokes(visible, compositor, painter,
            InkPass { false, false, std::nullopt, t, QRectF(0, 0, width, height), scale, 1 });
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoding into memory first means a failure here leaves an existing output file as it was.
    if (!image.save(&buffer, "PNG"))
        throw Error("The picture could not be encoded as PNG.");
    if (*out == "-")
        writeOutput(*out, std::string_view(png.constData(), std::size_t(png.size())));
    else
        writeFileAtomically(*out, std::string_view(png.constData(), std::size_t(png.size())));
    // The summary goes to stderr so that it cannot mix with a PNG written to standard output.
    std::fprintf(stderr, "ink at %.3f s: %zu of %zu strokes visible, %d x %d pixels\n", t, visible.size(),
        strokes.size(), image.width(), image.height());
    return 0;
}

} // namespace

GLYPHORY_CTL_COMMAND("ink",
    "<bundle> --at <s> [--source ID | --note PAGE-ID|N] [--width 1920] [--scale 2] -o <out.png>",
    "the ink of one pane at a lesson time as a PNG", ink);

} // namespace glyphory::ctl
