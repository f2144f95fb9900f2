// Reading a lesson bundle into a scene's constant values and look.

#include "render/scene/SceneLoading.h"

#include "core/lesson/ProjectBundle.h"
#include "core/lesson/SafePath.h"
#include "render/media/MediaProbes.h"
#include "render/scene/PhotoDecoder.h"
#include "render/scene/SceneTimelines.h"

#include <QLoggingCategory>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace glyphory::scene {

namespace {

Q_LOGGING_CATEGORY(lcScene, "app.glyphory.studio.scene")

// Output heights beyond any real frame are held here so the derived pixel limits stay in range.
constexpr std::int64_t maxOutputHeight = std::int64_t(1) << 20;

// Clamping comes before the narrowing to int, so zero or a negative limit becomes 1 and a huge one
// INT_MAX.
int pixelLimit(std::int64_t v)
{
    return int(std::clamp<std::int64_t>(v, 1, INT_MAX));
}

// The override wins whenever it is present; the result is empty only when both are, which lets
// callers chain value_or for the default.
template<class T> std::optional<T> either(const std::optional<T>& override, const std::optional<T>& project)
{
    return override ? override : project;
}

// A two-level override: present wins, even when it is empty (which removes the value).
template<class T>
std::optional<T> either(const std::optional<std::optional<T>>& override, const std::optional<T>& project)
{
    return override ? *override : project;
}

// The later of `end` and a finite candidate; times that are not finite have no place on the
// lesson clock and are ignored.
void extend(double& end, double candidate)
{
    if (std::isfinite(candidate))
        end = std::max(end, candidate);
}

// Fills the scene's maps for one source, keyed by its id, in a different way for each kind.
// Expects bundleURL, maxPhotoPixels and webCropMaxPixel to be set already. A source whose file
// can't be resolved or decoded leaves no picture entry, and the load goes on.
void loadSource(LessonSceneData& d, const MediaSource& source)
{
    const auto file = resolveInside(d.bundleURL, source.path);
    // A source without a kind is treated as a photo.
    const SourceKind kind = source.kind.value_or(SourceKind::photo);
    // A canvas is drawn from its background and aspect alone, so it is handled before the file
    // matters.
    if (kind == SourceKind::canvas) {
        d.canvasSources[source.id] = CanvasSourceInfo { source.background, source.pageAspect };
        return;
    }
    if (kind == SourceKind::video) {
        d.videos[source.id] = source;
        // The stored rate is finite and positive whatever the reader reports: an unopened file, a
        // NaN or a zero rate all give 30.
        double rate = 30.0;
        if (file)
            if (const auto reader = media::VideoFrameSource::open(*file, d.maxPhotoPixels))
                rate = reader->frameRate();
        d.videoRates[source.id] = std::isfinite(rate) && rate > 0 ? rate : 30.0;
        if (file)
            if (auto still = media::VideoFrameSource::stillImage(*file, d.maxPhotoPixels)) {
                // The still stands in the photo map like any picture, but its content is the full
                // unit rectangle instead of measured bounds.
                d.photos[source.id] = std::move(*still);
                d.photoContent[source.id] = QRectF(0, 0, 1, 1);
            }
        return;
    }
    // A web source without a positive page width and height falls through to the photo path below
    // and is decoded as an ordinary picture.
    if (kind == SourceKind::web && source.pageWidth && source.pageHeight && *source.pageWidth > 0
        && *source.pageHeight > 0) {
        if (!file)
            return;
        // Tiles are tried first. If building them throws, one page image limited to
        // webCropMaxPixel is tried instead, and only when that fails too is the source logged and
        // left without a picture.
        bool stored = false;
        try {
            d.webTiles[source.id] = std::make_shared<const WebPageTiles>(*file);
            stored = true;
        } catch (const Error& e) {
            if (auto page = media::loadWebPageImage(*file, d.webCropMaxPixel)) {
                d.webPages[source.id] = std::move(*page);
                stored = true;
            } else {
                qCDebug(lcScene) << "web source" << QString::fromStdString(source.path)
                                 << "unusable:" << e.what();
            }
        }
        // Geometry is recorded only along with tiles or a page image, so an entry here means there
        // is something to draw.
        if (stored)
            d.webGeometry[source.id] = { *source.pageWidth, *source.pageHeight };
        return;
    }
    if (!file)
        return;
    if (auto photo = scene::decodePhoto(*file, d.maxPhotoPixels)) {
        // The bounds must be measured before the next line moves the image away.
        d.photoContent[source.id] = media::contentBounds(*photo);
        d.photos[source.id] = std::move(*photo);
    }
}

template<class T> std::vector<T> listOf(const std::optional<std::vector<T>>& list)
{
    return list ? *list : std::vector<T> {};
}

// Appending in input order keeps each group sorted by time. The key is optional, so samples that
// name no source form a group of their own.
std::unordered_map<std::optional<Uuid>, std::vector<ViewportSample>> viewportsGrouped(
    const std::vector<ViewportSample>& sorted)
{
    std::unordered_map<std::optional<Uuid>, std::vector<ViewportSample>> groups;
    for (const auto& s : sorted)
        groups[s.sourceID].push_back(s);
    return groups;
}

} // namespace

