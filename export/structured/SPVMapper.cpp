/*
 * Turns one lesson, held in memory as project, strokes and picture sizes, into the full export
 * document, the list of files to copy beside it, and the counts for the report. map() does this in
 * one pass whose order matters: sources get their positions and ids first, the stroke loop looks
 * them up and gathers events, pages and first-stroke times, and the later steps build spans,
 * timeline and pages from those. Times pass through exportTime(), so they count from t0 in
 * milliseconds. legacyDocument() then reduces a finished full document, and encode() turns either
 * one into JSON text.
 */
#include "export/structured/SPVMapper.h"

#include "core/lesson/SafePath.h"
#include "export/structured/SPVJson.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>
#include <unordered_set>

namespace glyphory {
namespace {

// Strokes, page events and the page list all take their page id from here, so the ids match as
// plain text.
std::string lowerUuid(const Uuid& id)
{
    std::string text = id.toString();
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The text after the last dot of the last path component, lower-cased; empty without a dot.
std::string extensionOf(std::string_view path)
{
    // Cutting at the slash first keeps a dot in a folder name out of the result: "a.b/photo" gives
    // an empty extension, "a.b/photo.PNG" gives "png".
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    std::string ext(dot == std::string_view::npos ? std::string_view {} : name.substr(dot + 1));
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string_view aspectLabel(AspectPreset preset)
{
    switch (preset) {
    case AspectPreset::landscape16x9:
        return "16:9";
    case AspectPreset::vertical9x16:
        return "9:16";
    case AspectPreset::square1x1:
        return "1:1";
    case AspectPreset::portrait4x5:
        return "4:5";
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new preset is not handled.
    return "16:9";
}

// Indexes of the points decimate() keeps (see SPVMapper.h), so the mapper need not copy them.
void keptPoints(const std::vector<StrokePoint>& points, std::vector<std::size_t>& kept)
{
    kept.clear();
    const std::size_t n = points.size();
    // One or two points are already the ends of the stroke, which are kept whatever their
    // distance.
    if (n < 3) {
        for (std::size_t i = 0; i < n; ++i)
            kept.push_back(i);
        return;
    }
    constexpr double minDt = 1.0 / 120.0;
    kept.push_back(0);
    // The last point kept, not the last point seen: small steps add up until they pass the limits,
    // so a slow movement is thinned but not lost.
    const StrokePoint* ref = &points[0];
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const StrokePoint& p = points[i];
        const double dt = p.t - ref->t;
        // A point without a usable time is dropped. If the first point's time is NaN, every inner
        // point is dropped and just the two ends remain.
        if (std::isnan(dt))
            continue;
        const double distance = std::hypot(p.x - ref->x, p.y - ref->y);
        const double dp = std::abs(p.pressure - ref->pressure);
        // A comparison with NaN is false, so "not below" lets a NaN pass each test.
        const bool moved = !(distance < 0.0005) || !(dp < 0.02);
        // Both conditions must hold. With points at 0, 0.004 and 0.010 s, the second is under
        // 1/120 s (about 0.0083) and goes; the third is measured from 0 again and stays if
        // position or pressure changed enough.
        if (dt >= minDt && moved) {
            kept.push_back(i);
            ref = &p;
        }
    }
    // The end point skips the tests, so the stroke ends exactly where the pen left, even right
    // after another kept point.
    kept.push_back(n - 1);
}

// `t` must already be an export time; it is stored as given.
SPVTimelineEvent strokeEvent(SPVTimelineEvent::Kind kind, double t, const std::string& stroke)
{
    SPVTimelineEvent e;
    e.t = t;
    e.type = kind;
    e.stroke = stroke;
    return e;
}

} // namespace

namespace SPVMapper {

// Halves round away from zero: rounded(2.3456, 3) gives 2.346. NaN and infinity pass through
// unchanged.
double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// With t0 = 10, a time of 12.3456 becomes 2.346 and 9.8 becomes 0. Positive infinity is kept, and
// the encoder later refuses it.
double exportTime(double t, double t0)
{
    const double r = rounded(t - t0, 3);
    return r > 0 ? r : 0.0; // negative, -0 and NaN all become 0
}

// The same thinning as in map(), but returning copies of the points; map() calls keptPoints()
// directly and reads the originals by index.
std::vector<StrokePoint> decimate(const std::vector<StrokePoint>& points)
{
    std::vector<std::size_t> kept;
    keptPoints(points, kept);
    std::vector<StrokePoint> out;
    out.reserve(kept.size());
    for (const std::size_t i : kept)
        out.push_back(points[i]);
    return out;
}

std::string toolName(std::string_view penID)
{
    // Lower-casing comes before the prefix test, so "PK.Marker" and "pk.marker" both give
    // "marker".
    std::string tool(penID);
    for (char& c : tool)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string_view prefix : { std::string_view("pk."), std::string_view("com.apple.ink.") })
        if (tool.starts_with(prefix))
            tool.erase(0, prefix.size());
    // An empty id, or one that is nothing but a prefix, still needs a tool name.
    return tool.empty() ? std::string("pen") : tool;
}

// The path text is checked first; when the bundle folder is known, the path must also resolve
// inside it. Without a bundle folder the text check alone decides.
bool isSafeCopyPath(std::string_view path, const SPVMapInput& input)
{
    if (!isSafeRelativePath(path))
        return false;
    if (!input.bundleURL)
        return true;
    return resolveInside(*input.bundleURL, path).has_value();
}

SPVMapResult map(const SPVMapInput& input)
{
    const Project& project = input.project;
    const double t0 = input.t0;
    const auto at = [t0](double t) { return exportTime(t, t0); };
    SPVMapResult result;
    SPVDocument& doc = result.document;

    // 1. Canvas: the resolution of the lesson's output target.
    const RenderTarget target
        = RenderTarget::make(project.primaryTarget, std::nullopt, 30, std::nullopt, Codec::h264);
    doc.canvas.aspect = std::string(aspectLabel(project.primaryTarget));
    doc.canvas.width = static_cast<std::int64_t>(target.resolution.width);
    doc.canvas.height = static_cast<std::int64_t>(target.resolution.height);
    doc.canvas.fps = 30;
    const double W = double(doc.canvas.width);
    const double H = double(doc.canvas.height);

    // 2. The end of the lesson: narration, recorded length, last stroke, last chapter.
    double end = std::max(input.audioEnd.value_or(t0), project.duration);
    // Starting from t0 means that a lesson without strokes adds nothing to the length; the
    // chapters below work the same way.
    double lastStroke = t0;
    for (const Stroke& s : input.strokes)
        lastStroke = std::max(lastStroke, s.tEnd);
    double lastChapter = t0;
    for (const Chapter& c : project.chapters)
        lastChapter = std::max(lastChapter, c.t);
    // All four ends are on the lesson clock and t0 is taken off afterwards. With t0 = 2, narration
    // to 62 and a last stroke ending at 65, the duration is 63.
    end = std::max({ end, lastStroke, lastChapter });
    doc.duration_s = at(end);

    // 3. Sources, and the copies of their files.
    std::unordered_map<Uuid, std::size_t> index;
    // Held back until the end so that the copies for sources come before those for note pages in
    // the result.
    std::vector<SPVSourceCopy> pageCopies;
    doc.sources.reserve(project.sources.size());
    for (std::size_t i = 0; i < project.sources.size(); ++i) {
        const MediaSource& m = project.sources[i];
        index[m.id] = i; // a later source with the same id wins
        SPVSource s;
        // Ids count from 1 while positions count from 0: position 0 is "src1".
        s.id = "src" + std::to_string(i + 1);
        s.rect_pct = { 0, 0, 100, 100 };
        s.fit = "contain";
        const SourceKind kind = m.kind.value_or(SourceKind::photo);
        s.kind = std::string(json::rawValue(kind));
        if (kind == SourceKind::canvas) {
            // A canvas has no file of its own; only an image background is worth copying.
            if (m.background)
                if (const auto* image = std::get_if<NotesImage>(&*m.background);
                    image && isSafeCopyPath(image->path, input)) {
                    s.file = "sources/canvas-bg-" + s.id + "." + extensionOf(image->path);
                    result.sourceCopies.push_back({ image->path, *s.file });
                }
        } else {
            // A source whose path is empty or refused stays in the document without `file`; just
            // the copy is dropped.
            if (!m.path.empty() && isSafeCopyPath(m.path, input)) {
                s.file = "sources/" + s.id + "." + extensionOf(m.path);
                result.sourceCopies.push_back({ m.path, *s.file });
            }
            if (kind == SourceKind::video)
                s.media_duration_s = m.durationSeconds;
            if (kind == SourceKind::web) {
                s.url = m.webURL;
                s.page_width = m.pageWidth;
                s.page_height = m.pageHeight;
            }
        }
        // Every source is added, usable file or not, so a position means the same source in
        // `project.sources` and `doc.sources`. The stroke loop indexes both with one number.
        doc.sources.push_back(std::move(s));
    }

    // 4. Strokes, in drawing order (ties keep file order).
    std::vector<std::size_t> order(input.strokes.size());
    // Indexes are sorted instead of the strokes, which leaves the input untouched and avoids
    // copying their point lists.
    std::iota(order.begin(), order.end(), std::size_t { 0 });
    std::stable_sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return input.strokes[a].tStart < input.strokes[b].tStart; });

