// The visible state of one lesson time, computed from the scene's loaded values.

#include "render/media/Rounding.h"
#include "render/scene/LessonScene.h"
#include "render/scene/LessonSceneShared.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glyphory {

namespace {

constexpr double transitionSeconds = 0.6; // a transition window opens this long before its mark

// Returns a pointer into the map itself, or null when the key is absent, so lookups copy nothing.
// The pointer is good only while the map and that entry stay in place.
template<class Map, class Key> const typename Map::mapped_type* find(const Map& map, const Key& key)
{
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// These empty vectors stand in for a missing map entry. Being lvalues of the same const type, they
// let an expression such as "samples ? *samples : noScroll" bind by reference without copying the
// real list.
const std::vector<WebScrollSample> noScroll;
const std::vector<Stroke> noStrokes;

// Rows [top, bottom) of a full-page picture showing the window; none when under one row.
std::optional<QImage> cropPage(const QImage& page, double scrollY, double pageHeight, double viewportHeight)
{
    const double H = page.height();
    // q is picture rows per unit of page height. With 2000 rows for a page 1000 high, q is 2; a
    // window at 100.25 that is 300 high runs from floor(200.5) = 200 to ceil(800.5) = 801, so
    // partly covered rows are kept.
    const double q = H / std::max(1.0, pageHeight);
    // The upper bound H - 1 leaves one row when the scroll lies past the end of the page. The
    // inner max keeps the clamp's bounds in order for a null picture, where H is 0.
    const double top = std::clamp(std::floor(q * scrollY), 0.0, std::max(H - 1, 0.0));
    const double bottom = std::min(std::ceil((scrollY + viewportHeight) * q), H);
    const double rows = bottom - top;
    // Written as a negation so that a NaN from the scroll or the height also ends here; "rows < 1"
    // would let it through to the int casts.
    if (!(rows >= 1))
        return std::nullopt;
    QImage crop = page.copy(0, int(top), page.width(), int(rows));
    if (crop.isNull())
        return std::nullopt;
    return crop;
}

} // namespace

// Gathers what both layout steps need. The layouts member points into m_data, so the result must
// not outlive the scene's loaded values.
scene::LayoutInputs LessonScene::layoutInputs() const
{
    scene::LayoutInputs in;
    in.layouts = &m_data->layouts;
    in.selfiePlacement = m_look.selfiePlacement;
    in.aspect = m_look.aspect;
    in.orientation = m_look.orientation;
    in.notesOnly = m_data->notesOnly;
    in.hasNoteStrokes = !m_data->noteAll.empty();
    in.notePageAspect = m_data->notePageAspect;
    in.tall = m_tallGeometry;
    in.canvas = m_canvas;
    return in;
}

// The worker belongs to the calling thread, so the reference must not be handed to another one.
media::VideoFrameWorker& LessonScene::threadWorker() const
{
    return m_shared->workers->current(m_shared->workers);
}

std::size_t LessonScene::threadWorkerCount() const
{
    return m_shared->workers->count();
}

FrameState LessonScene::frame(double t) const
{
    return frameState(t, true, false, &threadWorker());
}

// Lets the caller choose the worker. With a null worker the video step is skipped and a photo
// loaded for the source stays as the picture.
FrameState LessonScene::frameState(double t, media::VideoFrameWorker* worker) const
{
    return frameState(t, true, false, worker);
}

// Returns the part of a web page that the window shows and reports its size through the out
// parameter. webLock is held only to look up or insert, not while a crop is built, so slow work
// does not block other threads; two threads that miss the same key may both build it.
std::optional<QImage> LessonScene::webCrop(
    const Uuid& sourceID, const WebWindow& window, bool geometryOnly, std::optional<QSize>& size) const
{
    const LessonSceneData& d = *m_data;
    // at() throws for an unknown source. frameState calls this only after finding the source in
    // webGeometry.
    const auto [pageWidth, pageHeight] = d.webGeometry.at(sourceID);
    // The key holds whole numbers, so windows whose scroll and height round alike share one cached
    // crop.
    const CropKey key { sourceID, roundedSaturating(window.scrollY),
        roundedSaturating(window.viewportHeight) };
    if (const auto* tiles = find(d.webTiles, sourceID)) {
        // Tiles can report the size without composing an image, so this path returns no picture
        // but does set the size. The full-page path further down ignores the flag and crops as
        // usual.
        if (geometryOnly) {
            const auto s = (*tiles)->imageSize(
                window.scrollY, window.viewportHeight, pageWidth, d.webCropMaxPixel, false);
            size = s;
            return std::nullopt;
        }
        {
            std::lock_guard lock(m_shared->webLock);
            if (auto hit = m_shared->webCrops.value(key)) {
                size = hit->size();
                return hit;
            }
        }
        auto image
            = (*tiles)->image(window.scrollY, window.viewportHeight, pageWidth, d.webCropMaxPixel, false);
        if (!image) {
            // Clearing the size along with the picture keeps the caller from laying out a crop
            // that does not exist.
            size.reset();
            return std::nullopt;
        }
        {
            std::lock_guard lock(m_shared->webLock);
            m_shared->webCrops.insert(*image, key);
        }
        size = image->size();
        return image;
    }
    const QImage* page = find(d.webPages, sourceID);
    if (!page)
        return std::nullopt; // the caller keeps the picture it had
    {
        std::lock_guard lock(m_shared->webLock);
        if (auto hit = m_shared->webCrops.value(key)) {
            size = hit->size();
            return hit;
        }
    }
    auto crop = cropPage(*page, window.scrollY, pageHeight, window.viewportHeight);
    if (!crop) {
        size.reset();
        return std::nullopt;
    }
    {
        std::lock_guard lock(m_shared->webLock);
        m_shared->webCrops.insert(*crop, key);
    }
    size = crop->size();
    return crop;
}

// Builds the state in dependency order, as later steps read earlier results. With withMotion off,
// the swipe and all motion are left out, which also stops the nested call for the outgoing page
// from nesting again. With geometryOnly on, video decoding, ink and the magnifier are skipped,
// while panes, layout, viewports and the transition are still computed.
FrameState LessonScene::frameState(
    double t, bool withMotion, bool geometryOnly, media::VideoFrameWorker* worker) const
{
    const LessonSceneData& d = *m_data;
    FrameState f;
    f.t = t;

    // 1. Shown source and the start of its showing.
    std::optional<Uuid> source;
    std::optional<double> showAt;
    if (!d.notesOnly) {
        if (!d.timeline.empty()) {
            // Counts of 0 and 1 both give index 0, so the first source already shows before its
            // own time; a count of 3 gives index 2.
            const std::size_t i = std::max<std::size_t>(scene::countAt(d.timeline, t), 1) - 1;
            source = d.timeline[i].sourceID;
            showAt = d.timeline[i].t;
        } else {
            // Without a timeline the source follows the latest entry in photoAll, or firstSourceID
            // before there is one. showAt stays empty here, and the viewport calls below are told
            // so through !showAt.
            const std::size_t k = scene::countAt(d.photoAll, t);
            source = k >= 1 ? std::optional<Uuid>(d.photoAll[k - 1].sourceID) : d.firstSourceID;
        }
    }

    // 2–3. Canvas source, split panes.
    const CanvasSourceInfo* canvasInfo = source ? find(d.canvasSources, *source) : nullptr;
    // Layout takes two passes over the same inputs. The split comes first because the web window
    // needs the photo pane's shape, and finishLayout must wait because it needs the size of the
    // picture which that window yields.
    const scene::LayoutInputs in = layoutInputs();
    const scene::PaneSplit split = scene::splitPanes(in, t, canvasInfo != nullptr);

    // 4. The loaded picture.
    std::optional<QImage> picture;
    // Kept apart from the picture because a geometry-only pass over web tiles knows the size but
    // has no image.
    std::optional<QSize> size;
    if (source)
        if (const QImage* photo = find(d.photos, *source)) {
            picture = *photo;
            size = photo->size();
        }

    // 5. The video frame showing at t.
    if (!geometryOnly && source && worker)
        if (const MediaSource* video = find(d.videos, *source)) {
            // These defaults make x zero, so a video without a playback sample at or before t
            // stands at its start.
            double m = 0, t0 = t, r = 0;
            if (const auto* samples = find(d.playback, *source)) {
                const std::size_t k = scene::countAt(*samples, t);
                if (k >= 1) {
                    const VideoPlaybackSample& s = (*samples)[k - 1];
                    m = s.mediaTime;
                    t0 = s.t;
                    r = s.rate;
                }
            }
            // Media time runs on from the latest sample at its rate: a sample at t = 20 with media
            // time 10 and rate 1.5 gives 10 + 1.5 * 4 = 16 at t = 24. A rate of 0 holds the frame.
            double x = m + r * (t - t0);
            // This must come before the clamp, since std::max and std::min with NaN as first
            // argument return NaN.
            if (std::isnan(x))
                x = 0;
            // With no known duration the upper bound is the largest double, which in effect is no
            // bound.
            x = std::min(
                std::max(x, 0.0), video->durationSeconds.value_or(std::numeric_limits<double>::max()));
            const auto rate = find(d.videoRates, *source);
            const double fps = rate ? *rate : 30.0;
            // Snapping to a frame number gives nearby times the same key and the same read time.
            // At 30 fps, x = 2.51 gives 75.3, so frame 75, read at 2.5 s.
            const std::int64_t n = roundedSaturating(x * fps);
            f.videoFrame = VideoFrameKey { *source, n };
            media::VideoFrameSource* reader
                = worker->source(*source, d.bundleURL, video->path, d.maxPhotoPixels);
            std::optional<QImage> frame = reader ? reader->frame(double(n) / fps) : std::nullopt;
            // The result replaces a loaded photo even when no frame could be read; picture and
            // size are then both empty, while the videoFrame key stays set.
            picture = std::move(frame);
            size = picture ? std::optional<QSize>(picture->size()) : std::nullopt;
        }

    // 6. The web window.
    if (source)
        if (const auto* geometry = find(d.webGeometry, *source)) {
            const auto [pageWidth, pageHeight] = *geometry;
            const QRectF& pane = split.photoPane;
            // A pane at most 1 high counts as 1 high, which avoids dividing by almost nothing, and
            // the floor of 0.01 keeps pageWidth / a finite. A pane of 600 by 800 gives 0.75, so a
            // page 1200 wide shows 1600 of its height.
            double a = pane.height() <= 1 ? pane.width() : pane.width() / pane.height();
            a = std::max(a, 0.01);
            const auto* samples = find(d.webScrollBySource, *source);
            const auto* stable = find(d.webStableViewportHeight, *source);
            const scene::WebScroll scroll = scene::webScroll(
                samples ? *samples : noScroll, t, pageHeight, pageWidth / a, stable ? *stable : 0);
            // The scroll is rounded here, so the crop, its cache key and the window in the frame
            // all use the same offset.
            const WebWindow window { double(roundedSaturating(scroll.scrollY)), pageHeight,
                scroll.viewportHeight };
            const bool tiles = d.webTiles.contains(*source);
            if (tiles || d.webPages.contains(*source)) {
                std::optional<QSize> cropSize;
                auto crop = webCrop(*source, window, geometryOnly, cropSize);
                size = cropSize;
                // In a geometry-only pass over tiles no crop was attempted, so the earlier picture
                // stays. Otherwise an empty crop replaces it.
                if (!(tiles && geometryOnly))
                    picture = std::move(crop);
            }
            f.webWindow = window;
        }

    // 7. Finished layout.
    const std::optional<QSizeF> pictureSize = size ? std::optional<QSizeF>(QSizeF(*size)) : std::nullopt;
    f.layout = scene::finishLayout(
        in, split, canvasInfo != nullptr, canvasInfo ? canvasInfo->aspect : std::nullopt, pictureSize);

    // 8. Ink over the source.
    if (!geometryOnly && source)
        if (const auto* strokes = find(d.photoBySource, *source))
            f.photoStrokes = scene::visibleStrokes(*strokes, t);

    // 9–10. The note page of the latest note stroke begun, and its ink.
    if (const std::size_t k = scene::countAt(d.noteAll, t); k >= 1)
        f.notePageID = std::get<NotePane>(d.noteAll[k - 1].pane).pageID;
    if (!geometryOnly && f.notePageID) {
        const auto* strokes = find(d.noteByPage, *f.notePageID);
        f.noteStrokes = scene::visibleStrokes(strokes ? *strokes : noStrokes, t);
    }

    // 11. Viewports: web pages scroll instead of zooming.
    const std::vector<ViewportSample>* sourceViewports = nullptr;
    if (!(source && d.webGeometry.contains(*source))) {
        // The map's key is an optional, so with no source this looks up the entry stored under the
        // empty key. The pointer is kept for the motion step, and stays null for web pages so that
        // they get no viewport motion.
        sourceViewports = find(d.viewportsBySource, source);
        if (sourceViewports)
            f.viewport = scene::viewportAt(*sourceViewports, showAt, !showAt, t);
    }
    // Note pages share this map with sources, keyed by page ID, hence the wrapping in an optional.
    const std::vector<ViewportSample>* pageViewports
        = f.notePageID ? find(d.viewportsBySource, std::optional<Uuid>(f.notePageID)) : nullptr;
    if (pageViewports)
        f.noteViewport = scene::viewportAt(*pageViewports, std::nullopt, true, t);

    // 12. Magnifier.
    if (!geometryOnly)
        f.magnifier = scene::magnifierAt(d.magnifiers, t);

    // 13. Transition: a photo switch once a second show is near, else a chapter mark.
    const auto phaseAt = [t](double at) { return std::clamp((t - at) / transitionSeconds, -1.0, 1.0); };
    if (d.timeline.size() >= 2)
        if (const std::size_t k = scene::countAt(d.timeline, t + transitionSeconds); k >= 2) {
            // For a show at 10.0 the phase is -0.5 at t = 9.7, 0 at 10.0 and 1 from 10.6 on. It
            // then stays at 1 until the window of the next show opens. The first show has no
            // predecessor and so gets no switch.
            const double at = d.timeline[k - 1].t;
            f.transition = TransitionPhase { TransitionPhase::Kind::photoSwitch, at, phaseAt(at),
                d.timeline[k - 2].sourceID, d.timeline[k - 1].sourceID };
        }
    // Because a photo switch stays set after it has finished, chapter marks count only until the
    // second show comes near.
    if (!f.transition)
        if (const std::size_t k = scene::countAt(d.chapters, t + transitionSeconds); k >= 1) {
            const double at = d.chapters[k - 1].t;
            f.transition = TransitionPhase { TransitionPhase::Kind::chapter, at, phaseAt(at), std::nullopt,
                std::nullopt };
        }

    // 14. Page swipe after every show but the first, and the magnifier's motion.
    const double sigma = scene::shutterInterval(m_canvas);
    if (withMotion && !d.notesOnly) {
        if (d.timeline.size() >= 2)
            if (const std::size_t k = scene::countAt(d.timeline, t); k >= 2) {
                const double shownAt = d.timeline[k - 1].t;
                const double since = t - shownAt;
                if (since < Swipe::duration) {
                    const double x = std::max(since / Swipe::duration, 0.0);
                    Swipe swipe;
                    swipe.progress = easing::apply(d.swipeEasing, x);
                    // The easing's slope is taken over x, which runs from 0 to 1; dividing by the
                    // duration makes it a speed per second.
                    swipe.speed = easing::speed(d.swipeEasing, x) / Swipe::duration;
                    // The outgoing page is the full state just before the switch: for a show at 12
                    // it is taken at 11.9999, where the previous source is still current. Motion
                    // is off, so this goes only one level deep.
                    swipe.from = std::make_shared<const SwipeSource>(
                        frameState(shownAt - 0.0001, false, false, worker));
                    f.swipe = std::move(swipe);
                }
            }
        if (!d.fastPreview)
            f.magnifierMotion = scene::magnifierMotion(d.magnifiers, t, sigma);
    }

    // 15. A canvas shows no magnifier and no note ink; notes-only lessons show no magnifier.
    if (canvasInfo) {
        // Only the drawn content is dropped; the note page ID and its viewport remain in the
        // frame.
        f.magnifier.reset();
        f.noteStrokes.clear();
    }
    if (d.notesOnly)
        f.magnifier.reset();

    // 16. Assembly.
    f.stageFitTimeline = d.stageFitTimeline;
    f.sourceID = source;
    f.photo = std::move(picture);
    if (source)
        if (const QRectF* content = find(d.photoContent, *source))
            f.photoContent = *content;
    f.canvas = canvasInfo != nullptr;
    if (canvasInfo) {
        f.canvasBackground = canvasInfo->background;
        f.canvasAspect = canvasInfo->aspect;
    }
    f.notesBackground = m_look.notesBackground;
    f.stageBackground = m_look.stageBackground;
    f.bundleURL = d.bundleURL;
    f.selfiePlacement = m_look.selfiePlacement;
    f.stageStyle = m_look.stageStyle;
    f.cardShadow = m_look.cardShadow;
    f.inkShadow = m_look.inkShadow;
    f.selfieShape = m_look.selfieShape;
    f.selfieSize = m_look.selfieSize;
    f.selfieMirrored = m_look.selfieMirrored;
    f.selfieUpsideDown = m_look.selfieUpsideDown;
    f.selfieCrop = m_look.selfieCrop;
    f.tall = m_tallGeometry;

    // 17. Viewport motion, of the source or, in notes-only lessons, of the note page.
    if (!d.fastPreview && withMotion && !geometryOnly) {
        // Runs after the layout and viewport steps, because the note page's motion reads the
        // finished page rectangle and its current viewport.
        if (!d.notesOnly) {
            if (source && sourceViewports && f.viewport)
                f.viewportMotion = scene::viewportMotion(*sourceViewports, showAt, !showAt, t, sigma);
        } else if (f.notePageID && pageViewports && f.noteViewport) {
            f.noteViewportMotion
                = scene::noteViewportMotion(*pageViewports, *f.noteViewport, t, f.layout.pageRect, m_canvas);
        }
    }
    return f;
}

// The notes as they stand at the lesson's end. The null worker means that no video is decoded, and
// the state is then adjusted to show the whole note page.
FrameState LessonScene::finalNotesFrame() const
{
    const LessonSceneData& d = *m_data;
    const double end = d.startT + d.duration;
    FrameState f = frameState(end, false, false, nullptr);
    // The ink is collected again because frameState clears it when a canvas is showing at the end.
    if (const std::size_t k = scene::countAt(d.noteAll, end); k >= 1) {
        // std::get throws for any other pane kind, so noteAll must hold strokes on note panes
        // alone.
        const Uuid page = std::get<NotePane>(d.noteAll[k - 1].pane).pageID;
        f.notePageID = page;
        const auto* strokes = find(d.noteByPage, page);
        f.noteStrokes = scene::visibleStrokes(strokes ? *strokes : noStrokes, end);
        // Pointer strokes are left out, so only lasting ink remains.
        std::erase_if(f.noteStrokes, [](const VisibleStroke& v) { return v.stroke.isPointer; });
    }
    // Without a viewport or motion, no zoom or pan from the last moment is carried over.
    f.noteViewport.reset();
    f.noteViewportMotion.clear();
    // Marks the note pane as not hidden, even if its hide animation had begun; the rectangles stay
    // as computed.
    f.layout.notesHiddenProgress = 0;
    return f;
}

} // namespace glyphory