// Builds the scene data in dependent steps: size limits before the pictures that use them, sorted
// timelines before the end search that reads their last elements, and the start time before the
// camera video's end, which is counted from it.
LoadedScene loadScene(const LessonSceneOptions& options)
{
    auto d = std::make_shared<LessonSceneData>();
    SceneLook look;

    // 1. Fixed values.
    const std::int64_t h = std::clamp<std::int64_t>(options.outputHeight, 1, maxOutputHeight);
    d->fastPreview = options.fastPreview;
    // One and a half times the output height: 1080 gives 1620. The height was clamped above, so
    // the multiplication can't overflow.
    d->webCropMaxPixel = pixelLimit(3 * h / 2);
    d->maxPhotoPixels = pixelLimit(options.maxPhotoPixels);
    // Scale relative to a 1080-line frame: 2160 gives 2, 720 gives about 0.67.
    d->outputScale = double(h) / 1080.0;
    d->bundleURL = options.bundleURL;
    d->swipeEasing = options.swipeEasing;
    look.orientation = options.orientation;

    // 2. The documents; their errors end the load unchanged.
    const LessonContents contents = ProjectBundle(options.bundleURL).loadContents();
    const Project& project = contents.project;

    // 3. Backgrounds.
    look.notesBackground = either(options.look.notesBackground, project.notesBackground);
    look.stageBackground = either(options.look.stageBackground, project.stageBackground);
    d->notePageAspect = project.notePageAspect;
    d->notesOnly = project.notesOnly.value_or(false);

    // 4. Pictures of every source, decoded once at the size this scene needs.
    for (const MediaSource& source : project.sources)
        loadSource(*d, source);

    // 5–8. Timelines, each in time order.
    for (auto& [id, samples] : scene::groupedBySource(scene::sortedByTime(listOf(project.webScroll)))) {
        // The stable height must be taken while the samples are still here; the line after moves
        // them into the scene.
        if (const auto stable = scene::stableViewportHeight(samples))
            d->webStableViewportHeight[id] = *stable;
        d->webScrollBySource[id] = std::move(samples);
    }
    d->playback = scene::groupedBySource(scene::sortedByTime(listOf(project.videoPlayback)));
    // First in the project's source list, which need not be the first one shown on the timeline.
    if (!project.sources.empty())
        d->firstSourceID = project.sources.front().id;
    d->layouts = scene::sortedByTime(listOf(project.layout));
    d->timeline = scene::sortedByTime(listOf(project.sourceTimeline));
    d->magnifiers = scene::sortedByTime(listOf(project.magnifier));
    d->chapters = scene::sortedByTime(project.chapters);
    d->viewportsBySource = viewportsGrouped(scene::sortedByTime(listOf(project.viewport)));

    // 9. Strokes.
    d->photoAll = scene::sortedByTime(scene::photoStrokes(contents.strokes));
    d->noteAll = scene::sortedByTime(scene::noteStrokes(contents.strokes));
    // Splitting the already sorted list keeps each source's strokes in time order; the same holds
    // for the pages below.
    for (const Stroke& s : d->photoAll)
        d->photoBySource[s.sourceID].push_back(s);
    // std::get throws on any other pane type, so this relies on noteStrokes returning only strokes
    // on a note pane.
    for (const Stroke& s : d->noteAll)
        d->noteByPage[std::get<NotePane>(s.pane).pageID].push_back(s);

    // 10–11. Start and length.
    std::optional<double> start;
    // The lesson starts at its earliest finite audio segment: starts of 4 and 2.5 give 2.5.
    // Without one it starts at 0.
    for (const AudioSegment& a : project.audioSegments)
        if (std::isfinite(a.startT))
            start = start ? std::min(*start, a.startT) : a.startT;
    d->startT = start.value_or(0);
    // Starting from minus infinity lets any finite candidate win, even a negative one. If none
    // turns up, the length stays negative and the duration becomes 0.
    double end = -std::numeric_limits<double>::infinity();
    extend(end, project.duration);
    for (const Stroke& s : contents.strokes)
        extend(end, s.tEnd);
    for (const SourceShow& s : d->timeline)
        extend(end, s.t);
    // The list is sorted by time, so its last element is enough.
    if (!d->layouts.empty())
        extend(end, d->layouts.back().t);
    // A group exists only because a sample was pushed into it, so back() is valid here.
    for (const auto& [id, samples] : d->viewportsBySource)
        extend(end, samples.back().t);
    for (const auto& [id, samples] : d->webScrollBySource)
        extend(end, samples.back().t);
    for (const AudioSegment& a : project.audioSegments) {
        // A segment without a finite start has no place on the clock, so its file isn't probed.
        if (!std::isfinite(a.startT))
            continue;
        if (const auto file = resolveInside(d->bundleURL, a.path)) {
            const double length = media::mediaDuration(*file, media::MediaType::audio);
            // A length that is zero, negative or NaN adds nothing to the end.
            if (length > 0)
                extend(end, a.startT + length);
        }
    }
    if (project.videoPath && !project.videoPath->empty())
        if (const auto file = resolveInside(d->bundleURL, *project.videoPath)) {
            // The camera video is taken to begin at the lesson's start, so a 60 s file with a
            // start of 2 extends the end to 62 and the length to 60.
            const double length = media::mediaDuration(*file, media::MediaType::video);
            if (length > 0)
                extend(end, d->startT + length);
        }
    const double length = end - d->startT;
    d->duration = length > 0 ? length : 0; // also when nothing gave an end
    // The warning reports the uncut length; the stored duration is then held at the maximum.
    if (d->duration > LessonScene::maxDuration) {
        qCWarning(lcScene).nospace() << "The lesson at " << QString::fromStdString(d->bundleURL.string())
                                     << " claims to end " << length << " s after its start; it is cut at "
                                     << LessonScene::maxDuration << " s.";
        d->duration = LessonScene::maxDuration;
    }

    // 12. Narration and camera.
    d->audioSegments = project.audioSegments;
    d->cameraRotation = scene::sortedByTime(listOf(project.cameraRotation));
    d->videoPath = project.videoPath;

    // 13. Look.
    const LookOverrides& o = options.look;
    // Each look value is settled in the same order: the render's override, the project's value,
    // then a fixed default.
    look.selfiePlacement
        = either(o.placement, project.selfiePlacement).value_or(SelfiePlacement::edgeBottomLeft);
    look.stageStyle = either(o.stageStyle, project.stageStyle).value_or(StageStyle::openBook);
    look.cardShadow = either(o.cardShadow, project.cardShadow).value_or(ShadowSettings::standard);
    look.inkShadow = either(o.inkShadow, project.inkShadow).value_or(ShadowSettings::standard);
    look.selfieCrop = either(o.selfieCrop, project.selfieCrop);
    look.aspect = either(o.aspect, project.aspect).value_or(LessonAspect::wide);
    look.tallLayout = either(o.tallLayout, project.tallLayout).value_or(TallLayout::camTop);
    look.tallStyle = either(o.tallStyle, project.tallStyle).value_or(TallStyle::flat);
    // Shape, size, mirroring and upside-down come from the project alone; no override is consulted
    // for them.
    look.selfieShape = project.selfieShape;
    look.selfieSize = project.selfieSize.value_or(SelfieSize::medium);
    look.selfieMirrored = project.selfieMirrored.value_or(false);
    look.selfieUpsideDown = project.selfieUpsideDown.value_or(false);

    // 16. Note ink, with each canvas source's own ink counted as a page.
    for (const auto& [page, strokes] : d->noteByPage)
        d->noteInkIntervals[page] = scene::inkIntervals(strokes);
    // Runs after the pages, so a canvas id that equals a page id takes the entry over. A canvas
    // without ink still gets an entry, with empty intervals.
    for (const auto& [id, canvas] : d->canvasSources) {
        const auto it = d->photoBySource.find(id);
        d->noteInkIntervals[id]
            = it == d->photoBySource.end() ? scene::InkIntervals {} : scene::inkIntervals(it->second);
    }

    return { std::move(d), look };
}

} // namespace glyphory::scene