    // Indexed by source position; a source nobody drew on stays empty here and gets no shown span.
    std::vector<std::optional<double>> firstStrokeTime(project.sources.size());
    std::vector<std::size_t> firstStrokeOrder; // source positions, in the order their first stroke came
    // The list keeps the order in which pages were first drawn on, and the set makes the repeat
    // test quick.
    std::vector<Uuid> pagesSeen;
    std::unordered_set<Uuid> pagesSeenSet;
    std::optional<Uuid> previousPage;
    std::vector<SPVTimelineEvent> events;
    // Shared by all strokes to reuse its memory; keptPoints() clears it on each call.
    std::vector<std::size_t> kept;
    doc.strokes.reserve(input.strokes.size());
    events.reserve(input.strokes.size() * 2);

    for (const std::size_t strokeIndex : order) {
        const Stroke& stroke = input.strokes[strokeIndex];
        const auto* note = std::get_if<NotePane>(&stroke.pane);
        SPVStroke out;
        double scale = W;
        std::optional<std::size_t> position;
        bool pageEventDue = false;
        if (!note) {
            const auto found = index.find(stroke.sourceID);
            if (found == index.end()) {
                // Skipped before any counting or numbering, so its points are not in `pointsIn`
                // and it uses up no stroke id.
                ++result.skippedStrokes;
                continue;
            }
            position = found->second;
            out.source = doc.sources[*position].id;
            out.pane = std::string(SPVStrokePane::media);
            // On a 1920 by 1080 canvas a 1000 by 2000 picture is fitted 540 wide, so a stroke
            // width of 0.01 becomes 5.4 px. A 4000 by 1000 picture would need 4320 and is held to
            // 1920. Web pages, notes and pictures of unknown size use the full canvas width.
            if (project.sources[*position].kind != SourceKind::web) {
                // Widths are in units of the picture fitted into the canvas.
                if (const auto size = input.photoPixelSizes.find(stroke.sourceID);
                    size != input.photoPixelSizes.end() && size->second.width > 0 && size->second.height > 0)
                    scale = std::min(size->second.width / size->second.height * H, W);
            }
        } else {
            ++result.noteStrokes;
            out.source = std::string(SPVStrokePane::notes);
            out.pane = std::string(SPVStrokePane::notes);
            out.page = lowerUuid(note->pageID);
            // Strokes on pages A, A, B, A give three page events (A, B, A) but two entries in
            // `pagesSeen`. Media strokes in between do not reset the previous page, so returning
            // to the same page adds no event.
            if (!previousPage || *previousPage != note->pageID) {
                pageEventDue = true;
                if (pagesSeenSet.insert(note->pageID).second)
                    pagesSeen.push_back(note->pageID);
            }
            previousPage = note->pageID;
        }

        keptPoints(stroke.points, kept);
        result.pointsIn += std::int64_t(stroke.points.size());
        result.pointsOut += std::int64_t(kept.size());
        out.points.reserve(kept.size());
        for (const std::size_t i : kept) {
            const StrokePoint& p = stroke.points[i];
            // The array has no keys, so position carries the meaning: time, x, y, pressure. Four
            // decimals for x and y are finer than the 0.0005 step used for thinning.
            out.points.push_back({ at(p.t), rounded(p.x, 4), rounded(p.y, 4), rounded(p.pressure, 2) });
        }

        // Numbered by strokes written so far, so ids run without gaps in drawing order. It must be
        // set before the events below copy it.
        out.id = "s" + std::to_string(doc.strokes.size() + 1);
        out.layer = "ink";
        out.color
            = stroke.style.colorHex ? *stroke.style.colorHex : std::string(colourHex(stroke.colourRole));
        // Thin lines are raised to one pixel: 0.0003 of a 1920 canvas is 0.576 and is written as
        // 1.
        out.width_px = rounded(std::max(scale * stroke.style.width, 1.0), 1);
        out.opacity = rounded(stroke.style.opacity, 2);
        out.pen = stroke.style.penID;
        out.pointer = stroke.isPointer;
        if (stroke.isPointer)
            out.fade_after_s = 1.0;
        out.t_start = at(stroke.tStart);
        out.t_end = at(stroke.tEnd);
        if (stroke.tRemoved)
            out.t_erased = at(*stroke.tRemoved);
        out.tool = toolName(stroke.style.penID);

        // Added before the stroke's own start event, which has the same time; the stable sort
        // later keeps the page change ahead of the ink.
        if (pageEventDue) {
            SPVTimelineEvent e;
            e.t = out.t_start;
            e.type = SPVTimelineEvent::Kind::notesPageShown;
            e.page = out.page;
            events.push_back(std::move(e));
        }
        events.push_back(strokeEvent(SPVTimelineEvent::Kind::strokeStart, out.t_start, out.id));
        events.push_back(strokeEvent(SPVTimelineEvent::Kind::strokeEnd, out.t_end, out.id));
        if (out.t_erased)
            events.push_back(strokeEvent(SPVTimelineEvent::Kind::erase, *out.t_erased, out.id));
        // Note strokes have no position, so drawing on notes neither starts nor ends a source's
        // span.
        if (position && !firstStrokeTime[*position]) {
            firstStrokeTime[*position] = out.t_start;
            firstStrokeOrder.push_back(*position);
        }
        doc.strokes.push_back(std::move(out));
    }

    // 5. Shown spans: each source that was drawn on is on screen from its first stroke until the
    // next source's first stroke; the first one from the start. Taken in the order of the first
    // strokes (not of the sources), so no span ends before it starts.
    const double D = doc.duration_s;
    // With A first drawn on at 3 s, B at 10 s and a duration of 60, A is shown 0 to 10 and B 10 to
    // 60. Going back to A later changes nothing, as each source has one span.
    for (std::size_t j = 0; j < firstStrokeOrder.size(); ++j) {
        const double from = j == 0 ? 0.0 : *firstStrokeTime[firstStrokeOrder[j]];
        const double to = j + 1 < firstStrokeOrder.size() ? *firstStrokeTime[firstStrokeOrder[j + 1]] : D;
        doc.sources[firstStrokeOrder[j]].shown = { { from, to } };
    }

    // 6. Timeline: stroke events first, then the sample events, ordered by time (stable).
    auto samples = timeline(project, doc.sources, index, t0);
    events.insert(
        events.end(), std::make_move_iterator(samples.begin()), std::make_move_iterator(samples.end()));
    // Stability matters because times before t0 all became 0: those events tie and keep the order
    // in which they were added.
    std::stable_sort(events.begin(), events.end(),
        [](const SPVTimelineEvent& a, const SPVTimelineEvent& b) { return a.t < b.t; });
    doc.timeline = std::move(events);

    // 7. Note pages, each with its own copy of the shared background image.
    for (const Uuid& pageID : pagesSeen) {
        SPVPage page;
        page.id = lowerUuid(pageID);
        page.aspect = project.notePageAspect ? rounded(*project.notePageAspect, 4) : 0.75;
        // The background is described even when its image may not be copied; then just `file` is
        // missing.
        page.background = project.notesBackground;
        if (project.notesBackground)
            if (const auto* image = std::get_if<NotesImage>(&*project.notesBackground);
                image && isSafeCopyPath(image->path, input)) {
                page.file = "sources/notes-bg-" + page.id + "." + extensionOf(image->path);
                pageCopies.push_back({ image->path, *page.file });
            }
        doc.pages.push_back(std::move(page));
    }

    // 8. Chapters and the rest of the document.
    std::vector<Chapter> chapters = project.chapters;
    // Sorted by lesson time, before the conversion, so chapters that all become 0 still keep their
    // true order.
    std::stable_sort(
        chapters.begin(), chapters.end(), [](const Chapter& a, const Chapter& b) { return a.t < b.t; });
    for (const Chapter& c : chapters)
        doc.chapters.push_back(SPVChapter { at(c.t), c.title });
    doc.schema = std::string(spvSchema);
    doc.title = project.name;
    // A fixed name, written whether or not the input has an audio end.
    doc.narration = "narration.wav";
    result.sourceCopies.insert(result.sourceCopies.end(), pageCopies.begin(), pageCopies.end());
    return result;
}

// Works from the finished full document, so times, ids and widths agree between the two. Pages and
// timeline stay empty, and the encoder omits them for this schema. The duration is kept even if
// the last stroke is dropped.
SPVDocument legacyDocument(const SPVDocument& current)
{
    SPVDocument doc;
    doc.schema = std::string(spvLegacySchema);
    doc.title = current.title;
    doc.canvas = current.canvas;
    doc.duration_s = current.duration_s;
    doc.narration = current.narration;
    doc.chapters = current.chapters;
    std::unordered_set<std::string> keptIDs;
    for (const SPVSource& s : current.sources) {
        if (s.kind == "canvas")
            continue;
        SPVSource reduced;
        reduced.id = s.id;
        reduced.file = s.file;
        // Videos and web pages become "photo" too, and their address, page size and media length
        // are not carried over.
        reduced.kind = "photo";
        reduced.rect_pct = s.rect_pct;
        reduced.fit = s.fit;
        reduced.shown = s.shown;
        keptIDs.insert(s.id);
        doc.sources.push_back(std::move(reduced));
    }
    // Note strokes go, and so do strokes on canvas sources. The rest keep their ids, so numbers
    // may have gaps, such as "s1" then "s3".
    for (const SPVStroke& s : current.strokes)
        if (s.pane == SPVStrokePane::media && keptIDs.count(s.source))
            doc.strokes.push_back(s);
    return doc;
}

// Throws json::JsonError if a number in the document is not finite.
std::string encode(const SPVDocument& document)
{
    return encodeDocument(document);
}

} // namespace SPVMapper

} // namespace glyphory
